#include "camlink/frame_assembler.h"

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

namespace zeb::camlink {

FrameAssembler::FrameAssembler(VideoCodec codec)
    : codec_(codec), held_(av_packet_alloc()), out_(av_packet_alloc()) {}

FrameAssembler::~FrameAssembler() {
    av_packet_free(&held_);
    av_packet_free(&out_);
}

void FrameAssembler::Hold(AVPacket* packet) {
    av_packet_unref(held_);
    av_packet_move_ref(held_, packet);
    holding_ = true;
    joining_ = false;
    heldKey_ = (held_->flags & AV_PKT_FLAG_KEY) != 0;
}

bool FrameAssembler::Push(AVPacket* packet) {
    if (held_ == nullptr || out_ == nullptr) return false;
    const std::span<const std::uint8_t> data(packet->data, static_cast<std::size_t>(packet->size));
    const bool starts =
        codec_ == VideoCodec::kH265 ? H265StartsPicture(data) : H264StartsPicture(data);
    if (!holding_ && !starts) {
        // The rest of a picture whose start went by before (while probing): drop it.
        av_packet_unref(packet);
        return false;
    }
    if (!starts) {
        if (held_->pts == AV_NOPTS_VALUE) held_->pts = packet->pts;
        if (held_->dts == AV_NOPTS_VALUE) held_->dts = packet->dts;
        if (!joining_) {
            joined_.assign(held_->data, held_->data + held_->size);
            joining_ = true;
        }
        joined_.insert(joined_.end(), packet->data, packet->data + packet->size);
        heldKey_ = heldKey_ || (packet->flags & AV_PKT_FLAG_KEY) != 0;
        av_packet_unref(packet);
        return false;
    }
    if (!holding_) {
        Hold(packet);
        return false;
    }
    // The held picture is whole: hand it over, keep the new packet.
    av_packet_unref(out_);
    av_packet_move_ref(out_, held_);
    if (joining_) {
        outJoined_.swap(joined_);
        ready_.data = outJoined_;
    } else {
        ready_.data = {out_->data, static_cast<std::size_t>(out_->size)};
    }
    ready_.key = heldKey_;
    ready_.pts = out_->pts;
    ready_.dts = out_->dts;
    Hold(packet);
    return true;
}

}  // namespace zeb::camlink
