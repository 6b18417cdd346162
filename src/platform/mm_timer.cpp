#include "platform/mm_timer.h"

#include <chrono>
#include <condition_variable>
#include <thread>

namespace zeb::platform {

struct ThreadTimerService::Entry {
    std::mutex mutex;
    std::condition_variable cv;
    bool stop = false;
    std::thread thread;
};

ThreadTimerService::ThreadTimerService() = default;

ThreadTimerService::~ThreadTimerService() {
    std::map<unsigned, std::unique_ptr<Entry>> entries;
    {
        std::lock_guard lock(mutex_);
        entries.swap(entries_);
    }
    for (auto& [id, e] : entries) {
        {
            std::lock_guard lock(e->mutex);
            e->stop = true;
        }
        e->cv.notify_all();
        if (e->thread.joinable()) e->thread.join();
    }
}

unsigned ThreadTimerService::Start(unsigned periodMs, std::function<void()> callback) {
    if (periodMs == 0 || !callback) return 0;
    auto entry = std::make_unique<Entry>();
    Entry* e = entry.get();
    e->thread = std::thread([e, periodMs, cb = std::move(callback)] {
        using clock = std::chrono::steady_clock;
        const auto period = std::chrono::milliseconds(periodMs);
        auto next = clock::now() + period;
        std::unique_lock lock(e->mutex);
        for (;;) {
            if (e->cv.wait_until(lock, next, [e] { return e->stop; })) return;
            lock.unlock();
            cb();
            lock.lock();
            next += period;
            // After a long stall, keep the period instead of firing a burst.
            if (auto now = clock::now(); next < now) next = now + period;
        }
    });
    std::lock_guard lock(mutex_);
    unsigned id = nextId_++;
    if (nextId_ == 0) nextId_ = 1;
    entries_[id] = std::move(entry);
    return id;
}

bool ThreadTimerService::Stop(unsigned id) {
    std::unique_ptr<Entry> e;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(id);
        if (it == entries_.end()) return false;
        e = std::move(it->second);
        entries_.erase(it);
    }
    {
        std::lock_guard lock(e->mutex);
        e->stop = true;
    }
    e->cv.notify_all();
    if (e->thread.get_id() == std::this_thread::get_id()) {
        e->thread.detach();
        e.release();  // the thread still uses its entry; it ends at once
    } else if (e->thread.joinable()) {
        e->thread.join();
    }
    return true;
}

}  // namespace zeb::platform
