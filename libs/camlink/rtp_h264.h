// H.264 over RTP: packets (single NAL unit, STAP-A, FU-A) joined into whole
// access units in Annex B form, the parameter sets of the SDP, and what the
// sequence parameter set says about the picture.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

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
    std::span<const std::uint8_t> data;  // Annex B, 4-byte start codes
    bool key = false;                    // holds an IDR slice
    std::uint32_t timestamp = 0;
};

struct DepacketizerStats {
    std::uint64_t packets = 0;
    std::uint64_t lostPackets = 0;   // sequence-number gaps
    std::uint64_t droppedUnits = 0;  // broken, oversized, or waiting for a key frame
    std::uint64_t oversizedUnits = 0;
};

class H264Depacketizer {
  public:
    static constexpr std::size_t kMaxUnitBytes = 8 * 1024 * 1024;
    using Sink = std::function<void(const AccessUnit&)>;

    H264Depacketizer(int payloadType, Sink sink, std::size_t maxUnitBytes = kMaxUnitBytes);

    // One RTP packet of the stream. An access unit ends at the marker bit or at
    // a change of time stamp; a whole one goes to the sink. A unit with a lost
    // packet is dropped, and so is every unit after it up to the next key frame.
    void Push(std::span<const std::uint8_t> rtp);
    const DepacketizerStats& Stats() const { return stats_; }

  private:
    void Append(std::span<const std::uint8_t> nal, std::uint8_t header);
    void AppendRaw(std::span<const std::uint8_t> bytes);
    void Finish();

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
    bool inFragment_ = false;  // an FU-A has started and not ended
    bool waitKey_ = false;
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
};

// sprop-parameter-sets ("base64,base64") as Annex B; empty when unusable.
std::vector<std::uint8_t> SpropToAnnexB(std::string_view sprop);

struct H264Picture {
    int width = 0;
    int height = 0;
    int frameRate = 0;  // from the timing information, 0 when absent
};

// Reads an SPS NAL unit (with its header byte). False when it is malformed.
bool ParseH264Sps(std::span<const std::uint8_t> nal, H264Picture& out);
// The first SPS in an Annex B buffer, parsed.
bool FindH264Sps(std::span<const std::uint8_t> annexB, H264Picture& out);

}  // namespace zeb::camlink
