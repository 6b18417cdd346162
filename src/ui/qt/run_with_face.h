// The program-level choice of the face: the Qt window when a desktop can be
// reached, the headless view otherwise.
#pragma once

#include "controller/app.h"

namespace zeb::ui {

// True when DISPLAY names an X server that answers, or WAYLAND_DISPLAY a
// Wayland socket that Qt can use.
bool DesktopAvailable();

// Without a desktop: app.InitInstance(env) on the calling thread, as it stands.
// With one: the GUI runs on the calling thread (env.makeUi is replaced by the
// Qt face) and InitInstance on a second thread; returns when both have ended.
int RunWithFace(controller::CSandpiperNVR_win32App& app, controller::AppEnvironment& env, int& argc,
                char** argv);

}  // namespace zeb::ui
