// A scripted platform probe for the camera sessions' tests: answers with a set
// result, optionally held until the test releases it (a camera that is slow to
// answer), and records the camera it was asked about.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>

#include "cameras/platform_probe.h"

namespace zeb::test {

class FakeCameraProber final : public cameras::ICameraProber {
  public:
    cameras::ProbeResult ProbeCameraPlatform(const std::string& address, int port,
                                             const std::string& user, const std::string& password,
                                             bool allowBasic) override {
        std::unique_lock lock(mutex_);
        ++calls_;
        lastCamera_ = address + ":" + std::to_string(port) + " " + user + " " + password;
        lastAllowBasic_ = allowBasic;
        running_ = true;
        wake_.wait(lock, [this] { return !held_; });
        running_ = false;
        ++finished_;
        wake_.notify_all();
        return result_;
    }

    void SetResult(cameras::ProbeResult result) {
        std::lock_guard lock(mutex_);
        result_ = std::move(result);
    }
    // Later probes wait until Release.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        {
            std::lock_guard lock(mutex_);
            held_ = false;
        }
        wake_.notify_all();
    }
    bool held() {
        std::lock_guard lock(mutex_);
        return held_;
    }
    // Waits (real time, bounded) until count probes have finished.
    bool WaitFinished(int count) {
        std::unique_lock lock(mutex_);
        return wake_.wait_for(lock, std::chrono::seconds(10), [&] { return finished_ >= count; });
    }
    bool succeeds() {
        std::lock_guard lock(mutex_);
        return result_.status == 1;
    }
    int calls() {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    std::string lastCamera() {
        std::lock_guard lock(mutex_);
        return lastCamera_;
    }
    bool lastAllowBasic() {
        std::lock_guard lock(mutex_);
        return lastAllowBasic_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable wake_;
    cameras::ProbeResult result_{1, true, "ZN-D6441"};
    bool held_ = false;
    bool running_ = false;
    int calls_ = 0;
    int finished_ = 0;
    std::string lastCamera_;
    bool lastAllowBasic_ = true;
};

}  // namespace zeb::test
