// A periodic timer on a thread of its own (the multimedia timer): the callback
// runs every period on that thread, paced by sleep_until on the steady clock.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace zeb::platform {

class ITimerService {
  public:
    virtual ~ITimerService() = default;
    // Starts a periodic timer; returns its id (nonzero) or 0.
    virtual unsigned Start(unsigned periodMs, std::function<void()> callback) = 0;
    // Stops it and waits until a running callback has returned; never call from the callback.
    virtual bool Stop(unsigned id) = 0;
};

class ThreadTimerService final : public ITimerService {
  public:
    ThreadTimerService();
    ~ThreadTimerService() override;
    unsigned Start(unsigned periodMs, std::function<void()> callback) override;
    bool Stop(unsigned id) override;

  private:
    struct Entry;
    std::mutex mutex_;
    unsigned nextId_ = 1;
    std::map<unsigned, std::unique_ptr<Entry>> entries_;
};

}  // namespace zeb::platform
