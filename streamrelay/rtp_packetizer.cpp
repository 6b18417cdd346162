#include "streamrelay/rtp_packetizer.h"

#include <algorithm>

namespace zeb::relay {

namespace {

using media::Codec;

void Put16(std::vector<std::uint8_t>& b, std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
}
void Put32(std::vector<std::uint8_t>& b, std::uint32_t v) {
    Put16(b, v >> 16);
    Put16(b, v & 0xffff);
}
void Append(std::vector<std::uint8_t>& b, Bytes d) {
    b.insert(b.end(), d.begin(), d.end());
}

}  // namespace

std::uint16_t PacketizedFrame::FirstSeq() const {
    const std::uint8_t* p = PacketData(0);
    return static_cast<std::uint16_t>(p[2] << 8 | p[3]);
}

void RtpPacketizer::Begin(PacketizedFrame& out, int payloadType, std::uint32_t rtpTime) {
    out.packets.push_back({static_cast<std::uint32_t>(out.bytes.size()), 0});
    out.bytes.push_back(0x80);
    out.bytes.push_back(static_cast<std::uint8_t>(payloadType));
    Put16(out.bytes, seq_++);
    Put32(out.bytes, rtpTime);
    Put32(out.bytes, ssrc_);
}

void RtpPacketizer::End(PacketizedFrame& out) {
    auto& p = out.packets.back();
    p.size = static_cast<std::uint32_t>(out.bytes.size() - p.offset);
}

void RtpPacketizer::Nal(PacketizedFrame& out, Bytes nal, bool h265, std::uint32_t rtpTime,
                        bool lastNal) {
    const std::size_t room = mtu_ - kRtpHeader;
    if (nal.size() <= room) {
        Begin(out, 96, rtpTime);
        Append(out.bytes, nal);
        End(out);
        if (lastNal) out.bytes[out.packets.back().offset + 1] |= 0x80;
        return;
    }
    // FU-A (one byte indicator, one byte header) or H.265 FU (two bytes header, one byte FU).
    const std::size_t nalHeader = h265 ? 2 : 1;
    const std::size_t fuHeader = h265 ? 3 : 2;
    const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
    Bytes rest = nal.subspan(nalHeader);
    bool first = true;
    while (!rest.empty()) {
        const std::size_t take = std::min(rest.size(), room - fuHeader);
        const bool last = take == rest.size();
        Begin(out, 96, rtpTime);
        if (h265) {
            out.bytes.push_back(static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)));
            out.bytes.push_back(nal[1]);
            out.bytes.push_back(
                static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        } else {
            out.bytes.push_back(static_cast<std::uint8_t>((nal[0] & 0xe0) | 28));
            out.bytes.push_back(
                static_cast<std::uint8_t>((first ? 0x80 : 0) | (last ? 0x40 : 0) | type));
        }
        Append(out.bytes, rest.subspan(0, take));
        End(out);
        if (last && lastNal) out.bytes[out.packets.back().offset + 1] |= 0x80;
        rest = rest.subspan(take);
        first = false;
    }
}

bool RtpPacketizer::Packetize(Codec codec, Bytes frame, std::uint32_t rtpTime, PacketizedFrame& out,
                              std::string& why) {
    out.bytes.clear();
    out.packets.clear();
    out.rtpTime = rtpTime;
    const std::uint16_t startSeq = seq_;
    out.bytes.reserve(frame.size() + (frame.size() / (mtu_ - 32) + 1) * 32);
    switch (codec) {
        case Codec::kH264:
        case Codec::kH265: {
            const bool h265 = codec == Codec::kH265;
            std::vector<Bytes> nals = SplitAnnexB(frame);
            // Access unit delimiters carry nothing a viewer needs.
            std::erase_if(nals, [h265](Bytes n) {
                return n.empty() || (h265 ? ((n[0] >> 1) & 0x3f) == 35 : (n[0] & 0x1f) == 9);
            });
            if (nals.empty() || (h265 && std::any_of(nals.begin(), nals.end(),
                                                     [](Bytes n) { return n.size() < 2; }))) {
                why = "the frame holds no NAL unit";
                return false;
            }
            for (std::size_t i = 0; i < nals.size(); ++i)
                Nal(out, nals[i], h265, rtpTime, i + 1 == nals.size());
            break;
        }
        case Codec::kMpeg4: {
            if (frame.empty()) {
                why = "empty frame";
                return false;
            }
            const std::size_t room = mtu_ - kRtpHeader;
            for (std::size_t pos = 0; pos < frame.size(); pos += room) {
                Begin(out, 96, rtpTime);
                Append(out.bytes, frame.subspan(pos, std::min(room, frame.size() - pos)));
                End(out);
            }
            out.bytes[out.packets.back().offset + 1] |= 0x80;
            break;
        }
        case Codec::kMjpeg: {
            JpegParts jpeg;
            if (!ParseJpeg(frame, jpeg, why)) return false;
            const bool restart = jpeg.restartInterval != 0;
            std::size_t offset = 0;
            while (offset < jpeg.scan.size()) {
                Begin(out, 26, rtpTime);
                const std::size_t headerStart = out.bytes.size();
                out.bytes.push_back(0);  // type-specific
                out.bytes.push_back(static_cast<std::uint8_t>(offset >> 16));
                Put16(out.bytes, static_cast<std::uint32_t>(offset & 0xffff));
                out.bytes.push_back(static_cast<std::uint8_t>(jpeg.type));
                out.bytes.push_back(255);  // Q: the tables travel in-band
                out.bytes.push_back(static_cast<std::uint8_t>(jpeg.width8));
                out.bytes.push_back(static_cast<std::uint8_t>(jpeg.height8));
                if (restart) {
                    // Intervals are not aligned on packets: F and L set, count 0x3FFF.
                    Put16(out.bytes, jpeg.restartInterval);
                    Put16(out.bytes, 0xffff);
                }
                if (offset == 0) {
                    out.bytes.push_back(0);  // MBZ
                    out.bytes.push_back(0);  // precision: 8-bit tables
                    Put16(out.bytes, static_cast<std::uint32_t>(jpeg.quantTables.size()));
                    Append(out.bytes, jpeg.quantTables);
                }
                const std::size_t used = kRtpHeader + (out.bytes.size() - headerStart);
                const std::size_t take = std::min(jpeg.scan.size() - offset, mtu_ - used);
                Append(out.bytes, jpeg.scan.subspan(offset, take));
                End(out);
                offset += take;
            }
            out.bytes[out.packets.back().offset + 1] |= 0x80;
            break;
        }
        default:
            why = "the codec cannot be relayed";
            seq_ = startSeq;
            return false;
    }
    return true;
}

std::vector<std::uint8_t> SenderReport(std::uint32_t ssrc, std::int64_t unixUs,
                                       std::uint32_t rtpTime, std::uint32_t packets,
                                       std::uint32_t octets) {
    std::vector<std::uint8_t> b;
    // SR: version 2, no report blocks, length 6 (32-bit words minus one).
    b.push_back(0x80);
    b.push_back(200);
    Put16(b, 6);
    Put32(b, ssrc);
    const std::uint64_t ntpSeconds = static_cast<std::uint64_t>(unixUs / 1000000) + 2208988800ull;
    const std::uint64_t fraction = (static_cast<std::uint64_t>(unixUs % 1000000) << 32) / 1000000;
    Put32(b, static_cast<std::uint32_t>(ntpSeconds));
    Put32(b, static_cast<std::uint32_t>(fraction));
    Put32(b, rtpTime);
    Put32(b, packets);
    Put32(b, octets);
    // SDES with one CNAME item, padded to a 32-bit boundary.
    static const char kCname[] = "zeb-nvr";
    const std::size_t itemBytes = 2 + sizeof kCname - 1;
    const std::size_t chunk = 4 + itemBytes + 1;  // SSRC, item, end of list
    const std::size_t padded = (chunk + 3) / 4 * 4;
    b.push_back(0x81);
    b.push_back(202);
    Put16(b, static_cast<std::uint32_t>(padded / 4));
    Put32(b, ssrc);
    b.push_back(1);
    b.push_back(static_cast<std::uint8_t>(sizeof kCname - 1));
    b.insert(b.end(), kCname, kCname + sizeof kCname - 1);
    for (std::size_t i = chunk - 1; i < padded; ++i) b.push_back(0);
    return b;
}

}  // namespace zeb::relay
