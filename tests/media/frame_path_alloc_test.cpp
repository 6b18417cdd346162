// The frame path allocates nothing once the queues' buffers are sized: every allocation
// of the process is counted while frames flow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <thread>
#include <vector>

#include "allocation_counter.h"
#include "media/frame_fanout.h"

namespace zeb::media {
namespace {

// Counts frames without allocating; optionally holds its first frame until released.
class CountingSink : public IFrameSink {
  public:
    explicit CountingSink(bool holdFirst = false) : held_(holdFirst ? 1 : 0) {}
    void OnFrame(const FrameView&) override {
        if (frames_.load() == 0 && held_.load() == 1) {
            held_ = 2;
            held_.notify_all();
            held_.wait(2);
        }
        frames_.fetch_add(1);
        frames_.notify_all();
    }
    void WaitUntilHeld() {
        for (int v = held_.load(); v != 2; v = held_.load()) held_.wait(v);
    }
    void Release() {
        held_ = 0;
        held_.notify_all();
    }
    void WaitForFrames(std::uint64_t n) {
        for (std::uint64_t v = frames_.load(); v < n; v = frames_.load()) frames_.wait(v);
    }

  private:
    std::atomic<std::uint64_t> frames_{0};
    std::atomic<int> held_;
};

TEST(FramePathAllocations, NoneInSteadyStateOnAnyThread) {
    constexpr std::size_t kLargest = 200000;
    constexpr int kGop = 5;
    const std::vector<std::uint8_t> bytes(kLargest, 0x5a);
    auto frameOf = [&](std::uint64_t i, std::size_t size) {
        FrameView frame = SdkFrame(bytes.data(), size, i % kGop == 0 ? kSdkKeyFrame : 0);
        frame.codec = Codec::kH264;
        return frame;
    };
    auto sizeOf = [](std::uint64_t i) { return 1000 + (i * 7919) % (kLargest - 1000); };

    FrameFanout fanout(0);
    auto store = std::make_shared<CountingSink>();
    auto viewer = std::make_shared<CountingSink>();
    auto stuck = std::make_shared<CountingSink>(true);
    fanout.AddInline(store);
    const SinkId viewerId = fanout.AddAsync(viewer, AsyncSinkOptions{4});
    fanout.AddAsync(stuck, AsyncSinkOptions{4, DropPolicy::kOldestUntilKey});

    // Warm-up: the largest frame first sizes every buffer that takes a frame later.
    std::uint64_t n = 0;
    fanout.Push(frameOf(n++, kLargest));
    stuck->WaitUntilHeld();
    for (; n < 40; ++n) {
        fanout.Push(frameOf(n, sizeOf(n)));
        viewer->WaitForFrames(n + 1);
    }

    test::StartCountingAllocations();
    for (; n < 3000; ++n) fanout.Push(frameOf(n, sizeOf(n)));
    SinkStats stats;
    for (;;) {  // until the viewer has taken or lost every frame
        fanout.GetStats(viewerId, stats);
        if (stats.delivered + stats.dropped == n) break;
        std::this_thread::yield();
    }
    EXPECT_EQ(test::StopCountingAllocations(), 0u);
    stuck->Release();
}

}  // namespace
}  // namespace zeb::media
