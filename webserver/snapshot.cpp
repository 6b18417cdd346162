#include "webserver/snapshot.h"

#include "webserver/av_codec.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace zeb::web {
namespace {

struct CodecContextFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct ScaleFree {
    void operator()(SwsContext* s) const { sws_freeContext(s); }
};
using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// The format without its full-range "J" alias, and whether it was one.
AVPixelFormat WithoutJ(AVPixelFormat format, bool& fullRange) {
    switch (format) {
        case AV_PIX_FMT_YUVJ420P:
            fullRange = true;
            return AV_PIX_FMT_YUV420P;
        case AV_PIX_FMT_YUVJ422P:
            fullRange = true;
            return AV_PIX_FMT_YUV422P;
        case AV_PIX_FMT_YUVJ444P:
            fullRange = true;
            return AV_PIX_FMT_YUV444P;
        default:
            return format;
    }
}

// Decodes every frame in order and keeps the last picture; params: the stream's parameters
// when its container has them.
Frame DecodeLast(AVCodecID id, const AVCodecParameters* params,
                 const std::vector<std::span<const std::uint8_t>>& frames, std::string& error) {
    const AVCodec* codec = avcodec_find_decoder(id);
    CodecContext ctx(codec ? avcodec_alloc_context3(codec) : nullptr);
    Packet pkt(av_packet_alloc());
    Frame decoded(av_frame_alloc());
    Frame last;
    if (ctx && params && avcodec_parameters_to_context(ctx.get(), params) < 0) ctx.reset();
    if (!ctx || !pkt || !decoded || avcodec_open2(ctx.get(), codec, nullptr) < 0) {
        error = "No decoder for this stream.";
        return nullptr;
    }
    auto drain = [&] {
        while (avcodec_receive_frame(ctx.get(), decoded.get()) == 0) {
            last.reset(av_frame_clone(decoded.get()));
            av_frame_unref(decoded.get());
        }
    };
    std::vector<std::uint8_t> padded;
    for (const auto& bytes : frames) {
        padded.assign(bytes.begin(), bytes.end());
        padded.resize(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
        pkt->data = padded.data();
        pkt->size = static_cast<int>(bytes.size());
        if (avcodec_send_packet(ctx.get(), pkt.get()) == 0) drain();
    }
    pkt->data = nullptr;
    pkt->size = 0;
    avcodec_send_packet(ctx.get(), nullptr);
    drain();
    if (!last) error = "The latest frames could not be decoded.";
    return last;
}

// The picture scaled to width (0: its own) and encoded as a JPEG.
bool EncodePicture(const AVFrame* picture, int width, std::vector<std::uint8_t>& jpeg,
                   std::string& error) {
    const int srcW = picture->width;
    const int srcH = picture->height;
    int outW = width > 0 && width < srcW ? width : srcW;
    outW = std::max(2, outW & ~1);
    int outH = static_cast<int>((static_cast<std::int64_t>(srcH) * outW + srcW / 2) / srcW);
    outH = std::max(2, outH & ~1);

    bool srcFull = picture->color_range == AVCOL_RANGE_JPEG;
    const AVPixelFormat srcFormat = WithoutJ(static_cast<AVPixelFormat>(picture->format), srcFull);
    std::unique_ptr<SwsContext, ScaleFree> scale(sws_getContext(srcW, srcH, srcFormat, outW, outH,
                                                                AV_PIX_FMT_YUV420P, SWS_BICUBIC,
                                                                nullptr, nullptr, nullptr));
    Frame scaled(av_frame_alloc());
    if (!scale || !scaled) {
        error = "The picture could not be scaled.";
        return false;
    }
    const int* coefficients = sws_getCoefficients(SWS_CS_DEFAULT);
    sws_setColorspaceDetails(scale.get(), coefficients, srcFull ? 1 : 0, coefficients, 1, 0,
                             1 << 16, 1 << 16);
    scaled->format = AV_PIX_FMT_YUV420P;
    scaled->width = outW;
    scaled->height = outH;
    scaled->color_range = AVCOL_RANGE_JPEG;
    if (av_frame_get_buffer(scaled.get(), 0) < 0 ||
        sws_scale(scale.get(), picture->data, picture->linesize, 0, srcH, scaled->data,
                  scaled->linesize) != outH) {
        error = "The picture could not be scaled.";
        return false;
    }

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    CodecContext enc(encoder ? avcodec_alloc_context3(encoder) : nullptr);
    Packet pkt(av_packet_alloc());
    if (!enc || !pkt) {
        error = "No JPEG encoder.";
        return false;
    }
    enc->width = outW;
    enc->height = outH;
    enc->pix_fmt = AV_PIX_FMT_YUV420P;
    enc->color_range = AVCOL_RANGE_JPEG;
    enc->time_base = AVRational{1, 25};
    enc->flags |= AV_CODEC_FLAG_QSCALE;
    enc->global_quality = FF_QP2LAMBDA * 4;
    scaled->quality = enc->global_quality;
    scaled->pts = 0;
    if (avcodec_open2(enc.get(), encoder, nullptr) < 0 ||
        avcodec_send_frame(enc.get(), scaled.get()) < 0 ||
        avcodec_receive_packet(enc.get(), pkt.get()) < 0) {
        error = "The picture could not be encoded.";
        return false;
    }
    jpeg.assign(pkt->data, pkt->data + pkt->size);
    return true;
}

}  // namespace

bool EncodeSnapshot(const LatestFrames& latest, int width, std::vector<std::uint8_t>& jpeg,
                    std::string& error) {
    jpeg.clear();
    if (latest.frames.empty()) {
        error = "No picture yet.";
        return false;
    }
    if (latest.codec == media::Codec::kMjpeg && (width == 0 || width == latest.width)) {
        jpeg = latest.frames.back();
        return true;
    }
    const std::vector<std::span<const std::uint8_t>> frames(latest.frames.begin(),
                                                            latest.frames.end());
    Frame picture = DecodeLast(AvCodecIdOf(latest.codec), nullptr, frames, error);
    return picture && EncodePicture(picture.get(), width, jpeg, error);
}

bool EncodeRecordedSnapshot(const AVCodecParameters& params, std::span<const std::uint8_t> frame,
                            int width, std::vector<std::uint8_t>& jpeg, std::string& error) {
    jpeg.clear();
    if (frame.empty()) {
        error = "No picture yet.";
        return false;
    }
    if (params.codec_id == AV_CODEC_ID_MJPEG && (width == 0 || width == params.width)) {
        jpeg.assign(frame.begin(), frame.end());
        return true;
    }
    Frame picture = DecodeLast(params.codec_id, &params, {frame}, error);
    return picture && EncodePicture(picture.get(), width, jpeg, error);
}

}  // namespace zeb::web
