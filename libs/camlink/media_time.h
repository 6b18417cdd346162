// A stream's media time: RTP time stamps unwrapped to 90 kHz, and decode times for
// frames that come in decode order with presentation times only. docs/design/time.md
#pragma once

#include <cstdint>
#include <vector>

namespace zeb::camlink {

inline constexpr std::int64_t kMediaClockRate = 90000;
// No time known (a demuxer's missing decode time).
inline constexpr std::int64_t kNoMediaTime = INT64_MIN;

// 32-bit RTP time stamps of one stream as signed 90 kHz ticks since its first one. Each
// step is taken as the shortest way round the 32-bit circle, so the counter runs on
// through a wrap and a B-frame's stamp before its predecessor's gives a negative step.
class RtpClock {
  public:
    explicit RtpClock(int clockRate) : rate_(clockRate > 0 ? clockRate : kMediaClockRate) {}
    std::int64_t Next(std::uint32_t timestamp);

  private:
    int rate_;
    bool started_ = false;
    std::uint32_t last_ = 0;
    std::int64_t elapsed_ = 0;  // clock ticks since the first stamp
};

// Decode times for frames in decode order. With a reorder depth of D frames, the decode
// time of the n-th frame is the n-th smallest presentation time seen, D frames earlier:
// the D largest presentation times seen wait in a sorted buffer; each new one goes in
// and the smallest comes out as the decode time. So a decode time is never after its
// frame's presentation time and increases as long as no frame is reordered by more
// than D. A frame that is (its presentation time before the last decode time) gets
// the next tick as both times, and the depth grows by one (up to kMaxReorder). A
// presentation time far from the last one (a jump of the camera's clock) starts anew.
class DecodeTimes {
  public:
    static constexpr int kMaxReorder = 16;
    struct Times {
        std::int64_t pts = 0;
        std::int64_t dts = 0;
    };

    // reorderFrames: the stream's reorder depth (0 without B-frames); frameTicks: 90 kHz
    // ticks per frame (0: unknown, 30 frames/s taken).
    DecodeTimes(int reorderFrames, std::int64_t frameTicks);
    // The times of the next frame. dtsHint: a demuxer's decode time, taken when it fits
    // (increasing, not after pts); kNoMediaTime: none.
    Times Next(std::int64_t pts, std::int64_t dtsHint = kNoMediaTime);
    int Reorder() const { return reorder_; }

  private:
    void Start(std::int64_t pts);

    int reorder_;
    std::int64_t frameTicks_;
    bool started_ = false;
    std::int64_t lastPts_ = 0;
    std::int64_t lastDts_ = 0;
    std::vector<std::int64_t> waiting_;  // sorted, reorder_ values
};

}  // namespace zeb::camlink
