#include "platform/message_loop.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>

namespace zeb::platform {

struct MessageLoop::Item {
    UINT msg = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    std::function<void()> fn;
    bool sync = false;
    bool done = false;
    LRESULT result = 0;
};

MessageLoop::MessageLoop(IClock& clock) : clock_(clock) {}

MessageLoop::~MessageLoop() {
    Quit();
}

void MessageLoop::SetHandler(Handler handler) {
    std::lock_guard lock(mutex_);
    handler_ = std::move(handler);
}

void MessageLoop::BindToCurrentThread() {
    std::lock_guard lock(mutex_);
    loopThread_ = std::this_thread::get_id();
}

bool MessageLoop::IsLoopThread() const {
    std::lock_guard lock(mutex_);
    return loopThread_ == std::this_thread::get_id();
}

void MessageLoop::AssertOnLoopThread(const char* where) const {
    std::thread::id bound;
    {
        std::lock_guard lock(mutex_);
        bound = loopThread_;
    }
    if (bound == std::thread::id() || bound == std::this_thread::get_id()) return;
    std::fprintf(stderr, "%s called off the loop thread\n", where);
    std::abort();
}

bool MessageLoop::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    auto item = std::make_shared<Item>();
    item->msg = msg;
    item->wParam = wParam;
    item->lParam = lParam;
    {
        std::lock_guard lock(mutex_);
        if (quit_) return false;
        queue_.push_back(std::move(item));
    }
    wake_.notify_all();
    return true;
}

LRESULT MessageLoop::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    if (IsLoopThread()) return Dispatch(msg, wParam, lParam);
    auto item = std::make_shared<Item>();
    item->msg = msg;
    item->wParam = wParam;
    item->lParam = lParam;
    item->sync = true;
    std::unique_lock lock(mutex_);
    if (quit_) return 0;
    queue_.push_back(item);
    wake_.notify_all();
    done_.wait(lock, [&] { return item->done || quit_; });
    return item->done ? item->result : 0;
}

void MessageLoop::Post(std::function<void()> fn) {
    auto item = std::make_shared<Item>();
    item->fn = std::move(fn);
    {
        std::lock_guard lock(mutex_);
        if (quit_) return;
        queue_.push_back(std::move(item));
    }
    wake_.notify_all();
}

bool MessageLoop::Invoke(const std::function<void()>& fn) {
    if (IsLoopThread()) {
        fn();
        return true;
    }
    auto item = std::make_shared<Item>();
    item->fn = fn;
    item->sync = true;
    std::unique_lock lock(mutex_);
    if (quit_) return false;
    queue_.push_back(item);
    wake_.notify_all();
    done_.wait(lock, [&] { return item->done || quit_; });
    return item->done;
}

void MessageLoop::SetTimer(UINT id, UINT periodMs) {
    {
        std::lock_guard lock(mutex_);
        timers_[id] = Timer{periodMs, clock_.MonotonicMs() + periodMs};
    }
    wake_.notify_all();
}

bool MessageLoop::KillTimer(UINT id) {
    std::lock_guard lock(mutex_);
    return timers_.erase(id) > 0;
}

bool MessageLoop::HasTimer(UINT id) const {
    std::lock_guard lock(mutex_);
    return timers_.count(id) > 0;
}

std::int64_t MessageLoop::NextTimerDueMs() const {
    std::lock_guard lock(mutex_);
    std::int64_t next = INT64_MAX;
    for (const auto& [id, t] : timers_) next = std::min(next, t.dueMs);
    return next;
}

bool MessageLoop::TakeWork(std::unique_lock<std::mutex>&, std::shared_ptr<Item>& item,
                           UINT& timerId) {
    if (!queue_.empty()) {
        item = std::move(queue_.front());
        queue_.pop_front();
        return true;
    }
    // Timers come after queued messages; a timer that missed several periods fires once.
    const std::int64_t now = clock_.MonotonicMs();
    auto due = timers_.end();
    for (auto it = timers_.begin(); it != timers_.end(); ++it) {
        if (it->second.dueMs <= now &&
            (due == timers_.end() || it->second.dueMs < due->second.dueMs))
            due = it;
    }
    if (due == timers_.end()) return false;
    due->second.dueMs = now + due->second.periodMs;
    timerId = due->first;
    return true;
}

LRESULT MessageLoop::Dispatch(UINT msg, WPARAM wParam, LPARAM lParam) {
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        handler = handler_;
    }
    return handler ? handler(msg, wParam, lParam) : 0;
}

void MessageLoop::RunItem(const std::shared_ptr<Item>& item) {
    LRESULT result = 0;
    if (item->fn) {
        item->fn();
    } else {
        result = Dispatch(item->msg, item->wParam, item->lParam);
    }
    if (item->sync) {
        {
            std::lock_guard lock(mutex_);
            item->result = result;
            item->done = true;
        }
        done_.notify_all();
    }
}

bool MessageLoop::PumpOne(int maxWaitMs) {
    std::shared_ptr<Item> item;
    UINT timerId = 0;
    {
        std::unique_lock lock(mutex_);
        if (quit_) return false;
        if (!TakeWork(lock, item, timerId)) {
            std::int64_t waitMs = maxWaitMs;
            std::int64_t next = INT64_MAX;
            for (const auto& [id, t] : timers_) next = std::min(next, t.dueMs);
            if (next != INT64_MAX)
                waitMs = std::clamp<std::int64_t>(next - clock_.MonotonicMs(), 0, maxWaitMs);
            if (waitMs > 0) wake_.wait_for(lock, std::chrono::milliseconds(waitMs));
            if (quit_) return false;
            if (!TakeWork(lock, item, timerId)) return true;
        }
    }
    if (item) {
        RunItem(item);
    } else {
        Dispatch(WM_TIMER, timerId, 0);
    }
    return true;
}

void MessageLoop::RunPending() {
    for (;;) {
        std::shared_ptr<Item> item;
        UINT timerId = 0;
        {
            std::unique_lock lock(mutex_);
            if (quit_ || !TakeWork(lock, item, timerId)) return;
        }
        if (item) {
            RunItem(item);
        } else {
            Dispatch(WM_TIMER, timerId, 0);
        }
    }
}

void MessageLoop::Run() {
    BindToCurrentThread();
    while (PumpOne(1000)) {
    }
}

void MessageLoop::Quit() {
    {
        std::lock_guard lock(mutex_);
        quit_ = true;
        queue_.clear();
        timers_.clear();
    }
    wake_.notify_all();
    done_.notify_all();
}

void MessageLoop::DropPostedMessages(const std::function<void(UINT, WPARAM, LPARAM)>& discard) {
    std::deque<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard lock(mutex_);
        for (auto it = queue_.begin(); it != queue_.end();) {
            if (!(*it)->sync && !(*it)->fn) {
                dropped.push_back(std::move(*it));
                it = queue_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (const auto& item : dropped) discard(item->msg, item->wParam, item->lParam);
}

bool MessageLoop::HasQuit() const {
    std::lock_guard lock(mutex_);
    return quit_;
}

bool MessageLoop::WaitDispatching(const std::function<bool()>& done, int pollMs) {
    while (!done()) {
        if (!PumpOne(pollMs)) return done();
    }
    return true;
}

}  // namespace zeb::platform
