// A periodic-timer service whose timers fire only when a test says so.
#pragma once

#include <functional>
#include <map>
#include <mutex>

#include "platform/mm_timer.h"

namespace zeb::test {

class FakeTimerService final : public platform::ITimerService {
  public:
    unsigned Start(unsigned periodMs, std::function<void()> callback) override {
        std::lock_guard lock(mutex_);
        unsigned id = next_++;
        timers_[id] = {periodMs, std::move(callback)};
        ++started_;
        return id;
    }
    bool Stop(unsigned id) override {
        std::lock_guard lock(mutex_);
        return timers_.erase(id) > 0;
    }
    // Fires every running timer once.
    void FireAll() {
        std::map<unsigned, Timer> copy;
        {
            std::lock_guard lock(mutex_);
            copy = timers_;
        }
        for (auto& [id, t] : copy) t.callback();
    }
    int Running() {
        std::lock_guard lock(mutex_);
        return static_cast<int>(timers_.size());
    }
    int Started() {
        std::lock_guard lock(mutex_);
        return started_;
    }

  private:
    struct Timer {
        unsigned periodMs;
        std::function<void()> callback;
    };
    std::mutex mutex_;
    std::map<unsigned, Timer> timers_;
    unsigned next_ = 1;
    int started_ = 0;
};

}  // namespace zeb::test
