#include "camlink/rtp_video.h"

#include <cmath>
#include <string>

#include "camlink/rtsp_message.h"
#include "camlink/sdp.h"

namespace zeb::camlink {
namespace {

constexpr std::uint8_t kStartCode[] = {0, 0, 0, 1};
constexpr int kNalIdr = 5;
constexpr int kNalSps = 7;
constexpr int kStapA = 24;
constexpr int kFuA = 28;
constexpr int kH265Sps = 33;
constexpr int kH265Ap = 48;
constexpr int kH265Fu = 49;

// Intra random access point pictures: BLA, IDR, CRA (and the reserved 22, 23).
bool H265Irap(int type) {
    return type >= 16 && type <= 23;
}

// Reads bits of an RBSP; past the end it yields zeros and remembers it.
class BitReader {
  public:
    explicit BitReader(std::span<const std::uint8_t> data) : data_(data) {}
    std::uint32_t Bits(int n) {
        std::uint32_t value = 0;
        for (int i = 0; i < n; ++i) {
            value <<= 1;
            if (pos_ >= data_.size() * 8) {
                overrun_ = true;
                continue;
            }
            value |= (data_[pos_ / 8] >> (7 - pos_ % 8)) & 1u;
            ++pos_;
        }
        return value;
    }
    bool Bit() { return Bits(1) != 0; }
    std::uint32_t Ue() {
        int zeros = 0;
        while (!Bit()) {
            if (overrun_ || ++zeros > 31) {
                overrun_ = true;
                return 0;
            }
        }
        if (zeros == 0) return 0;
        return (1u << zeros) - 1 + Bits(zeros);
    }
    std::int32_t Se() {
        const std::uint32_t v = Ue();
        return (v & 1) != 0 ? static_cast<std::int32_t>((v + 1) / 2)
                            : -static_cast<std::int32_t>(v / 2);
    }
    bool ok() const { return !overrun_; }

  private:
    std::span<const std::uint8_t> data_;
    std::size_t pos_ = 0;
    bool overrun_ = false;
};

void SkipScalingList(BitReader& bits, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && bits.ok(); ++j) {
        if (next != 0) next = (last + bits.Se() + 256) % 256;
        if (next != 0) last = next;
    }
}

bool HighProfile(std::uint32_t profile) {
    switch (profile) {
        case 100:
        case 110:
        case 122:
        case 244:
        case 44:
        case 83:
        case 86:
        case 118:
        case 128:
        case 138:
        case 139:
        case 134:
        case 135:
            return true;
        default:
            return false;
    }
}

// The payload of a NAL unit without its emulation prevention bytes.
std::vector<std::uint8_t> Rbsp(std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> rbsp;
    rbsp.reserve(payload.size());
    int zeros = 0;
    for (const std::uint8_t byte : payload) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

// The first NAL unit of an Annex B buffer whose first byte matches, or empty.
template <typename Match>
std::span<const std::uint8_t> FindNal(std::span<const std::uint8_t> annexB, Match match) {
    for (std::size_t i = 0; i + 3 < annexB.size(); ++i) {
        if (annexB[i] != 0 || annexB[i + 1] != 0 || annexB[i + 2] != 1) continue;
        const std::size_t start = i + 3;
        if (!match(annexB[start])) continue;
        std::size_t end = start;
        while (end + 2 < annexB.size() && !(annexB[end] == 0 && annexB[end + 1] == 0 &&
                                            (annexB[end + 2] == 1 || annexB[end + 2] == 0)))
            ++end;
        if (end + 2 >= annexB.size()) end = annexB.size();
        return annexB.subspan(start, end - start);
    }
    return {};
}

// profile_tier_level() of an H.265 VPS or SPS, with its profile present.
void SkipProfileTierLevel(BitReader& bits, std::uint32_t maxSubLayersMinus1) {
    bits.Bits(32);  // general profile space, tier, profile idc, compatibility flags
    bits.Bits(32);  // general_progressive_source_flag .. general_inbld_flag
    bits.Bits(24);
    bits.Bits(8);  // general_level_idc
    bool profile[8] = {}, level[8] = {};
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        profile[i] = bits.Bit();
        level[i] = bits.Bit();
    }
    if (maxSubLayersMinus1 > 0)
        for (std::uint32_t i = maxSubLayersMinus1; i < 8; ++i) bits.Bits(2);
    for (std::uint32_t i = 0; i < maxSubLayersMinus1; ++i) {
        if (profile[i]) {
            bits.Bits(32);
            bits.Bits(32);
            bits.Bits(24);
        }
        if (level[i]) bits.Bits(8);
    }
}

}  // namespace

bool ParseRtp(std::span<const std::uint8_t> data, RtpPacket& out) {
    if (data.size() < 12 || (data[0] >> 6) != 2) return false;
    std::size_t header = 12 + 4u * (data[0] & 0x0F);
    if (data.size() < header) return false;
    if ((data[0] & 0x10) != 0) {  // header extension
        if (data.size() < header + 4) return false;
        header += 4 + 4u * ((data[header + 2] << 8) | data[header + 3]);
        if (data.size() < header) return false;
    }
    std::size_t end = data.size();
    if ((data[0] & 0x20) != 0) {  // padding
        const std::size_t padding = data.back();
        if (padding == 0 || padding > end - header) return false;
        end -= padding;
    }
    out.marker = (data[1] & 0x80) != 0;
    out.payloadType = data[1] & 0x7F;
    out.sequence = static_cast<std::uint16_t>((data[2] << 8) | data[3]);
    out.timestamp = (std::uint32_t{data[4]} << 24) | (std::uint32_t{data[5]} << 16) |
                    (std::uint32_t{data[6]} << 8) | data[7];
    out.payload = data.subspan(header, end - header);
    return true;
}

RtpDepacketizer::RtpDepacketizer(VideoCodec codec, int payloadType, Sink sink,
                                 std::size_t maxUnitBytes)
    : codec_(codec), payloadType_(payloadType), sink_(std::move(sink)), maxUnit_(maxUnitBytes) {}

void RtpDepacketizer::AppendRaw(std::span<const std::uint8_t> bytes) {
    if (oversized_) return;
    if (unit_.size() + bytes.size() > maxUnit_) {
        oversized_ = true;
        return;
    }
    unit_.insert(unit_.end(), bytes.begin(), bytes.end());
}

// A NAL unit whose header (one byte, H.265 two) is followed by body.
void RtpDepacketizer::Append(std::span<const std::uint8_t> body,
                             std::span<const std::uint8_t> header) {
    AppendRaw(kStartCode);
    AppendRaw(header);
    AppendRaw(body);
    if (codec_ == VideoCodec::kH265 ? H265Irap(H265NalType(header[0]))
                                    : (header[0] & 0x1F) == kNalIdr)
        key_ = true;
}

// A single NAL unit packet: the unit itself, its header headerBytes long.
void RtpDepacketizer::PushSingle(std::span<const std::uint8_t> payload, std::size_t headerBytes) {
    if (inFragment_) broken_ = true;
    Append(payload.subspan(headerBytes), payload.first(headerBytes));
}

void RtpDepacketizer::PushAggregate(std::span<const std::uint8_t> units) {
    const std::size_t headerBytes = codec_ == VideoCodec::kH265 ? 2 : 1;
    for (std::size_t at = 0; at < units.size();) {
        if (units.size() - at < 2 + headerBytes) {
            broken_ = true;
            break;
        }
        const std::size_t size = (std::size_t{units[at]} << 8) | units[at + 1];
        at += 2;
        if (size < headerBytes || size > units.size() - at) {
            broken_ = true;
            break;
        }
        const auto nal = units.subspan(at, size);
        Append(nal.subspan(headerBytes), nal.first(headerBytes));
        at += size;
    }
}

void RtpDepacketizer::Deliver(std::span<const std::uint8_t> data, bool key, std::uint32_t timestamp,
                              std::vector<std::uint8_t>* buffer) {
    if (waitKey_ && !key) {
        ++stats_.droppedUnits;
        return;
    }
    waitKey_ = false;
    sink_(AccessUnit{data, key, timestamp, buffer});
}

// MPEG-4: one packet may carry several VOPs (the payloader packs small ones). Each
// goes on as a unit of its own, with the headers in front of it; the ones after the
// first are a frame time apart.
void RtpDepacketizer::DeliverMpeg4() {
    const std::span<const std::uint8_t> unit = unit_;
    std::size_t from = 0;
    std::uint32_t timestamp = unitTimestamp_;
    Mpeg4PictureEnds(unit, pictureEnds_);
    for (const std::size_t end : pictureEnds_) {
        const auto picture = unit.subspan(from, end - from);
        Deliver(picture, Mpeg4HasIntraVop(picture), timestamp);
        timestamp += frameTicks_;
        from = end;
    }
}

void RtpDepacketizer::Finish() {
    if (inFragment_) broken_ = true;  // its end went missing
    if (!unit_.empty() || broken_) {
        if (oversized_) ++stats_.oversizedUnits;
        if (broken_ || oversized_) {
            waitKey_ = true;
            ++stats_.droppedUnits;
        } else if (codec_ == VideoCodec::kMpeg4) {
            DeliverMpeg4();
        } else {
            Deliver(unit_, key_, unitTimestamp_, &unit_);
        }
    }
    unit_.clear();
    started_ = key_ = broken_ = oversized_ = inFragment_ = false;
}

void RtpDepacketizer::PushH264(std::span<const std::uint8_t> payload) {
    const int type = payload[0] & 0x1F;
    if (type >= 1 && type <= 23) {
        PushSingle(payload, 1);
    } else if (type == kStapA) {
        PushAggregate(payload.subspan(1));
    } else if (type == kFuA) {
        if (payload.size() < 3) {
            broken_ = true;
        } else {
            const auto header =
                static_cast<std::uint8_t>((payload[0] & 0xE0) | (payload[1] & 0x1F));
            PushFragment(payload[1], payload.subspan(2), {&header, 1});
        }
    } else if (type != 0 && type < 30) {
        broken_ = true;  // STAP-B, MTAP, FU-B: not used by cameras we meet
    }
}

void RtpDepacketizer::PushH265(std::span<const std::uint8_t> payload) {
    if (payload.size() < 3) {
        broken_ = true;
        return;
    }
    const int type = H265NalType(payload[0]);
    if (type < kH265Ap) {
        PushSingle(payload, 2);
    } else if (type == kH265Ap) {
        PushAggregate(payload.subspan(2));
    } else if (type == kH265Fu) {
        if (payload.size() < 4) {
            broken_ = true;
        } else {
            // The unit's header: the FU's, with the type of the FU header.
            const std::uint8_t header[2] = {
                static_cast<std::uint8_t>((payload[0] & 0x81) | ((payload[2] & 0x3F) << 1)),
                payload[1]};
            PushFragment(payload[2], payload.subspan(3), header);
        }
    } else {
        broken_ = true;  // PACI and reserved types
    }
}

// One fragment: fu carries the start and end bits, body the bytes of the unit.
void RtpDepacketizer::PushFragment(std::uint8_t fu, std::span<const std::uint8_t> body,
                                   std::span<const std::uint8_t> header) {
    const bool start = (fu & 0x80) != 0;
    const bool end = (fu & 0x40) != 0;
    if (start) {
        if (inFragment_) broken_ = true;
        Append(body, header);
        inFragment_ = true;
    } else if (!inFragment_) {
        broken_ = true;  // the start went missing
    } else {
        AppendRaw(body);
    }
    if (end) inFragment_ = false;
}

void RtpDepacketizer::Push(std::span<const std::uint8_t> rtp) {
    RtpPacket packet;
    if (!ParseRtp(rtp, packet) || packet.payloadType != payloadType_) return;
    ++stats_.packets;
    bool lost = false;
    if (haveSequence_) {
        const auto step = static_cast<std::uint16_t>(packet.sequence - lastSequence_);
        if (step == 0 || step >= 0x8000) return;  // a duplicate or a late one
        if (step > 1) {
            stats_.lostPackets += step - 1u;
            lost = true;
        }
    }
    haveSequence_ = true;
    lastSequence_ = packet.sequence;
    if (started_ && packet.timestamp != unitTimestamp_) {
        broken_ = broken_ || lost;  // its tail may be what went missing
        Finish();
    }
    started_ = true;
    unitTimestamp_ = packet.timestamp;
    broken_ = broken_ || lost;

    if (packet.payload.empty()) {
        broken_ = true;
    } else if (codec_ == VideoCodec::kMpeg4) {
        AppendRaw(packet.payload);  // the stream itself, cut anywhere
    } else if (codec_ == VideoCodec::kH265) {
        PushH265(packet.payload);
    } else {
        PushH264(packet.payload);
    }
    if (packet.marker) Finish();
}

std::vector<std::uint8_t> SpropToAnnexB(std::string_view sprop) {
    std::vector<std::uint8_t> out, nal;
    while (!sprop.empty()) {
        const auto comma = sprop.find(',');
        const std::string_view item = sprop.substr(0, comma);
        sprop.remove_prefix(comma == std::string_view::npos ? sprop.size() : comma + 1);
        if (item.empty()) continue;
        if (!FromBase64(item, nal) || nal.empty()) return {};
        out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

namespace {

// hrd_parameters() of an H.264 VUI.
void SkipH264Hrd(BitReader& bits) {
    const std::uint32_t count = bits.Ue() + 1;
    bits.Bits(8);  // bit_rate_scale, cpb_size_scale
    for (std::uint32_t i = 0; i < count && i < 32 && bits.ok(); ++i) {
        bits.Ue();
        bits.Ue();
        bits.Bit();
    }
    bits.Bits(20);  // the four delay and offset lengths
}

// The reorder depth an H.264 SPS implies when its VUI does not say: none for the
// profiles without B-slices, else two (a B-pyramid).
int DefaultH264Reorder(std::uint32_t profile, std::uint32_t constraints) {
    const bool intraOnly = (constraints & 0x10) != 0 && HighProfile(profile);
    return profile == 66 || intraOnly ? 0 : 2;
}

}  // namespace

bool ParseH264Sps(std::span<const std::uint8_t> nal, PictureInfo& out) {
    if (nal.size() < 4 || (nal[0] & 0x1F) != kNalSps) return false;
    const std::vector<std::uint8_t> rbsp = Rbsp(nal.subspan(1));
    BitReader bits(rbsp);
    const std::uint32_t profile = bits.Bits(8);
    const std::uint32_t constraints = bits.Bits(8);
    bits.Bits(8);  // level
    bits.Ue();     // seq_parameter_set_id
    std::uint32_t chroma = 1;
    bool separateColour = false;
    if (HighProfile(profile)) {
        chroma = bits.Ue();
        if (chroma > 3) return false;
        if (chroma == 3) separateColour = bits.Bit();
        bits.Ue();  // bit depths
        bits.Ue();
        bits.Bit();
        if (bits.Bit()) {  // scaling matrices
            for (int i = 0; i < (chroma != 3 ? 8 : 12); ++i)
                if (bits.Bit()) SkipScalingList(bits, i < 6 ? 16 : 64);
        }
    }
    bits.Ue();  // log2_max_frame_num
    const std::uint32_t pocType = bits.Ue();
    if (pocType == 0) {
        bits.Ue();
    } else if (pocType == 1) {
        bits.Bit();
        bits.Se();
        bits.Se();
        const std::uint32_t cycle = bits.Ue();
        if (cycle > 255) return false;
        for (std::uint32_t i = 0; i < cycle; ++i) bits.Se();
    } else if (pocType != 2) {
        return false;
    }
    bits.Ue();  // max_num_ref_frames
    bits.Bit();
    const std::uint32_t widthMbs = bits.Ue() + 1;
    const std::uint32_t heightUnits = bits.Ue() + 1;
    const bool frameMbsOnly = bits.Bit();
    if (!frameMbsOnly) bits.Bit();
    bits.Bit();  // direct_8x8_inference
    std::uint32_t crop[4] = {0, 0, 0, 0};
    if (bits.Bit())
        for (auto& c : crop) c = bits.Ue();
    if (!bits.ok() || widthMbs > 1024 || heightUnits > 1024) return false;
    const std::uint32_t arrayType = separateColour ? 0 : chroma;
    const std::uint32_t cropX = arrayType == 0 ? 1 : (arrayType == 3 ? 1 : 2);
    const std::uint32_t cropY = (arrayType == 1 ? 2 : 1) * (frameMbsOnly ? 1 : 2);
    const long width =
        static_cast<long>(widthMbs * 16) - static_cast<long>(cropX * (crop[0] + crop[1]));
    const long height = static_cast<long>((frameMbsOnly ? 1 : 2) * heightUnits * 16) -
                        static_cast<long>(cropY * (crop[2] + crop[3]));
    if (width <= 0 || height <= 0) return false;
    out = PictureInfo{static_cast<int>(width), static_cast<int>(height), 0,
                      DefaultH264Reorder(profile, constraints)};
    if (!bits.Bit()) return true;                          // no VUI
    if (bits.Bit() && bits.Bits(8) == 255) bits.Bits(32);  // aspect ratio
    if (bits.Bit()) bits.Bit();                            // overscan
    if (bits.Bit()) {                                      // video signal type
        bits.Bits(4);
        if (bits.Bit()) bits.Bits(24);
    }
    if (bits.Bit()) {  // chroma location
        bits.Ue();
        bits.Ue();
    }
    if (bits.Bit()) {  // timing
        const std::uint32_t units = bits.Bits(32);
        const std::uint32_t scale = bits.Bits(32);
        if (bits.ok() && units > 0) {
            const double fps = static_cast<double>(scale) / (2.0 * units);
            if (fps >= 1 && fps <= 1000) out.frameRate = static_cast<int>(std::lround(fps));
        }
        bits.Bit();  // fixed_frame_rate_flag
    }
    const bool nalHrd = bits.Bit();
    if (nalHrd) SkipH264Hrd(bits);
    const bool vclHrd = bits.Bit();
    if (vclHrd) SkipH264Hrd(bits);
    if (nalHrd || vclHrd) bits.Bit();            // low_delay_hrd_flag
    bits.Bit();                                  // pic_struct_present_flag
    if (!bits.Bit() || !bits.ok()) return true;  // no bitstream restriction
    bits.Bit();                                  // motion_vectors_over_pic_boundaries_flag
    for (int i = 0; i < 4; ++i) bits.Ue();       // bytes, bits, horizontal and vertical mv length
    const std::uint32_t reorder = bits.Ue();
    if (bits.ok() && reorder <= 16) out.reorderFrames = static_cast<int>(reorder);
    return true;
}

bool FindH264Sps(std::span<const std::uint8_t> annexB, PictureInfo& out) {
    const auto nal = FindNal(annexB, [](std::uint8_t b) { return (b & 0x1F) == kNalSps; });
    return !nal.empty() && ParseH264Sps(nal, out);
}

bool ParseH265Sps(std::span<const std::uint8_t> nal, PictureInfo& out) {
    if (nal.size() < 4 || H265NalType(nal[0]) != kH265Sps) return false;
    const std::vector<std::uint8_t> rbsp = Rbsp(nal.subspan(2));
    BitReader bits(rbsp);
    bits.Bits(4);  // sps_video_parameter_set_id
    const std::uint32_t maxSubLayersMinus1 = bits.Bits(3);
    bits.Bit();  // sps_temporal_id_nesting_flag
    if (maxSubLayersMinus1 > 6) return false;
    SkipProfileTierLevel(bits, maxSubLayersMinus1);
    bits.Ue();  // sps_seq_parameter_set_id
    const std::uint32_t chroma = bits.Ue();
    if (chroma > 3) return false;
    const bool separateColour = chroma == 3 && bits.Bit();
    const std::uint32_t lumaWidth = bits.Ue();
    const std::uint32_t lumaHeight = bits.Ue();
    std::uint32_t window[4] = {0, 0, 0, 0};  // left, right, top, bottom
    if (bits.Bit())
        for (auto& w : window) w = bits.Ue();
    if (!bits.ok() || lumaWidth == 0 || lumaHeight == 0 || lumaWidth > 16888 || lumaHeight > 16888)
        return false;
    const std::uint32_t arrayType = separateColour ? 0 : chroma;
    const long subWidth = arrayType == 1 || arrayType == 2 ? 2 : 1;
    const long subHeight = arrayType == 1 ? 2 : 1;
    const long width = static_cast<long>(lumaWidth) -
                       subWidth * (static_cast<long>(window[0]) + static_cast<long>(window[1]));
    const long height = static_cast<long>(lumaHeight) -
                        subHeight * (static_cast<long>(window[2]) + static_cast<long>(window[3]));
    if (width <= 0 || height <= 0) return false;
    out = PictureInfo{static_cast<int>(width), static_cast<int>(height), 0, 0};
    bits.Ue();  // bit depths
    bits.Ue();
    bits.Ue();  // log2_max_pic_order_cnt_lsb_minus4
    const bool perLayer = bits.Bit();
    std::uint32_t reorder = 0;
    for (std::uint32_t i = perLayer ? 0 : maxSubLayersMinus1; i <= maxSubLayersMinus1; ++i) {
        bits.Ue();  // sps_max_dec_pic_buffering_minus1
        reorder = bits.Ue();
        bits.Ue();  // sps_max_latency_increase_plus1
    }
    // The highest sub-layer's: what the whole stream needs.
    if (bits.ok() && reorder <= 16) out.reorderFrames = static_cast<int>(reorder);
    return true;
}

bool FindH265Sps(std::span<const std::uint8_t> annexB, PictureInfo& out) {
    const auto nal = FindNal(annexB, [](std::uint8_t b) { return H265NalType(b) == kH265Sps; });
    return !nal.empty() && ParseH265Sps(nal, out);
}

std::vector<std::uint8_t> H265SpropToAnnexB(std::string_view fmtp) {
    std::vector<std::uint8_t> out;
    for (const char* name : {"sprop-vps", "sprop-sps", "sprop-pps"}) {
        const std::string value = FmtpParam(fmtp, name);
        const std::vector<std::uint8_t> sets = SpropToAnnexB(value);
        if (sets.empty()) return {};
        out.insert(out.end(), sets.begin(), sets.end());
    }
    return out;
}

std::vector<std::uint8_t> HexConfig(std::string_view hex) {
    std::vector<std::uint8_t> out;
    if (hex.size() % 2 != 0 || hex.size() > 2 * 4096) return out;
    const auto digit = [](char c) {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        const int hi = digit(hex[i]), lo = digit(hex[i + 1]);
        if (hi < 0 || lo < 0) return {};
        out.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
    }
    return out;
}

namespace {

// Offset of the byte after the next 00 00 01 whose code matches, or npos.
template <typename Match>
std::size_t FindStartCode(std::span<const std::uint8_t> data, Match match) {
    for (std::size_t i = 0; i + 3 < data.size(); ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1 && match(data[i + 3]))
            return i + 3;
    return std::string_view::npos;
}

int BitsFor(std::uint32_t values) {
    int bits = 1;
    while (bits < 16 && (1u << bits) < values) ++bits;
    return bits;
}

}  // namespace

bool FindMpeg4Vol(std::span<const std::uint8_t> data, PictureInfo& out) {
    const std::size_t at =
        FindStartCode(data, [](std::uint8_t c) { return c >= 0x20 && c <= 0x2F; });
    if (at == std::string_view::npos) return false;
    BitReader bits(data.subspan(at + 1));
    bits.Bit();    // random_accessible_vol
    bits.Bits(8);  // video_object_type_indication
    std::uint32_t verid = 1;
    if (bits.Bit()) {
        verid = bits.Bits(4);
        bits.Bits(3);
    }
    if (bits.Bits(4) == 15) bits.Bits(16);  // extended pixel aspect ratio
    if (bits.Bit()) {                       // vol_control_parameters
        bits.Bits(3);                       // chroma_format, low_delay
        if (bits.Bit()) bits.Bits(79);      // vbv_parameters with their markers
    }
    const std::uint32_t shape = bits.Bits(2);
    if (shape == 3 && verid != 1) bits.Bits(4);
    bits.Bit();
    const std::uint32_t resolution = bits.Bits(16);
    bits.Bit();
    std::uint32_t increment = 0;
    if (bits.Bit()) increment = bits.Bits(BitsFor(resolution));
    if (shape != 0 || resolution == 0) return false;  // only rectangular pictures
    bits.Bit();
    const auto width = static_cast<int>(bits.Bits(13));
    bits.Bit();
    const auto height = static_cast<int>(bits.Bits(13));
    if (!bits.ok() || width <= 0 || height <= 0) return false;
    out = PictureInfo{width, height, 0};
    if (increment > 0) {
        const double fps = static_cast<double>(resolution) / increment;
        if (fps >= 1 && fps <= 1000) out.frameRate = static_cast<int>(std::lround(fps));
    }
    return true;
}

void Mpeg4PictureEnds(std::span<const std::uint8_t> data, std::vector<std::size_t>& ends) {
    constexpr std::uint8_t kVop = 0xB6;
    constexpr std::uint8_t kSequenceEnd = 0xB1;
    ends.clear();
    bool inVop = false;
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const std::uint8_t code = data[i + 3];
        // A VOP's data runs to the next start code: any but the sequence end starts
        // the next picture (its headers or its VOP).
        if (inVop && code != kSequenceEnd) ends.push_back(i);
        if (code == kVop) {
            inVop = true;
        } else if (code != kSequenceEnd) {
            inVop = false;
        }
        i += 2;
    }
    ends.push_back(data.size());
}

bool Mpeg4HasIntraVop(std::span<const std::uint8_t> data) {
    const std::size_t at = FindStartCode(data, [](std::uint8_t c) { return c == 0xB6; });
    return at != std::string_view::npos && at + 1 < data.size() && (data[at + 1] >> 6) == 0;
}

}  // namespace zeb::camlink
