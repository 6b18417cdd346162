// Plays a real encoded sample stream into a fake live feed on a thread of its own, in real
// time and in a loop, as a camera would: one stream from the first frame on (the feed hands
// a late subscriber the frames from the latest key frame), streamMs from the start and the
// arrival from the wall clock. For test hosts that serve viewers.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_live_feed.h"
#include "support/sample_stream.h"

namespace zeb::media::test {

class SamplePlayer {
  public:
    // False in ok() when the sample could not be made (error() says why); nothing plays then.
    SamplePlayer(FakeLiveFeed& feed, int channel, const SampleStreamOptions& options)
        : feed_(feed), channel_(channel), options_(options) {
        ok_ = MakeSampleStream(options_, frames_, error_);
        if (ok_) thread_ = std::thread([this] { Run(); });
    }
    ~SamplePlayer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    SamplePlayer(const SamplePlayer&) = delete;
    SamplePlayer& operator=(const SamplePlayer&) = delete;

    bool ok() const { return ok_; }
    const std::string& error() const { return error_; }

  private:
    void Run() {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const int rate = options_.frameRate > 0 ? options_.frameRate : 25;
        feed_.StartStream(
            StreamInfo{channel_, options_.codec, options_.width, options_.height, rate});
        for (std::uint64_t n = 0; !stop_; ++n) {
            const auto at = start + milliseconds(static_cast<std::int64_t>(n) * 1000 / rate);
            std::this_thread::sleep_until(at);
            FrameView v = SampleView(frames_[n % frames_.size()], options_, channel_, n);
            v.streamMs = duration_cast<milliseconds>(at - start).count();
            v.receivedUs =
                duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
            feed_.PushFrame(v);
        }
        feed_.EndStream(channel_);
    }

    FakeLiveFeed& feed_;
    const int channel_;
    SampleStreamOptions options_;
    std::vector<SampleFrame> frames_;
    std::string error_;
    bool ok_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace zeb::media::test
