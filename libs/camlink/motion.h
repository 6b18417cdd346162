// Motion detection on key frames: each one (at most one per interval) is decoded,
// scaled down to a small grey picture and compared with the previous one.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "camlink/settings.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zeb::camlink {

class MotionDetector {
  public:
    explicit MotionDetector(const MotionSettings& settings);
    ~MotionDetector();
    MotionDetector(const MotionDetector&) = delete;
    MotionDetector& operator=(const MotionDetector&) = delete;

    // Checks that the stream has a decoder and keeps its parameters; false when it
    // has none (detection off). The decoder itself lives only while a key frame is
    // decoded: a 1080p H.264 decoder keeps about 9 MB of pictures, which 32 idle
    // channels would hold all the time.
    bool Start(const AVCodecParameters& codec);

    static constexpr int kNotCompared = -1;
    // A key frame (with its configuration in front) at monotonic time nowMs. Returns
    // the changed area in per mille of the picture, or kNotCompared.
    int OnKeyFrame(std::span<const std::uint8_t> frame, std::int64_t nowMs);
    // True when a result of OnKeyFrame counts as motion.
    bool IsMotion(int changedPerMille) const;

    // Compares two grey pictures of equal size: per mille of pixels that differ by
    // more than pixelDelta.
    static int ChangedPerMille(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b,
                               int pixelDelta);

  private:
    bool Scale(const AVFrame& frame);
    AVCodecContext* OpenDecoder() const;

    MotionSettings settings_;
    AVCodecParameters* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::int64_t lastDecodeMs_ = 0;
    bool decodedOnce_ = false;
    std::vector<std::uint8_t> current_;
    std::vector<std::uint8_t> previous_;
    bool havePrevious_ = false;
};

}  // namespace zeb::camlink
