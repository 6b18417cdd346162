// The recorder's choice of its face: the Qt module (ui/desktop_face.h) when the
// environment names a display and a desktop answers there, else the headless view.
#pragma once

#include <memory>
#include <string>

#include "controller/app.h"
#include "ui/desktop_face.h"

namespace zeb::app {

class DesktopFace {
  public:
    // Without an X server that answers on DISPLAY or a WAYLAND_DISPLAY: nullptr, and the
    // module is not loaded. Else the module in programFolder, when it loads and a desktop
    // answers; nullptr otherwise, with why saying what failed to load (empty when no desktop
    // answered).
    static std::unique_ptr<DesktopFace> Open(const std::string& programFolder, std::string& why);
    // The module stays loaded until the program ends: Qt's own end runs at exit.
    ~DesktopFace() = default;
    DesktopFace(const DesktopFace&) = delete;
    DesktopFace& operator=(const DesktopFace&) = delete;

    // The GUI on the calling thread, the recorder on a second one; returns when both ended.
    int Run(controller::CSandpiperNVR_win32App& app, controller::AppEnvironment& env, int& argc,
            char** argv);

  private:
    explicit DesktopFace(ui::DesktopFaceRun run) : run_(run) {}
    ui::DesktopFaceRun run_;
};

}  // namespace zeb::app
