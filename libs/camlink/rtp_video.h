// Video over RTP: H.264 (single NAL unit, STAP-A, FU-A), H.265 (single NAL unit,
// AP, FU; without decoding order numbers) and MPEG-4 Visual (MP4V-ES) packets
// joined into whole access units in Annex B form, the stream configuration of the
// SDP, and what it says about the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "camlink/key_frames.h"

namespace zeb::camlink {

struct RtpPacket {
    bool marker = false;
    int payloadType = 0;
    std::uint16_t sequence = 0;
    std::uint32_t timestamp = 0;
    std::span<const std::uint8_t> payload;
};

// False when the bytes are no RTP version 2 packet (lengths checked).
bool ParseRtp(std::span<const std::uint8_t> data, RtpPacket& out);

struct AccessUnit {
    std::span<const std::uint8_t> data;  // Annex B (H.264/H.265 with 4-byte start codes)
    bool key = false;                    // holds an IDR (H.265: IRAP) slice or an I-VOP
    std::uint32_t timestamp = 0;
    // The depacketizer's buffer when it holds data and nothing else (else null): the sink
    // may take it by swapping in another, which the depacketizer then clears and fills.
    std::vector<std::uint8_t>* buffer = nullptr;
};

struct DepacketizerStats {
    std::uint64_t packets = 0;
    std::uint64_t lostPackets = 0;   // sequence-number gaps
    std::uint64_t droppedUnits = 0;  // broken, oversized, or waiting for a key frame
    std::uint64_t oversizedUnits = 0;
};

class RtpDepacketizer {
  public:
    static constexpr std::size_t kMaxUnitBytes = 8 * 1024 * 1024;
    using Sink = std::function<void(const AccessUnit&)>;

    // codec: kH264, kH265 or kMpeg4.
    RtpDepacketizer(VideoCodec codec, int payloadType, Sink sink,
                    std::size_t maxUnitBytes = kMaxUnitBytes);

    // One RTP packet of the stream. An access unit ends at the marker bit or at
    // a change of time stamp; a whole one goes to the sink. A unit with a lost
    // packet is dropped, and so is every unit after it up to the next key frame.
    void Push(std::span<const std::uint8_t> rtp);
    const DepacketizerStats& Stats() const { return stats_; }
    // MPEG-4: the time stamp step between pictures that share a packet (clock ticks
    // of one frame); until it is known they share the packet's time stamp.
    void SetFrameTicks(std::uint32_t ticks) { frameTicks_ = ticks; }

  private:
    void PushH264(std::span<const std::uint8_t> payload);
    void PushH265(std::span<const std::uint8_t> payload);
    void PushSingle(std::span<const std::uint8_t> payload, std::size_t headerBytes);
    // An aggregation packet's units (after its header): 16-bit size, NAL unit.
    void PushAggregate(std::span<const std::uint8_t> units);
    void PushFragment(std::uint8_t fu, std::span<const std::uint8_t> body,
                      std::span<const std::uint8_t> header);
    void Append(std::span<const std::uint8_t> nal, std::span<const std::uint8_t> header);
    void AppendRaw(std::span<const std::uint8_t> bytes);
    void Finish();
    void Deliver(std::span<const std::uint8_t> data, bool key, std::uint32_t timestamp,
                 std::vector<std::uint8_t>* buffer = nullptr);
    void DeliverMpeg4();

    const VideoCodec codec_;
    const int payloadType_;
    const Sink sink_;
    const std::size_t maxUnit_;
    DepacketizerStats stats_;
    std::vector<std::uint8_t> unit_;
    std::uint32_t unitTimestamp_ = 0;
    bool started_ = false;  // unit_ belongs to unitTimestamp_
    bool key_ = false;
    bool broken_ = false;
    bool oversized_ = false;
    bool inFragment_ = false;  // an FU(-A) has started and not ended
    bool waitKey_ = false;
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::uint32_t frameTicks_ = 0;
    std::vector<std::size_t> pictureEnds_;
};

// sprop-parameter-sets ("base64,base64") as Annex B; empty when unusable.
std::vector<std::uint8_t> SpropToAnnexB(std::string_view sprop);

struct PictureInfo {
    int width = 0;
    int height = 0;
    int frameRate = 0;  // from the timing information, 0 when absent
    // Frames a picture may come before one shown earlier (B-frames); -1: unknown. For
    // H.264 what the VUI says, else what the profile allows.
    int reorderFrames = -1;
};

// Reads an SPS NAL unit (with its header byte). False when it is malformed.
bool ParseH264Sps(std::span<const std::uint8_t> nal, PictureInfo& out);
// The first SPS in an Annex B buffer, parsed.
bool FindH264Sps(std::span<const std::uint8_t> annexB, PictureInfo& out);
// H.265: the picture size of an SPS NAL unit (with its two header bytes), after
// the conformance window; the frame rate is left 0. False when it is malformed.
bool ParseH265Sps(std::span<const std::uint8_t> nal, PictureInfo& out);
bool FindH265Sps(std::span<const std::uint8_t> annexB, PictureInfo& out);
// H.265: sprop-vps, sprop-sps and sprop-pps of an fmtp as one Annex B buffer;
// empty when one is missing or unusable.
std::vector<std::uint8_t> H265SpropToAnnexB(std::string_view fmtp);

// The fmtp "config" of MP4V-ES (hex); empty when unusable.
std::vector<std::uint8_t> HexConfig(std::string_view hex);
// The first video object layer header in MPEG-4 Visual data, parsed (frame
// rate only when the VOL says the rate is fixed).
bool FindMpeg4Vol(std::span<const std::uint8_t> data, PictureInfo& out);
// Where each picture of MPEG-4 Visual data ends: after a VOP, the next start code
// (headers of the next picture or its VOP) begins the next one. The last end is the
// size of the data. Written over ends (its capacity kept).
void Mpeg4PictureEnds(std::span<const std::uint8_t> data, std::vector<std::size_t>& ends);
// True when the data holds an I-VOP.
bool Mpeg4HasIntraVop(std::span<const std::uint8_t> data);

}  // namespace zeb::camlink
