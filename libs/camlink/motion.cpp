#include "camlink/motion.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

namespace zeb::camlink {

MotionDetector::MotionDetector(const MotionSettings& settings)
    : settings_(settings), analyzer_(std::in_place, settings) {}

MotionDetector::~MotionDetector() {
    sws_freeContext(scaler_);
    av_frame_free(&frame_);
    av_packet_free(&packet_);
    avcodec_parameters_free(&codec_);
}

bool MotionDetector::Start(const AVCodecParameters& codec) {
    codec_ = avcodec_parameters_alloc();
    packet_ = av_packet_alloc();
    frame_ = av_frame_alloc();
    if (codec_ == nullptr || packet_ == nullptr || frame_ == nullptr ||
        avcodec_parameters_copy(codec_, &codec) < 0) {
        avcodec_parameters_free(&codec_);
        return false;
    }
    AVCodecContext* decoder = OpenDecoder();
    if (decoder == nullptr) {
        avcodec_parameters_free(&codec_);
        return false;
    }
    avcodec_free_context(&decoder);
    return true;
}

AVCodecContext* MotionDetector::OpenDecoder() const {
    const AVCodec* decoderCodec = avcodec_find_decoder(codec_->codec_id);
    if (decoderCodec == nullptr) return nullptr;
    AVCodecContext* decoder = avcodec_alloc_context3(decoderCodec);
    if (decoder == nullptr) return nullptr;
    if (avcodec_parameters_to_context(decoder, codec_) < 0) {
        avcodec_free_context(&decoder);
        return nullptr;
    }
    // Key frames only, one at a time: no reordering delay, no frame threads.
    decoder->thread_count = 1;
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    decoder->flags2 |= AV_CODEC_FLAG2_FAST;
    // Block means do not need the deblocking filter.
    decoder->skip_loop_filter = AVDISCARD_ALL;
    // MJPEG decodes at an eighth of its size for the price of a thumbnail.
    if (decoderCodec->max_lowres > 0) decoder->lowres = std::min<int>(3, decoderCodec->max_lowres);
    if (avcodec_open2(decoder, decoderCodec, nullptr) < 0) avcodec_free_context(&decoder);
    return decoder;
}

bool MotionDetector::Luma(const AVFrame& frame, GreyPicture& grey) {
    const AVPixFmtDescriptor* desc = av_pix_fmt_desc_get(static_cast<AVPixelFormat>(frame.format));
    if (desc == nullptr) return false;
    const bool planarLuma = (desc->flags & (AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_PAL)) == 0 &&
                            desc->nb_components > 0 && desc->comp[0].plane == 0 &&
                            desc->comp[0].step == 1 && desc->comp[0].depth == 8;
    if (planarLuma) {
        grey = {frame.data[0], frame.width, frame.height, frame.linesize[0]};
        return true;
    }
    // Anything else (10-bit, packed, RGB) becomes a small grey picture first.
    constexpr int kWidth = MotionAnalyzer::kColumns * 4;
    constexpr int kHeight = MotionAnalyzer::kRows * 4;
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height,
                                   static_cast<AVPixelFormat>(frame.format), kWidth, kHeight,
                                   AV_PIX_FMT_GRAY8, SWS_AREA, nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    converted_.resize(static_cast<std::size_t>(kWidth * kHeight));
    std::uint8_t* planes[4] = {converted_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {kWidth, 0, 0, 0};
    if (sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) != kHeight)
        return false;
    grey = {converted_.data(), kWidth, kHeight, kWidth};
    return true;
}

int MotionDetector::OnKeyFrame(std::span<const std::uint8_t> frame, std::int64_t nowMs) {
    if (codec_ == nullptr || frame.empty()) return kNotCompared;
    if (stale_) {
        analyzer_.emplace(settings_);
        decodedOnce_ = false;
        stale_ = false;
    }
    if (decodedOnce_ && nowMs - lastDecodeMs_ < settings_.intervalMs) return kNotCompared;
    decodedOnce_ = true;
    lastDecodeMs_ = nowMs;
    AVCodecContext* decoder = OpenDecoder();
    if (decoder == nullptr) return kNotCompared;

    // Not reference-counted: the decoder copies what it keeps. The end of the stream
    // follows at once, so the picture comes out of this one call.
    packet_->data = const_cast<std::uint8_t*>(frame.data());
    packet_->size = static_cast<int>(frame.size());
    packet_->flags = AV_PKT_FLAG_KEY;
    const int sent = avcodec_send_packet(decoder, packet_);
    packet_->data = nullptr;
    packet_->size = 0;
    int result = kNotCompared;
    if (sent >= 0) {
        avcodec_send_packet(decoder, nullptr);
        while (avcodec_receive_frame(decoder, frame_) >= 0) {
            GreyPicture grey;
            if (Luma(*frame_, grey)) result = analyzer_->Analyze(grey, nowMs);
            av_frame_unref(frame_);
        }
    }
    avcodec_free_context(&decoder);
    return result;
}

namespace {

// By sensitivity 1..10: the noise multiple and the least change (grey levels of a
// block's mean) that make a block changed, and the least connected changed area
// (tenths of per mille of the picture) that is motion.
constexpr float kNoiseFactor[10] = {6.0f, 5.5f, 5.0f, 4.5f, 4.0f, 3.6f, 3.3f, 3.0f, 2.7f, 2.4f};
constexpr float kMinDelta[10] = {24, 20, 16, 13, 10, 8, 7, 6, 5, 4};
constexpr int kMinArea[10] = {400, 250, 150, 70, 25, 18, 12, 8, 5, 3};

// More than this share (per mille) of the unmasked blocks changed at once: a light
// switch (day/night, lamp, exposure jump), learned, never raised.
constexpr int kLightSwitchPerMille = 500;
constexpr double kLightSwitchCorrelation = 0.5;

// Background update rates per picture: a block that holds still since the last picture
// follows it (so does one that differs from the background but holds still: a parked
// car, the ghost of the first picture), a block that keeps changing only slowly.
constexpr float kRateStill = 0.5f;
constexpr float kRateMoving = 0.02f;
constexpr float kNoiseRate = 0.1f;
// Pictures after the first that only teach the noise of each block.
constexpr int kWarmupPictures = 3;
// A block's mean absolute residual as a standard deviation.
constexpr float kMadToSigma = 1.4826f;

int Level(int sensitivity) {
    return std::clamp(sensitivity, NETSDK_MOTION_SENSITIVITY_MIN, NETSDK_MOTION_SENSITIVITY_MAX) -
           1;
}

// Median of |values| over the entries that keep says; 0 when none.
float MedianAbs(const std::vector<float>& values, const std::vector<bool>& skip,
                std::vector<float>& scratch) {
    scratch.clear();
    for (std::size_t i = 0; i < values.size(); ++i)
        if (!skip[i]) scratch.push_back(std::fabs(values[i]));
    if (scratch.empty()) return 0.0f;
    const auto middle = scratch.begin() + static_cast<std::ptrdiff_t>(scratch.size() / 2);
    std::nth_element(scratch.begin(), middle, scratch.end());
    return *middle;
}

// Pearson correlation of a and b over the entries not skipped; 0 when either is flat.
double Correlation(const std::vector<float>& a, const std::vector<float>& b,
                   const std::vector<bool>& skip) {
    double n = 0, sa = 0, sb = 0, saa = 0, sbb = 0, sab = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (skip[i]) continue;
        n += 1;
        sa += a[i];
        sb += b[i];
        saa += double{a[i]} * a[i];
        sbb += double{b[i]} * b[i];
        sab += double{a[i]} * b[i];
    }
    if (n < 2) return 0;
    const double va = saa - sa * sa / n;
    const double vb = sbb - sb * sb / n;
    if (va <= 0 || vb <= 0) return 0;
    return (sab - sa * sb / n) / std::sqrt(va * vb);
}

}  // namespace

MotionAnalyzer::MotionAnalyzer(const MotionSettings& settings)
    : settings_(settings),
      masked_(kBlocks),
      means_(kBlocks),
      background_(kBlocks),
      noise_(kBlocks),
      residual_(kBlocks),
      previous_(kBlocks),
      threshold_(kBlocks),
      changed_(kBlocks) {
    constexpr int kPerCellX = kColumns / NETSDK_MOTION_GRID_COLUMNS;
    constexpr int kPerCellY = kRows / NETSDK_MOTION_GRID_ROWS;
    for (int i = 0; i < kBlocks; ++i) {
        const int cellX = i % kColumns / kPerCellX;
        const int cellY = i / kColumns / kPerCellY;
        masked_[static_cast<std::size_t>(i)] =
            (settings_.mask[static_cast<std::size_t>(cellY)] >> (15 - cellX) & 1) != 0;
    }
    scratch_.reserve(kBlocks);
    stack_.reserve(kBlocks);
}

void MotionAnalyzer::BlockMeans(const GreyPicture& p) {
    // About 8x8 samples per block are enough for its mean.
    const int stepX = std::max(1, p.width / kColumns / 8);
    const int stepY = std::max(1, p.height / kRows / 8);
    for (int by = 0; by < kRows; ++by) {
        const int y0 = by * p.height / kRows;
        const int y1 = (by + 1) * p.height / kRows;
        for (int bx = 0; bx < kColumns; ++bx) {
            const int x0 = bx * p.width / kColumns;
            const int x1 = (bx + 1) * p.width / kColumns;
            std::uint32_t sum = 0;
            std::uint32_t count = 0;
            for (int y = y0; y < y1; y += stepY) {
                const std::uint8_t* row = p.data + static_cast<std::ptrdiff_t>(y) * p.stride;
                for (int x = x0; x < x1; x += stepX) sum += row[x];
                count += static_cast<std::uint32_t>((x1 - x0 + stepX - 1) / stepX);
            }
            means_[static_cast<std::size_t>(by * kColumns + bx)] =
                count == 0 ? 0.0f : static_cast<float>(sum) / static_cast<float>(count);
        }
    }
}

float MotionAnalyzer::FitBrightness() {
    std::vector<bool> skip = masked_;
    float noise = 0.0f;
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0, sx = 0, sy = 0, sxx = 0, sxy = 0;
        for (std::size_t i = 0; i < means_.size(); ++i) {
            if (skip[i]) continue;
            const double x = background_[i];
            const double y = means_[i];
            n += 1;
            sx += x;
            sy += y;
            sxx += x * x;
            sxy += x * y;
        }
        float gain = 1.0f;
        if (n < 2) break;
        const double varX = sxx - sx * sx / n;
        // A flat scene says nothing about the gain: an offset only.
        if (varX > n * 4.0)
            gain = std::clamp(static_cast<float>((sxy - sx * sy / n) / varX), 0.25f, 4.0f);
        const auto offset = static_cast<float>((sy - gain * sx) / n);
        for (std::size_t i = 0; i < means_.size(); ++i)
            residual_[i] = means_[i] - (gain * background_[i] + offset);
        noise = kMadToSigma * MedianAbs(residual_, skip, scratch_);
        // The second fit leaves out what the first one does not explain (the moving
        // object, a lamp).
        const float keep = std::max(3.0f * noise, 2.0f);
        for (std::size_t i = 0; i < means_.size(); ++i)
            skip[i] = masked_[i] || std::fabs(residual_[i]) > keep;
    }
    CorrectToneCurve();
    return kMadToSigma * MedianAbs(residual_, masked_, scratch_);
}

void MotionAnalyzer::CorrectToneCurve() {
    // A tone curve that is not a straight line (night mode, a knee, gamma): the median
    // residual of the blocks of each background level, where enough blocks share it
    // for an object never to be their median, is taken off, interpolated between levels.
    constexpr int kBins = 16;
    constexpr float kBinWidth = 256.0f / kBins;
    const int enough = kBlocks / 64;
    std::array<float, kBins> correction{};
    std::array<bool, kBins> known{};
    std::vector<float>& values = scratch_;
    for (int bin = 0; bin < kBins; ++bin) {
        values.clear();
        for (std::size_t i = 0; i < means_.size(); ++i)
            if (!masked_[i] && static_cast<int>(background_[i] / kBinWidth) == bin)
                values.push_back(residual_[i]);
        if (static_cast<int>(values.size()) < enough) continue;
        const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
        std::nth_element(values.begin(), middle, values.end());
        correction[static_cast<std::size_t>(bin)] = *middle;
        known[static_cast<std::size_t>(bin)] = true;
    }
    for (std::size_t i = 0; i < means_.size(); ++i) {
        const float position = background_[i] / kBinWidth - 0.5f;
        const int below = std::clamp(static_cast<int>(std::floor(position)), 0, kBins - 1);
        const int above = std::min(below + 1, kBins - 1);
        const auto b = static_cast<std::size_t>(below);
        const auto a = static_cast<std::size_t>(above);
        float c = 0.0f;
        if (known[b] && known[a]) {
            const float w = std::clamp(position - static_cast<float>(below), 0.0f, 1.0f);
            c = correction[b] + w * (correction[a] - correction[b]);
        } else if (known[b] || known[a]) {
            c = known[b] ? correction[b] : correction[a];
        }
        residual_[i] -= c;
    }
}

int MotionAnalyzer::LargestRegion() {
    // 8-connected regions of changed blocks; a visited block is marked 2.
    int largest = 0;
    for (int start = 0; start < kBlocks; ++start) {
        if (changed_[static_cast<std::size_t>(start)] != 1) continue;
        int size = 0;
        stack_.clear();
        stack_.push_back(start);
        changed_[static_cast<std::size_t>(start)] = 2;
        while (!stack_.empty()) {
            const int at = stack_.back();
            stack_.pop_back();
            ++size;
            const int x = at % kColumns;
            const int y = at / kColumns;
            for (int dy = -1; dy <= 1; ++dy) {
                for (int dx = -1; dx <= 1; ++dx) {
                    const int nx = x + dx;
                    const int ny = y + dy;
                    if (nx < 0 || ny < 0 || nx >= kColumns || ny >= kRows) continue;
                    auto& mark = changed_[static_cast<std::size_t>(ny * kColumns + nx)];
                    if (mark != 1) continue;
                    mark = 2;
                    stack_.push_back(ny * kColumns + nx);
                }
            }
        }
        largest = std::max(largest, size);
    }
    for (auto& mark : changed_) mark = mark != 0 ? 1 : 0;
    return largest;
}

void MotionAnalyzer::Learn() {
    double shift = 0;
    int counted = 0;
    for (std::size_t i = 0; i < means_.size(); ++i) {
        if (masked_[i]) continue;
        shift += means_[i] - previous_[i];
        ++counted;
    }
    const float globalShift = counted > 0 ? static_cast<float>(shift / counted) : 0.0f;
    for (std::size_t i = 0; i < means_.size(); ++i) {
        float rate = kRateStill;
        if (changed_[i] != 0) {
            // Still: the block kept its value since the last picture, the change of the
            // whole picture aside.
            const float sinceLast = std::fabs(means_[i] - previous_[i] - globalShift);
            if (sinceLast > threshold_[i]) rate = kRateMoving;
        }
        // While warming up every block learns its noise at once (a running mean); then a
        // quiet block follows its own, one that changes (a passing object, water, leaves)
        // only slowly.
        const float noiseRate = warmup_ > 0
                                    ? 1.0f / static_cast<float>(kWarmupPictures + 1 - warmup_)
                                : changed_[i] == 0 ? kNoiseRate
                                                   : kRateMoving;
        noise_[i] += noiseRate * (std::fabs(residual_[i]) - noise_[i]);
        background_[i] += rate * (means_[i] - background_[i]);
    }
    previous_ = means_;
}

int MotionAnalyzer::Analyze(const GreyPicture& picture, std::int64_t nowMs) {
    last_ = {};
    if (picture.data == nullptr || picture.width < kColumns || picture.height < kRows) return 0;
    BlockMeans(picture);
    if (!learned_) {
        background_ = previous_ = means_;
        learned_ = true;
        warmup_ = kWarmupPictures;
        return 0;
    }
    const float fitNoise = FitBrightness();
    const int level = Level(settings_.sensitivity);
    int unmasked = 0;
    int beyondDelta = 0;
    for (std::size_t i = 0; i < means_.size(); ++i) {
        changed_[i] = 0;
        if (masked_[i]) continue;
        ++unmasked;
        const float noise =
            std::max(noise_[i] * 1.25f, std::min(fitNoise, kMinDelta[level] * 0.5f));
        threshold_[i] = std::max(kMinDelta[level], kNoiseFactor[level] * noise);
        if (std::fabs(residual_[i]) > threshold_[i]) {
            changed_[i] = 1;
            ++last_.changedBlocks;
        }
        if (std::fabs(residual_[i]) > kMinDelta[level]) ++beyondDelta;
    }
    if (unmasked == 0) return 0;
    // Counted without the noise of the fit, which a light switch makes large. A light
    // switch keeps the picture's layout (its blocks stay correlated with the last
    // picture's); a pan or an object filling the view does not.
    if (beyondDelta * 1000 > kLightSwitchPerMille * unmasked &&
        Correlation(means_, previous_, masked_) >= kLightSwitchCorrelation) {
        last_.lightSwitch = true;
        background_ = previous_ = means_;
        active_ = false;
        return 0;
    }
    last_.largestRegion = LargestRegion();
    Learn();
    if (warmup_ > 0) {
        --warmup_;
        return 0;
    }

    // Hysteresis: motion that is on holds with half the area.
    const int areaTenths = last_.largestRegion * 10000 / kBlocks;
    const int needed = active_ ? kMinArea[level] / 2 : kMinArea[level];
    last_.moving = last_.largestRegion > 0 && areaTenths >= needed;
    if (!last_.moving) {
        active_ = false;
        return 0;
    }
    if (!active_) {
        active_ = true;
        activeSinceMs_ = nowMs;
    }
    if (nowMs - activeSinceMs_ < settings_.minDurationMs) return 0;
    return std::max(1, last_.changedBlocks * 1000 / kBlocks);
}

}  // namespace zeb::camlink
