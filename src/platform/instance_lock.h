// Single-instance lock: an advisory flock on "<runtime folder>/<name>.lock". The
// holder writes its process id into the file, so a second start can name it.
#pragma once

#include <string>

namespace zeb::platform {

class InstanceLock {
  public:
    InstanceLock() = default;
    ~InstanceLock();
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // Takes the lock without waiting; false when another process holds it (its
    // process id is then HolderPid()) or the file cannot be opened.
    bool TryAcquire(const std::string& folder, const std::string& name);
    void Release();
    bool Held() const { return fd_ >= 0; }
    // The process id the holder wrote, after a refused TryAcquire; 0 when unknown
    // (no file, or a holder that has not written it yet).
    long HolderPid() const { return holderPid_; }

  private:
    int fd_ = -1;
    long holderPid_ = 0;
};

}  // namespace zeb::platform
