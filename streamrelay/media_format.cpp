#include "streamrelay/media_format.h"

#include <openssl/evp.h>

#include <algorithm>

#include "streamrelay/rtsp_request.h"

namespace zeb::relay {

namespace {

using media::Codec;

bool StartCodeAt(Bytes d, std::size_t i, std::size_t& length) {
    if (i + 3 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) {
        length = 3;
        return true;
    }
    if (i + 4 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 0 && d[i + 3] == 1) {
        length = 4;
        return true;
    }
    return false;
}

// The first NAL unit of each wanted type, in the order of types.
std::vector<Bytes> FindNals(Bytes frame, bool h265, std::initializer_list<int> types) {
    std::vector<Bytes> found(types.size());
    for (Bytes nal : SplitAnnexB(frame)) {
        if (nal.empty()) continue;
        const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        std::size_t i = 0;
        for (int t : types) {
            if (t == type && found[i].empty()) found[i] = nal;
            ++i;
        }
    }
    return found;
}

bool H264Format(Bytes frame, MediaFormat& out, std::string& why) {
    const auto nals = FindNals(frame, false, {7, 8});
    if (nals[0].size() < 4 || nals[1].empty()) {
        why = "the H.264 key frame has no SPS and PPS";
        return false;
    }
    out.rtpmap = "H264/90000";
    out.fmtp = "packetization-mode=1;profile-level-id=" + Hex(nals[0].subspan(1, 3)) +
               ";sprop-parameter-sets=" + Base64(nals[0]) + "," + Base64(nals[1]);
    return true;
}

bool H265Format(Bytes frame, MediaFormat& out, std::string& why) {
    const auto nals = FindNals(frame, true, {32, 33, 34});
    if (nals[0].empty() || nals[1].empty() || nals[2].empty()) {
        why = "the H.265 key frame has no VPS, SPS and PPS";
        return false;
    }
    out.rtpmap = "H265/90000";
    out.fmtp = "sprop-vps=" + Base64(nals[0]) + ";sprop-sps=" + Base64(nals[1]) +
               ";sprop-pps=" + Base64(nals[2]);
    return true;
}

// MPEG-4 Part 2: the configuration is everything before the first VOP (00 00 01 B6).
bool Mpeg4Format(Bytes frame, MediaFormat& out, std::string& why) {
    std::size_t vop = frame.size();
    bool vol = false;
    int profileLevel = 1;
    for (std::size_t i = 0; i + 3 < frame.size(); ++i) {
        if (frame[i] != 0 || frame[i + 1] != 0 || frame[i + 2] != 1) continue;
        const std::uint8_t code = frame[i + 3];
        if (code == 0xb6) {
            vop = i;
            break;
        }
        if (code >= 0x20 && code <= 0x2f) vol = true;
        if (code == 0xb0 && i + 4 < frame.size()) profileLevel = frame[i + 4];
    }
    if (!vol || vop == frame.size()) {
        why = "the MPEG-4 key frame has no VOL header";
        return false;
    }
    out.rtpmap = "MP4V-ES/90000";
    out.fmtp = "profile-level-id=" + std::to_string(profileLevel) +
               ";config=" + Hex(frame.subspan(0, vop));
    return true;
}

std::uint16_t Be16(Bytes d, std::size_t i) {
    return static_cast<std::uint16_t>(d[i] << 8 | d[i + 1]);
}

}  // namespace

int PayloadType(Codec codec) {
    switch (codec) {
        case Codec::kH264:
        case Codec::kH265:
        case Codec::kMpeg4:
            return 96;
        case Codec::kMjpeg:
            return 26;
        default:
            return -1;
    }
}

std::vector<Bytes> SplitAnnexB(Bytes data) {
    std::vector<Bytes> nals;
    std::size_t i = 0, sc = 0;
    // Skip to the first start code.
    while (i < data.size() && !StartCodeAt(data, i, sc)) ++i;
    while (i < data.size()) {
        const std::size_t begin = i + sc;
        std::size_t j = begin;
        std::size_t next = 0;
        while (j < data.size() && !StartCodeAt(data, j, next)) ++j;
        std::size_t end = j;
        // A zero byte before a 3-byte start code belongs to the next code.
        while (end > begin && data[end - 1] == 0 && j < data.size()) --end;
        if (end > begin) nals.push_back(data.subspan(begin, end - begin));
        i = j;
        sc = next;
    }
    return nals;
}

namespace {

// The Huffman tables of the JPEG standard (Annex K.3) as a DHT segment holds them: class and
// id, 16 code counts, the values. RTP/JPEG receivers rebuild these; a JPEG with others cannot
// be carried.
constexpr std::uint8_t kDcLuma[] = {0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0,  0, 0,
                                    0,    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kDcChroma[] = {0x01, 0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                                      0,    0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
constexpr std::uint8_t kAcLuma[] = {
    0x10, 0,    2,    1,    3,    3,    2,    4,    3,    5,    5,    4,    4,    0,    0,
    1,    0x7d, 0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13,
    0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1,
    0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19,
    0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43,
    0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5a,
    0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79,
    0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97,
    0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4,
    0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca,
    0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6,
    0xe7, 0xe8, 0xe9, 0xea, 0xf1, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};
constexpr std::uint8_t kAcChroma[] = {
    0x11, 0,    2,    1,    2,    4,    4,    3,    4,    7,    5,    4,    4,    0,    1,
    2,    0x77, 0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41, 0x51,
    0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91, 0xa1, 0xb1, 0xc1, 0x09,
    0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1, 0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1,
    0x17, 0x18, 0x19, 0x1a, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a,
    0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59,
    0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78,
    0x79, 0x7a, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95,
    0x96, 0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2,
    0xb3, 0xb4, 0xb5, 0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8,
    0xc9, 0xca, 0xd2, 0xd3, 0xd4, 0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe2, 0xe3, 0xe4, 0xe5,
    0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

constexpr char kOwnHuffman[] =
    "the JPEG has Huffman tables of its own, which RTP/JPEG cannot carry";

// True when every table of a DHT segment is the standard one of its class and id.
bool StandardHuffmanTables(Bytes seg) {
    std::size_t k = 0;
    while (k < seg.size()) {
        if (k + 17 > seg.size()) return false;
        std::size_t count = 0;
        for (std::size_t b = 1; b <= 16; ++b) count += seg[k + b];
        const std::size_t size = 17 + count;
        if (k + size > seg.size()) return false;
        Bytes standard;
        switch (seg[k]) {
            case 0x00:
                standard = kDcLuma;
                break;
            case 0x01:
                standard = kDcChroma;
                break;
            case 0x10:
                standard = kAcLuma;
                break;
            case 0x11:
                standard = kAcChroma;
                break;
            default:
                return false;
        }
        if (size != standard.size() ||
            !std::equal(standard.begin(), standard.end(), seg.begin() + static_cast<long>(k)))
            return false;
        k += size;
    }
    return true;
}

}  // namespace

bool ParseJpeg(Bytes d, JpegParts& out, std::string& why) {
    out = JpegParts{};
    if (d.size() < 4 || d[0] != 0xff || d[1] != 0xd8) {
        why = "not a JPEG";
        return false;
    }
    std::vector<std::uint8_t> tables[4];
    bool frame = false;
    int lumaTable = 0, chromaTable = 1;
    std::size_t i = 2;
    while (i + 4 <= d.size()) {
        if (d[i] != 0xff) {
            why = "bad JPEG marker";
            return false;
        }
        const std::uint8_t marker = d[i + 1];
        if (marker == 0xff) {
            ++i;
            continue;
        }
        const std::size_t length = Be16(d, i + 2);
        if (length < 2 || i + 2 + length > d.size()) {
            why = "truncated JPEG segment";
            return false;
        }
        const Bytes seg = d.subspan(i + 4, length - 2);
        if (marker == 0xdb) {  // DQT
            std::size_t k = 0;
            while (k < seg.size()) {
                const int precision = seg[k] >> 4, id = seg[k] & 0x0f;
                if (precision != 0) {
                    why = "16-bit JPEG quantization tables are not carried";
                    return false;
                }
                if (id > 3 || k + 65 > seg.size()) {
                    why = "bad JPEG quantization table";
                    return false;
                }
                tables[id].assign(seg.begin() + static_cast<long>(k) + 1,
                                  seg.begin() + static_cast<long>(k) + 65);
                k += 65;
            }
        } else if (marker == 0xc0 || marker == 0xc1) {  // baseline / extended sequential
            if (seg.size() < 15 || seg[0] != 8 || seg[5] != 3) {
                why = "only 8-bit JPEGs of three components are carried";
                return false;
            }
            const int height = Be16(seg, 1), width = Be16(seg, 3);
            if (width <= 0 || height <= 0 || width > 2040 || height > 2040) {
                why = "the JPEG is larger than 2040 pixels";
                return false;
            }
            const int y = seg[7], cb = seg[10], cr = seg[13];
            if (cb != 0x11 || cr != 0x11 || (y != 0x21 && y != 0x22)) {
                why = "the JPEG sampling is neither 4:2:2 nor 4:2:0";
                return false;
            }
            // The payload has one table for luma and one for both chroma components.
            if (seg[8] > 3 || seg[11] > 3 || seg[11] != seg[14]) {
                why = "the JPEG chroma components use different quantization tables";
                return false;
            }
            lumaTable = seg[8];
            chromaTable = seg[11];
            out.type = y == 0x21 ? 0 : 1;
            out.width8 = (width + 7) / 8;
            out.height8 = (height + 7) / 8;
            frame = true;
        } else if (marker >= 0xc2 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 &&
                   marker != 0xcc) {
            why = "progressive or lossless JPEGs are not carried";
            return false;
        } else if (marker == 0xc4) {  // DHT
            if (!StandardHuffmanTables(seg)) {
                why = kOwnHuffman;
                return false;
            }
        } else if (marker == 0xdd) {  // DRI
            if (seg.size() < 2) {
                why = "bad JPEG restart interval";
                return false;
            }
            out.restartInterval = Be16(seg, 0);
        } else if (marker == 0xda) {  // SOS
            if (!frame || tables[lumaTable].empty() || tables[chromaTable].empty()) {
                why = "the JPEG has no frame header or tables before its scan";
                return false;
            }
            // The receiver decodes luma with tables 0 and chroma with tables 1.
            if (seg.size() < 7 || seg[0] != 3 || seg[2] != 0x00 || seg[4] != 0x11 ||
                seg[6] != 0x11) {
                why = kOwnHuffman;
                return false;
            }
            std::size_t end = d.size();
            if (end >= 2 && d[end - 2] == 0xff && d[end - 1] == 0xd9) end -= 2;
            const std::size_t scanStart = i + 2 + length;
            if (scanStart >= end) {
                why = "the JPEG has no scan data";
                return false;
            }
            out.scan = d.subspan(scanStart, end - scanStart);
            out.quantTables = tables[lumaTable];
            out.quantTables.insert(out.quantTables.end(), tables[chromaTable].begin(),
                                   tables[chromaTable].end());
            if (out.restartInterval != 0) out.type += 64;
            return true;
        }
        i += 2 + length;
    }
    why = "the JPEG has no scan";
    return false;
}

bool FormatFromKeyFrame(Codec codec, Bytes frame, MediaFormat& out, std::string& why) {
    MediaFormat f;
    f.codec = codec;
    f.payloadType = PayloadType(codec);
    bool ok = false;
    switch (codec) {
        case Codec::kH264:
            ok = H264Format(frame, f, why);
            break;
        case Codec::kH265:
            ok = H265Format(frame, f, why);
            break;
        case Codec::kMpeg4:
            ok = Mpeg4Format(frame, f, why);
            break;
        case Codec::kMjpeg: {
            JpegParts parts;
            ok = ParseJpeg(frame, parts, why);
            f.rtpmap = "JPEG/90000";
            break;
        }
        default:
            why = "the codec cannot be relayed";
            break;
    }
    if (ok) out = std::move(f);
    return ok;
}

std::string BuildSdp(const MediaFormat& format, const std::string& sessionId,
                     const std::string& serverAddress, const std::string& title) {
    const std::string pt = std::to_string(format.payloadType);
    std::string sdp = "v=0\r\no=- " + sessionId + " 1 IN IP4 " + serverAddress + "\r\ns=" + title +
                      "\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\na=range:npt=now-\r\n" +
                      "m=video 0 RTP/AVP " + pt + "\r\na=rtpmap:" + pt + " " + format.rtpmap +
                      "\r\n";
    if (!format.fmtp.empty()) sdp += "a=fmtp:" + pt + " " + format.fmtp + "\r\n";
    sdp += std::string("a=control:") + kTrackControl + "\r\n";
    return sdp;
}

std::string Base64(Bytes bytes) {
    std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                  static_cast<int>(bytes.size()));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string Hex(Bytes bytes) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (std::uint8_t b : bytes) {
        out += kDigits[b >> 4];
        out += kDigits[b & 15];
    }
    return out;
}

}  // namespace zeb::relay
