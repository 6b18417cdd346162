// Motion detection on key frames: each one (at most one per interval) is decoded and
// its luma handed to the analyzer, which keeps a background model of a 64x36 grid of
// blocks. docs/design/motion.md describes the method and its parameters.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "camlink/settings.h"

struct AVCodecContext;
struct AVCodecParameters;
struct AVFrame;
struct AVPacket;
struct SwsContext;

namespace zeb::camlink {

// An 8-bit grey picture: rows of `width` bytes, `stride` bytes apart.
struct GreyPicture {
    const std::uint8_t* data = nullptr;
    int width = 0;
    int height = 0;
    int stride = 0;
};

// The detector's core: pictures in, motion decisions out. Pure computation on the
// pictures and the times given.
class MotionAnalyzer {
  public:
    static constexpr int kColumns = 64;  // blocks across; 4 per mask cell
    static constexpr int kRows = 36;     // blocks down; 4 per mask cell
    static constexpr int kBlocks = kColumns * kRows;

    explicit MotionAnalyzer(const MotionSettings& settings);

    // One picture at time nowMs (milliseconds, any origin, never decreasing). Returns
    // the changed area in per mille of the picture (at least 1) when it raises motion,
    // else 0. The first four pictures and a light switch (most of the picture changed
    // at once) only teach the background and its noise.
    int Analyze(const GreyPicture& picture, std::int64_t nowMs);

    // What the last picture found (for tests and the bench).
    struct Findings {
        int changedBlocks = 0;  // outside the mask
        int largestRegion = 0;  // blocks of the largest connected changed region
        bool moving = false;    // before the minimum duration
        bool lightSwitch = false;
    };
    const Findings& Last() const { return last_; }

  private:
    void BlockMeans(const GreyPicture& picture);
    // Fits means ~ gain * background + offset over the unmasked blocks, leaving out
    // the blocks that the first fit does not explain; keeps each block's residual and
    // returns the noise of the fit.
    float FitBrightness();
    void CorrectToneCurve();
    int LargestRegion();
    // Moves the background towards the picture, per block as fast as it is quiet.
    void Learn();

    const MotionSettings settings_;
    std::vector<bool> masked_;
    std::vector<float> means_, background_, noise_, residual_, previous_, threshold_;
    std::vector<std::uint8_t> changed_;
    std::vector<float> scratch_;
    std::vector<int> stack_;
    bool learned_ = false;
    int warmup_ = 0;  // pictures still to learn from before any is raised
    bool active_ = false;
    std::int64_t activeSinceMs_ = 0;
    Findings last_;
};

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
    // the changed area in per mille of the picture when it raises motion, 0 when the
    // picture was analysed without motion, kNotCompared when it was not analysed.
    int OnKeyFrame(std::span<const std::uint8_t> frame, std::int64_t nowMs);
    // A key frame passed by while detection was paused: the next analysed picture
    // starts the background anew (it would compare with one of long ago).
    void Skip() { stale_ = true; }

  private:
    // The decoded picture's luma, converted only when it is not 8-bit planar.
    bool Luma(const AVFrame& frame, GreyPicture& grey);
    AVCodecContext* OpenDecoder() const;

    MotionSettings settings_;
    std::optional<MotionAnalyzer> analyzer_;  // emplaced anew after a pause
    bool stale_ = false;
    AVCodecParameters* codec_ = nullptr;
    AVPacket* packet_ = nullptr;
    AVFrame* frame_ = nullptr;
    SwsContext* scaler_ = nullptr;
    std::vector<std::uint8_t> converted_;
    std::int64_t lastDecodeMs_ = 0;
    bool decodedOnce_ = false;
};

}  // namespace zeb::camlink
