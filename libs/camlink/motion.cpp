#include "camlink/motion.h"

#include <algorithm>
#include <cstdlib>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace zeb::camlink {

MotionDetector::MotionDetector(const MotionSettings& settings) : settings_(settings) {
    const auto pixels = static_cast<std::size_t>(settings_.width * settings_.height);
    current_.resize(pixels);
    previous_.resize(pixels);
}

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
    // MJPEG decodes at an eighth of its size for the price of a thumbnail.
    if (decoderCodec->max_lowres > 0) decoder->lowres = std::min<int>(3, decoderCodec->max_lowres);
    if (avcodec_open2(decoder, decoderCodec, nullptr) < 0) avcodec_free_context(&decoder);
    return decoder;
}

namespace {

// The full-range JPEG formats as their plain twins: the scaler would otherwise be
// rebuilt (and warn) for every picture. The range does not matter for a comparison.
AVPixelFormat PlainFormat(int format) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            return AV_PIX_FMT_YUV444P;
        case AV_PIX_FMT_YUVJ440P:
            return AV_PIX_FMT_YUV440P;
        case AV_PIX_FMT_YUVJ411P:
            return AV_PIX_FMT_YUV411P;
        default:
            return static_cast<AVPixelFormat>(format);
    }
}

}  // namespace

bool MotionDetector::Scale(const AVFrame& frame) {
    scaler_ = sws_getCachedContext(scaler_, frame.width, frame.height, PlainFormat(frame.format),
                                   settings_.width, settings_.height, AV_PIX_FMT_GRAY8, SWS_AREA,
                                   nullptr, nullptr, nullptr);
    if (scaler_ == nullptr) return false;
    std::uint8_t* planes[4] = {current_.data(), nullptr, nullptr, nullptr};
    int strides[4] = {settings_.width, 0, 0, 0};
    return sws_scale(scaler_, frame.data, frame.linesize, 0, frame.height, planes, strides) ==
           settings_.height;
}

int MotionDetector::OnKeyFrame(std::span<const std::uint8_t> frame, std::int64_t nowMs) {
    if (codec_ == nullptr || frame.empty()) return kNotCompared;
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
            if (Scale(*frame_)) {
                if (havePrevious_)
                    result = ChangedPerMille(current_, previous_, settings_.pixelDelta);
                std::swap(current_, previous_);
                havePrevious_ = true;
            }
            av_frame_unref(frame_);
        }
    }
    avcodec_free_context(&decoder);
    return result;
}

bool MotionDetector::IsMotion(int changedPerMille) const {
    return changedPerMille > (11 - settings_.sensitivity) * 10;
}

int MotionDetector::ChangedPerMille(std::span<const std::uint8_t> a,
                                    std::span<const std::uint8_t> b, int pixelDelta) {
    const std::size_t n = std::min(a.size(), b.size());
    if (n == 0) return 0;
    std::size_t changed = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (std::abs(static_cast<int>(a[i]) - static_cast<int>(b[i])) > pixelDelta) ++changed;
    }
    return static_cast<int>(changed * 1000 / n);
}

}  // namespace zeb::camlink
