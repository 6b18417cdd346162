// Whether an X server answers on DISPLAY, without Qt: the recorder asks before it loads
// its Qt face (ui/desktop_face.h), and the face asks again as it starts.
#pragma once

namespace zeb::ui {

// True when DISPLAY is set and its X server accepts a connection; a busy server gets a
// few tries, 200 ms apart.
bool XServerAnswers();

}  // namespace zeb::ui
