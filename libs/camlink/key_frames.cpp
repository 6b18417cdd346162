#include "camlink/key_frames.h"

namespace zeb::camlink {
namespace {

// Offset of the first byte after the next 00 00 01 at or after from, or size.
std::size_t NextUnit(std::span<const std::uint8_t> data, std::size_t from) {
    for (std::size_t i = from; i + 2 < data.size(); ++i) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) return i + 3;
    }
    return data.size();
}

constexpr int kH264Sps = 7;
constexpr int kH264Pps = 8;
constexpr int kH264Slice = 1;
constexpr int kH264Idr = 5;

constexpr int kH265Vps = 32;
constexpr int kH265Sps = 33;
constexpr int kH265Pps = 34;
constexpr int kH265Aud = 35;

struct ParameterScan {
    bool complete = false;     // every parameter set the codec needs is there
    std::size_t paramEnd = 0;  // where the parameter sets in front of the slices end
};

// Looks at the units in front of the first slice (H.264 or H.265).
ParameterScan ScanParameterSets(std::span<const std::uint8_t> data, bool h265) {
    ParameterScan scan;
    bool vps = !h265, sps = false, pps = false;
    for (std::size_t at = NextUnit(data, 0); at < data.size(); at = NextUnit(data, at)) {
        const int type = h265 ? H265NalType(data[at]) : data[at] & 0x1F;
        if (h265 ? type < kH265Vps : type == kH264Slice || type == kH264Idr) {
            // Back up over the start code (and a leading zero byte of a 4-byte one).
            std::size_t start = at - 3;
            if (start > 0 && data[start - 1] == 0) --start;
            scan.paramEnd = start;
            break;
        }
        vps |= h265 && type == kH265Vps;
        sps |= type == (h265 ? kH265Sps : kH264Sps);
        pps |= type == (h265 ? kH265Pps : kH264Pps);
    }
    scan.complete = vps && sps && pps;
    return scan;
}

// MPEG-4 Visual: a visual object sequence (B0) or video object layer (20..2F) header.
bool HasMpeg4Config(std::span<const std::uint8_t> data) {
    for (std::size_t at = NextUnit(data, 0); at < data.size(); at = NextUnit(data, at)) {
        const std::uint8_t code = data[at];
        if (code == 0xB0 || (code >= 0x20 && code <= 0x2F)) return true;
        if (code == 0xB6) return false;  // first picture: nothing in front of it
    }
    return false;
}

}  // namespace

bool H264StartsPicture(std::span<const std::uint8_t> packet) {
    constexpr int kAccessUnitDelimiter = 9;
    constexpr int kPartitionA = 2;
    for (std::size_t at = NextUnit(packet, 0); at + 1 < packet.size(); at = NextUnit(packet, at)) {
        const int type = packet[at] & 0x1F;
        if (type == kAccessUnitDelimiter) return true;
        // Parameter sets may be repeated in front of every slice: look at the slice.
        if (type == kH264Slice || type == kH264Idr || type == kPartitionA)
            return (packet[at + 1] & 0x80) != 0;   // first_mb_in_slice is 0
        if (type == 3 || type == 4) return false;  // partitions B and C
    }
    return true;
}

bool H265StartsPicture(std::span<const std::uint8_t> packet) {
    for (std::size_t at = NextUnit(packet, 0); at + 2 < packet.size(); at = NextUnit(packet, at)) {
        const int type = H265NalType(packet[at]);
        if (type == kH265Aud) return true;
        if (type < kH265Vps) return (packet[at + 2] & 0x80) != 0;  // first_slice_segment_in_pic
    }
    return true;
}

void KeyFramePrefixer::Reset(VideoCodec codec, const std::uint8_t* extradata, std::size_t size) {
    codec_ = codec;
    config_.clear();
    buffer_.clear();
    if (extradata == nullptr || size < 4) return;
    const std::span<const std::uint8_t> extra(extradata, size);
    if (NextUnit(extra, 0) > 4) return;  // not Annex B (avcC): nothing usable to prepend
    config_.assign(extra.begin(), extra.end());
}

std::span<const std::uint8_t> KeyFramePrefixer::Prepare(std::span<const std::uint8_t> packet,
                                                        bool key) {
    if (!key) return packet;
    bool complete = true;
    if (codec_ == VideoCodec::kH264 || codec_ == VideoCodec::kH265) {
        const ParameterScan scan = ScanParameterSets(packet, codec_ == VideoCodec::kH265);
        complete = scan.complete;
        // In-band parameter sets replace the SDP's: the camera may have changed them.
        if (complete && scan.paramEnd > 0)
            config_.assign(packet.begin(),
                           packet.begin() + static_cast<std::ptrdiff_t>(scan.paramEnd));
    } else if (codec_ == VideoCodec::kMpeg4) {
        complete = HasMpeg4Config(packet);
    }
    if (complete || config_.empty()) return packet;
    buffer_.clear();
    buffer_.insert(buffer_.end(), config_.begin(), config_.end());
    buffer_.insert(buffer_.end(), packet.begin(), packet.end());
    return buffer_;
}

}  // namespace zeb::camlink
