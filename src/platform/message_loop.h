// The controller's message loop: one thread runs every handler. Other threads
// post (fire and forget) or send (run on the loop thread, wait for the result).
// Window timers are kept by id and fire on the loop thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "contracts/wintypes.h"
#include "platform/clock.h"

namespace zeb::platform {

// A message target. Post may be called from any thread.
class IWindow {
  public:
    virtual ~IWindow() = default;
    virtual bool PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
    virtual LRESULT SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) = 0;
};

class MessageLoop final : public IWindow {
  public:
    // handler(msg, wParam, lParam) runs on the loop thread for posted and sent
    // messages and for WM_TIMER (wParam = timer id).
    using Handler = std::function<LRESULT(UINT, WPARAM, LPARAM)>;

    explicit MessageLoop(IClock& clock);
    ~MessageLoop() override;
    MessageLoop(const MessageLoop&) = delete;
    MessageLoop& operator=(const MessageLoop&) = delete;

    void SetHandler(Handler handler);

    // Binds the loop to the calling thread: handlers and timers run only there.
    void BindToCurrentThread();
    bool IsLoopThread() const;
    // An entry point of the loop thread called elsewhere: the handlers rely on
    // running one at a time on that thread, so the program stops with a line naming
    // where. Nothing while the loop is bound to no thread.
    void AssertOnLoopThread(const char* where) const;

    bool PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // On the loop thread the handler runs at once; elsewhere the caller waits
    // until the loop has run it. After Quit, answers 0 without running.
    LRESULT SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;

    // Runs fn on the loop thread: at once when called there, else queued.
    void Post(std::function<void()> fn);
    // Runs fn on the loop thread and waits for it; false when the loop has quit.
    bool Invoke(const std::function<void()>& fn);

    // Window timers: a new SetTimer with the same id replaces the old one.
    void SetTimer(UINT id, UINT periodMs);
    bool KillTimer(UINT id);
    bool HasTimer(UINT id) const;

    // Runs at most one queued item or due timer; waits up to maxWaitMs (real
    // time) for work. Returns false once Quit has been called.
    bool PumpOne(int maxWaitMs);
    // Runs everything queued and every timer due at the clock's current time.
    void RunPending();
    // Runs until Quit.
    void Run();
    void Quit();
    bool HasQuit() const;
    // Takes every queued posted message out of the queue and hands each to discard
    // on the calling thread: for messages that own what their parameters point to.
    void DropPostedMessages(const std::function<void(UINT, WPARAM, LPARAM)>& discard);

    // Dispatches on the loop thread until done() is true (a wait that keeps the
    // window responsive). Returns false if the loop quit first.
    bool WaitDispatching(const std::function<bool()>& done, int pollMs = 10);

    // Earliest timer deadline on the monotonic clock, or INT64_MAX.
    std::int64_t NextTimerDueMs() const;

  private:
    struct Item;
    struct Timer {
        UINT periodMs;
        std::int64_t dueMs;
    };

    bool TakeWork(std::unique_lock<std::mutex>& lock, std::shared_ptr<Item>& item, UINT& timerId);
    void RunItem(const std::shared_ptr<Item>& item);
    LRESULT Dispatch(UINT msg, WPARAM wParam, LPARAM lParam);

    IClock& clock_;
    Handler handler_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<Item>> queue_;
    std::map<UINT, Timer> timers_;
    std::thread::id loopThread_;
    bool quit_ = false;
};

}  // namespace zeb::platform
