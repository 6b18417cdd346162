// Helpers of the Qt tests: the event loop run while waiting, message boxes
// answered as they appear, a controller on the real clock, a recording sink.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTimer>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "controller/controller.h"
#include "support/fake_timer_service.h"
#include "support/temp_dir.h"
#include "support/unbuilt_subsystems.h"
#include "ui/qt/main_window.h"

namespace zeb::test {

// Runs the GUI's events until pred() holds; false after timeoutMs (a guard, not a measure).
inline bool WaitFor(const std::function<bool()>& pred, int timeoutMs = 15000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Answers every message box that opens with `button`, keeping its text. The
// boxes run their own event loop, so this works from a timer inside it; while
// ready(box) is false (asked on each tick) the box stays open.
class BoxAnswerer {
  public:
    explicit BoxAnswerer(QMessageBox::StandardButton button,
                         std::function<bool(QMessageBox*)> ready = {})
        : button_(button), ready_(std::move(ready)) {
        timer_.setInterval(10);
        QObject::connect(&timer_, &QTimer::timeout, [this] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr || !box->isVisible()) return;
            if (ready_ && !ready_(box)) return;
            texts.push_back(box->text().toStdString());
            if (QAbstractButton* b = box->button(button_)) b->click();
        });
        timer_.start();
    }
    void SetButton(QMessageBox::StandardButton button) { button_ = button; }
    void SetReady(std::function<bool(QMessageBox*)> ready) { ready_ = std::move(ready); }
    std::vector<std::string> texts;

  private:
    QMessageBox::StandardButton button_;
    std::function<bool(QMessageBox*)> ready_;
    QTimer timer_;
};

// Records what the window asks of the controller.
struct RecordingSink final : ui::qt::ICommandSink {
    struct Log {
        std::vector<int> commands;
        std::vector<int> doubleClicks;
        std::vector<bool> minimized;
    };
    explicit RecordingSink(std::shared_ptr<Log> l) : log(std::move(l)) {}
    void Command(int id) override { log->commands.push_back(id); }
    void ChannelDoubleClicked(int row) override { log->doubleClicks.push_back(row); }
    void MinimizedChanged(bool m) override { log->minimized.push_back(m); }
    std::shared_ptr<Log> log;
};

// A controller that is constructed but not started: its lists and status calls.
struct IdleController {
    TempDir root;
    platform::MessageLoop loop{platform::SystemClock()};
    FakeTimerService mmTimers;
    UnbuiltSubsystems parts;
    controller::CSandpiperNVR_win32Dlg dlg{controller::ControllerDeps{
        platform::SystemClock(), loop, mmTimers, parts.All(), root.path(), root.path()}};
    IdleController() { dlg.Set_ListControl_forMainDlg(); }
};

}  // namespace zeb::test
