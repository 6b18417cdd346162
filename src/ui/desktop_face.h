// The Qt desktop face is a module of its own beside the program, loaded only when the
// environment names a display: a run without one never maps Qt's libraries. The module
// takes everything but Qt and the face itself from the program, which exports its symbols
// for it; these two C functions are all the program looks up in it.
#pragma once

namespace zeb::controller {
class CSandpiperNVR_win32App;
struct AppEnvironment;
}  // namespace zeb::controller

namespace zeb::ui {

// The module's file name, in the program's folder.
inline constexpr const char* kDesktopFaceModule = "SandpiperNVR-qt.so";

// 1 when DISPLAY names an X server that answers or WAYLAND_DISPLAY a usable Wayland socket.
inline constexpr const char* kDesktopFaceProbe = "zeb_face_desktop_available";
using DesktopFaceProbe = int (*)();

// Runs the recorder with the face (see ui/qt/run_with_face.h); returns when both ended.
inline constexpr const char* kDesktopFaceRun = "zeb_face_run";
using DesktopFaceRun = int (*)(controller::CSandpiperNVR_win32App* app,
                               controller::AppEnvironment* env, int* argc, char** argv);

}  // namespace zeb::ui
