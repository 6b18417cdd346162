#include "ui/qt/qt_face.h"

#include <QThread>
#include <condition_variable>
#include <mutex>

#include "controller/controller.h"
#include "ui/qt/dialogs.h"

namespace zeb::ui::qt {

namespace {

// Posts the window's commands to the controller's loop. The flag `alive` is
// cleared on the loop thread when the face goes, so a command still queued
// then never reaches the controller.
class LoopSink final : public ICommandSink {
  public:
    LoopSink(platform::MessageLoop& loop, controller::CSandpiperNVR_win32Dlg& dlg,
             std::shared_ptr<std::atomic<bool>> alive)
        : loop_(loop), dlg_(dlg), alive_(std::move(alive)) {}

    void Command(int id) override {
        Run([id](controller::CSandpiperNVR_win32Dlg& dlg) {
            dlg.OnWindowCommand(static_cast<WPARAM>(id));
        });
    }
    void ChannelDoubleClicked(int row) override {
        Run([row](controller::CSandpiperNVR_win32Dlg& dlg) { dlg.OnChannelListDblClk(row); });
    }
    void MinimizedChanged(bool minimized) override {
        Run([minimized](controller::CSandpiperNVR_win32Dlg& dlg) {
            dlg.m_bMinimized = minimized ? 1 : 0;
        });
    }

  private:
    void Run(std::function<void(controller::CSandpiperNVR_win32Dlg&)> fn) {
        loop_.Post([alive = alive_, &dlg = dlg_, fn = std::move(fn)] {
            if (alive->load()) fn(dlg);
        });
    }

    platform::MessageLoop& loop_;
    controller::CSandpiperNVR_win32Dlg& dlg_;
    std::shared_ptr<std::atomic<bool>> alive_;
};

class QtFace final : public IUserInterface {
  public:
    QtFace(GuiHost& host, platform::MessageLoop& loop, std::shared_ptr<std::atomic<bool>> alive,
           std::vector<std::shared_ptr<ListFeed>> feeds)
        : host_(host), loop_(loop), alive_(std::move(alive)), feeds_(std::move(feeds)) {}
    ~QtFace() override {
        Close();
        alive_->store(false);
    }

    int MessageBox(const std::string& text, const std::string& caption, int type) override {
        return Modal<int>(
            [text, caption, type](MainWindow* w) { return ShowMessageBox(w, text, caption, type); },
            CancelButton(type));
    }
    void SetWindowTitle(const std::string& title) override {
        host_.Post([t = QString::fromStdString(title)](MainWindow* w) {
            if (w != nullptr) w->setWindowTitle(t);
        });
    }
    void AddAboutMenuItem(const std::string& text) override {
        host_.Post([t = QString::fromStdString(text)](MainWindow* w) {
            if (w != nullptr) w->AddAboutItem(t);
        });
    }
    void UpdateBoundTexts(const std::string& connection, const std::string& recordDrive) override {
        host_.Post([c = QString::fromStdString(connection),
                    r = QString::fromStdString(recordDrive)](MainWindow* w) {
            if (w != nullptr) w->SetBoundTexts(c, r);
        });
    }
    void DestroyWindow() override { Close(); }
    std::string BrowseForFolder(const std::string& title, const std::string& initial) override {
        return Modal<std::string>(
            [title, initial](MainWindow* w) { return ShowFolderBrowser(w, title, initial); }, {});
    }
    int RecordDriveDialog(RecordDriveModel& model) override {
        struct Answer {
            int code = IDCANCEL;
            RecordDriveModel model;
        };
        Answer answer = Modal<Answer>(
            [copy = model](MainWindow* w) mutable {
                Answer a;
                a.code = RunRecordDriveDialog(w, copy);
                a.model = copy;
                return a;
            },
            Answer{IDCANCEL, model});
        if (answer.code == IDOK) model = answer.model;
        return answer.code;
    }

  private:
    // Lets go of the lists at once (the controller may go right after) and
    // ends the window on the GUI thread.
    void Close() {
        if (closed_.exchange(true)) return;
        for (auto& feed : feeds_) feed->Detach();
        host_.Post([](MainWindow* w) {
            if (w != nullptr) w->Shutdown();
        });
    }

    // Shows a dialog on the GUI thread and returns its answer; `cancel` when
    // the window has gone or the loop ended first.
    template <class T>
    T Modal(std::function<T(MainWindow*)> show, T cancel) {
        if (closed_.load()) return cancel;
        // Asked on the GUI thread itself: the dialog's own loop is the wait.
        if (host_.OnGuiThread()) {
            MainWindow* w = host_.Window();
            return w != nullptr && !w->IsShutDown() ? show(w) : cancel;
        }
        struct State {
            std::mutex mutex;
            std::condition_variable cv;
            bool done = false;
            T value;
        };
        auto state = std::make_shared<State>();
        state->value = cancel;
        platform::MessageLoop* loop = &loop_;
        host_.Post([state, show = std::move(show), loop](MainWindow* w) {
            if (w != nullptr && !w->IsShutDown()) {
                T value = show(w);
                std::lock_guard lock(state->mutex);
                state->value = std::move(value);
            }
            {
                std::lock_guard lock(state->mutex);
                state->done = true;
            }
            state->cv.notify_all();
            loop->Post([] {});  // wakes a dispatching wait
        });
        auto done = [&state] {
            std::lock_guard lock(state->mutex);
            return state->done;
        };
        if (loop_.IsLoopThread()) {
            if (!loop_.WaitDispatching(done)) return cancel;
        } else {
            // Another thread asks: only that thread waits.
            std::unique_lock lock(state->mutex);
            state->cv.wait(lock, [&state] { return state->done; });
        }
        std::lock_guard lock(state->mutex);
        return state->value;
    }

    GuiHost& host_;
    platform::MessageLoop& loop_;
    std::shared_ptr<std::atomic<bool>> alive_;
    std::vector<std::shared_ptr<ListFeed>> feeds_;
    std::atomic<bool> closed_{false};
};

}  // namespace

GuiHost::GuiHost(TrayOptions tray) : tray_(std::move(tray)) {}

GuiHost::~GuiHost() = default;

void GuiHost::Post(std::function<void(MainWindow*)> fn) {
    QMetaObject::invokeMethod(
        this, [this, fn = std::move(fn)] { fn(window_.get()); }, Qt::QueuedConnection);
}

bool GuiHost::OnGuiThread() const {
    return QThread::currentThread() == thread();
}

void GuiHost::RunBlocking(const std::function<void()>& fn) {
    if (OnGuiThread()) {
        fn();
        return;
    }
    QMetaObject::invokeMethod(this, fn, Qt::BlockingQueuedConnection);
}

std::unique_ptr<IUserInterface> GuiHost::MakeFace(controller::CSandpiperNVR_win32Dlg& dlg) {
    auto alive = std::make_shared<std::atomic<bool>>(true);
    std::vector<std::shared_ptr<ListFeed>> feeds;
    RunBlocking([&] {
        // A window of an earlier face is let go later, outside any dialog it may own.
        if (window_ != nullptr) window_.release()->deleteLater();
        window_ =
            std::make_unique<MainWindow>(dlg.m_ListChannel, dlg.m_ListLog,
                                         std::make_unique<LoopSink>(dlg.Loop(), dlg, alive), tray_);
        feeds = {window_->ChannelModel()->Feed(), window_->LogModel()->Feed()};
        window_->show();
        window_->Center();
    });
    return std::make_unique<QtFace>(*this, dlg.Loop(), alive, std::move(feeds));
}

}  // namespace zeb::ui::qt
