// The Qt face of the controller. The GUI runs on the program's main thread;
// the controller calls the face from its loop thread. Calls that only show
// something are queued to the GUI thread; modal dialogs are queued too, and
// the caller's loop keeps dispatching until the answer is back. The GUI thread
// never waits for the controller: it only posts to the controller's loop.
#pragma once

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>

#include "ui/qt/main_window.h"
#include "ui/user_interface.h"

namespace zeb::controller {
class CSandpiperNVR_win32Dlg;
}
namespace zeb::platform {
class MessageLoop;
}

namespace zeb::ui::qt {

// Lives on the GUI thread for as long as the GUI runs; owns the main window.
class GuiHost final : public QObject {
  public:
    explicit GuiHost(TrayOptions tray = {});
    ~GuiHost() override;

    // Any thread: the face over the controller's lists and loop. Creates and
    // shows the main window on the GUI thread before it returns.
    std::unique_ptr<IUserInterface> MakeFace(controller::CSandpiperNVR_win32Dlg& dlg);

    // GUI thread: the window of the current face, or null.
    MainWindow* Window() const { return window_.get(); }

    // Any thread: runs fn(window or null) on the GUI thread, queued.
    void Post(std::function<void(MainWindow*)> fn);
    // Any thread: runs fn on the GUI thread and waits for it (at once on the GUI thread).
    void RunBlocking(const std::function<void()>& fn);
    bool OnGuiThread() const;

  private:
    TrayOptions tray_;
    std::unique_ptr<MainWindow> window_;
};

}  // namespace zeb::ui::qt
