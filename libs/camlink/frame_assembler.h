// Joins the packets of one H.264 or H.265 access unit. Pictures coded in several slices
// may arrive as one packet per slice (and the first of a stream without a time
// stamp); the recorder needs whole pictures. A packet is held until one that
// starts a new picture arrives; a picture of one packet is handed over without
// a copy.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "camlink/key_frames.h"

struct AVPacket;

namespace zeb::camlink {

class FrameAssembler {
  public:
    // codec: kH264 or kH265.
    explicit FrameAssembler(VideoCodec codec = VideoCodec::kH264);
    ~FrameAssembler();
    FrameAssembler(const FrameAssembler&) = delete;
    FrameAssembler& operator=(const FrameAssembler&) = delete;

    struct Frame {
        std::span<const std::uint8_t> data;
        bool key = false;
        std::int64_t pts = 0;  // AV_NOPTS_VALUE when unknown
        std::int64_t dts = 0;  // the demuxer's decode time; AV_NOPTS_VALUE when unknown
    };

    // Takes the packet's content (it is left empty). True when a whole frame is
    // ready: read it with Ready() before the next Push.
    bool Push(AVPacket* packet);
    const Frame& Ready() const { return ready_; }

  private:
    void Hold(AVPacket* packet);

    const VideoCodec codec_;
    AVPacket* held_;  // the first packet of the picture being joined
    AVPacket* out_;   // the packet behind ready_
    std::vector<std::uint8_t> joined_;
    std::vector<std::uint8_t> outJoined_;
    bool joining_ = false;
    bool holding_ = false;
    bool heldKey_ = false;
    Frame ready_;
};

}  // namespace zeb::camlink
