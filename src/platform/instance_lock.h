// Single-instance lock: an advisory flock on "<runtime folder>/<name>.lock".
#pragma once

#include <string>

namespace zeb::platform {

class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting; false when another process holds it.
    bool TryAcquire(const std::string& folder, const std::string& name);
    void Release();
    bool Held() const { return fd_ >= 0; }

  private:
    int fd_ = -1;
};

}  // namespace zeb::platform
