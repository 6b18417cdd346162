// The application object: single-instance test, then the controller runs as the
// main window until it is destroyed.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/controller.h"
#include "platform/window_endpoint.h"

namespace zeb::controller {

// Title of the main window: the name of its endpoint and of the instance lock.
inline constexpr const char* kMainWindowTitle = "ZEB NVR";

struct AppEnvironment {
    platform::IClock& clock;
    platform::MessageLoop& loop;
    platform::ITimerService& mmTimers;
    platform::IWindowDirectory& windows;
    std::string runtimeFolder;
    std::string appDataFolder;
    std::string programFolder;
    // Makes the subsystem components on the controller's state and services; all four.
    PartsFactory makeParts;
    // Makes the face of the controller (Qt window or headless view).
    std::function<std::unique_ptr<ui::IUserInterface>(CSandpiperNVR_win32Dlg&)> makeUi;
};

class CSandpiperNVR_win32App {
  public:
    // Runs the program on the calling thread; returns 0 in every case.
    int InitInstance(AppEnvironment& env);
    // True when this process was the second instance (or had no private runtime
    // folder to take the lock in) and ended at once.
    bool EndedAsSecondInstance() const { return secondInstance_; }
    // The process id of the instance that holds the lock; 0 when unknown.
    long OtherInstancePid() const { return otherPid_; }

  private:
    bool secondInstance_ = false;
    long otherPid_ = 0;
};

}  // namespace zeb::controller
