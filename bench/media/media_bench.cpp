// What FrameFanout::Push costs the camera thread: inline sinks only, with asynchronous
// sinks that keep up, and with one whose OnFrame never returns (its queue stays full, so
// every frame takes the drop path).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "media/frame_fanout.h"

namespace {

using zeb::media::AsyncSinkOptions;
using zeb::media::FrameFanout;
using zeb::media::FrameView;
using zeb::media::IFrameSink;

class NullSink : public IFrameSink {
  public:
    void OnFrame(const FrameView& frame) override { benchmark::DoNotOptimize(frame.data); }
};

// Holds its first frame until released.
class StuckSink : public IFrameSink {
  public:
    void OnFrame(const FrameView&) override { stuck_.wait(true); }
    void Release() {
        stuck_ = false;
        stuck_.notify_all();
    }

  private:
    std::atomic<bool> stuck_{true};
};

// Arguments: frame bytes, asynchronous sinks that keep up, 1 for one stuck sink more.
void BM_Push(benchmark::State& state) {
    const auto bytes = static_cast<std::size_t>(state.range(0));
    const std::vector<std::uint8_t> data(bytes, 0x42);
    FrameFanout fanout(0);
    fanout.AddInline(std::make_shared<NullSink>());
    for (std::int64_t i = 0; i < state.range(1); ++i)
        fanout.AddAsync(std::make_shared<NullSink>(), AsyncSinkOptions{8});
    auto stuck = std::make_shared<StuckSink>();
    if (state.range(2) != 0) fanout.AddAsync(stuck, AsyncSinkOptions{8});
    FrameView frame = zeb::media::SdkFrame(data.data(), data.size(), 1);
    for (int i = 0; i < 64; ++i) fanout.Push(frame);  // sizes every queue's buffers
    for (auto _ : state) fanout.Push(frame);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(bytes));
    stuck->Release();
}

BENCHMARK(BM_Push)
    ->ArgNames({"bytes", "async", "stuck"})
    ->Args({20000, 0, 0})
    ->Args({20000, 1, 0})
    ->Args({20000, 3, 0})
    ->Args({20000, 0, 1})
    ->Args({200000, 0, 0})
    ->Args({200000, 1, 0})
    ->Args({200000, 3, 0})
    ->Args({200000, 0, 1});

}  // namespace

BENCHMARK_MAIN();
