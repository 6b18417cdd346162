// A frame cut into RTP packets once per channel: H.264 (single NAL unit / FU-A), H.265
// (single / FU), MPEG-4 Part 2 (fragments of the frame) and JPEG (RTP/JPEG header, the
// quantization tables in the first packet). Every viewer of the channel gets the same
// packets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "media/frame.h"
#include "streamrelay/media_format.h"

namespace zeb::relay {

inline constexpr std::size_t kRtpMtu = 1400;  // RTP header and payload
inline constexpr std::size_t kRtpHeader = 12;

// The packets of one frame in one buffer.
struct PacketizedFrame {
    struct Packet {
        std::uint32_t offset = 0;
        std::uint32_t size = 0;
    };
    std::vector<std::uint8_t> bytes;
    std::vector<Packet> packets;
    bool key = false;
    std::uint32_t rtpTime = 0;
    std::int64_t wallUs = 0;  // when it was packetized (the clock of the relay)

    const std::uint8_t* PacketData(std::size_t i) const { return bytes.data() + packets[i].offset; }
    std::uint16_t FirstSeq() const;
};

class RtpPacketizer {
  public:
    RtpPacketizer(std::uint32_t ssrc, std::uint16_t firstSeq, std::size_t mtu = kRtpMtu)
        : ssrc_(ssrc), seq_(firstSeq), mtu_(mtu) {}

    // The packets of one frame (marker bit on the last); false with why when the codec
    // cannot be carried or the frame is unusable (nothing is sent and the sequence number
    // does not move).
    bool Packetize(media::Codec codec, Bytes frame, std::uint32_t rtpTime, PacketizedFrame& out,
                   std::string& why);

    std::uint32_t ssrc() const { return ssrc_; }
    std::uint16_t nextSeq() const { return seq_; }

  private:
    // Starts a packet: its RTP header; the payload follows.
    void Begin(PacketizedFrame& out, int payloadType, std::uint32_t rtpTime);
    void End(PacketizedFrame& out);
    void Nal(PacketizedFrame& out, Bytes nal, bool h265, std::uint32_t rtpTime, bool lastNal);

    std::uint32_t ssrc_;
    std::uint16_t seq_;
    std::size_t mtu_;
};

// RTCP sender report with an SDES CNAME item, as one compound packet.
std::vector<std::uint8_t> SenderReport(std::uint32_t ssrc, std::int64_t unixUs,
                                       std::uint32_t rtpTime, std::uint32_t packets,
                                       std::uint32_t octets);

}  // namespace zeb::relay
