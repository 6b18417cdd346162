#include "recvault/bitstream.h"

#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#include <span>
#include <type_traits>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "contracts/fs_control.h"

namespace zeb::recvault {

// This scan runs over every byte the store writes. 64 bytes at a time: a block
// without two zero bytes in a row (most of them, in coded data) holds no start code;
// a block with a pair is looked at byte by byte.
std::size_t NextStartCode(const std::uint8_t* d, std::size_t size, std::size_t from) {
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128();
    const auto zeros = [&](std::size_t at) {
        return _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(d + at)), zero);
    };
    const auto pairs = [&](std::size_t at) { return _mm_and_si128(zeros(at), zeros(at + 1)); };
    for (; i + 66 <= size; i += 64) {
        const __m128i any = _mm_or_si128(_mm_or_si128(pairs(i), pairs(i + 16)),
                                         _mm_or_si128(pairs(i + 32), pairs(i + 48)));
        if (_mm_movemask_epi8(any) == 0) continue;
        for (std::size_t k = i; k < i + 64; ++k) {
            if (d[k] == 0 && d[k + 1] == 0 && d[k + 2] == 1) return k;
        }
    }
#endif
    for (; i + 2 < size; ++i) {
        if (d[i + 2] == 1 && d[i + 1] == 0 && d[i] == 0) return i;
    }
    return size;
}

namespace {

// Calls f(payload, end) for every NAL unit of an Annex-B stream (offsets into d); an f
// that returns bool ends the walk by returning false.
// Zeros in front of a start code are cut off the unit before it: all of them, or with
// oneZero only the one of a 4-byte start code (and none at the end of the stream).
template <typename F>
void ForEachNalAt(const std::uint8_t* d, std::size_t size, bool oneZero, F f) {
    std::size_t at = NextStartCode(d, size, 0);
    while (at < size) {
        std::size_t payload = at + 3;
        std::size_t next = NextStartCode(d, size, payload);
        std::size_t end = next;
        if (!oneZero) {
            while (end > payload && d[end - 1] == 0) --end;  // zero byte of a 4-byte start code
        } else if (next < size && end > payload && d[end - 1] == 0) {
            --end;
        }
        if (payload < end) {
            if constexpr (std::is_same_v<decltype(f(payload, end)), bool>) {
                if (!f(payload, end)) return;
            } else {
                f(payload, end);
            }
        }
        at = next;
    }
}

// Calls f(nal, length) for every NAL unit of an Annex-B stream (an f returning bool
// as above).
template <typename F>
void ForEachNal(const std::uint8_t* d, std::size_t size, F f) {
    ForEachNalAt(d, size, false, [&](std::size_t payload, std::size_t end) {
        return f(d + payload, end - payload);
    });
}

void PutBigEndian(std::uint8_t* p, std::size_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8) p[i] = static_cast<std::uint8_t>(v);
}

// The first NAL unit of each of the given types, in their order, with 4-byte start
// codes: H.264 SPS, PPS; H.265 VPS, SPS, PPS. False when one is missing.
template <std::size_t N>
bool ParameterSetHeader(const std::uint8_t* d, std::size_t size, bool h265, const int (&types)[N],
                        std::vector<std::uint8_t>* out) {
    static const std::uint8_t kStart[] = {0, 0, 0, 1};
    std::span<const std::uint8_t> sets[N];
    std::size_t found = 0;
    // The walk ends once each set is found: the slices behind them (most of a key
    // frame's bytes) cannot change the first of each.
    ForEachNal(d, size, [&](const std::uint8_t* nal, std::size_t len) {
        if (h265 && len < 2) return true;
        const int type = h265 ? (nal[0] >> 1) & 0x3F : nal[0] & 0x1F;
        for (std::size_t i = 0; i < N; ++i) {
            if (type == types[i] && sets[i].empty()) {
                sets[i] = {nal, len};
                ++found;
            }
        }
        return found < N;
    });
    std::size_t total = 0;
    for (const auto& set : sets) {
        if (set.empty()) return false;
        total += 4 + set.size();
    }
    out->resize(total);
    std::uint8_t* p = out->data();
    for (const auto& set : sets) {
        std::memcpy(p, kStart, 4);
        std::memcpy(p + 4, set.data(), set.size());
        p += 4 + set.size();
    }
    return true;
}

constexpr int kH264ParameterSets[] = {7, 8};
constexpr int kH265ParameterSets[] = {32, 33, 34};

// The configuration in front of the first VOP: visual object sequence, visual object,
// video object layer and user data, without the group of VOP header (B3), whose time
// code changes with every group and is no part of the configuration.
bool Mpeg4Header(const std::uint8_t* d, std::size_t size, std::vector<std::uint8_t>* out) {
    constexpr std::uint8_t kGroupOfVop = 0xB3;
    constexpr std::uint8_t kVop = 0xB6;
    bool haveVol = false;
    out->clear();
    for (std::size_t at = NextStartCode(d, size, 0); at + 3 < size;) {
        const std::uint8_t code = d[at + 3];
        if (code == kVop) return haveVol;
        const std::size_t next = NextStartCode(d, size, at + 3);
        if (code >= 0x20 && code <= 0x2F) haveVol = true;
        if (code != kGroupOfVop) out->insert(out->end(), d + at, d + next);
        at = next;
    }
    return false;
}

}  // namespace

bool ExtractCodecHeader(int codec, const std::uint8_t* data, std::size_t size,
                        std::vector<std::uint8_t>* header) {
    switch (codec) {
        case FS_CODEC_H264:
            return ParameterSetHeader(data, size, false, kH264ParameterSets, header);
        case FS_CODEC_H265:
            return ParameterSetHeader(data, size, true, kH265ParameterSets, header);
        case FS_CODEC_MPEG4:
            return Mpeg4Header(data, size, header);
        case FS_CODEC_MJPEG:
        case FS_CODEC_MJPEG2:
            header->clear();
            return true;
        default:
            return false;
    }
}

bool PictureSize(int codec, const std::uint8_t* data, std::size_t size, int* width, int* height) {
    if (codec == FS_CODEC_MJPEG || codec == FS_CODEC_MJPEG2) {
        // Walk the JPEG markers to the first start-of-frame.
        for (std::size_t at = 2; at + 9 < size;) {
            if (data[at] != 0xFF) return false;
            std::uint8_t marker = data[at + 1];
            std::size_t len = (static_cast<std::size_t>(data[at + 2]) << 8) | data[at + 3];
            if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 &&
                marker != 0xCC) {
                *height = (data[at + 5] << 8) | data[at + 6];
                *width = (data[at + 7] << 8) | data[at + 8];
                return *width > 0 && *height > 0;
            }
            at += 2 + len;
        }
        return false;
    }
    const AVCodecID id = codec == FS_CODEC_H264    ? AV_CODEC_ID_H264
                         : codec == FS_CODEC_H265  ? AV_CODEC_ID_HEVC
                         : codec == FS_CODEC_MPEG4 ? AV_CODEC_ID_MPEG4
                                                   : AV_CODEC_ID_NONE;
    AVCodecParserContext* parser = av_parser_init(id);
    AVCodecContext* ctx = avcodec_alloc_context3(nullptr);
    bool found = false;
    if (parser != nullptr && ctx != nullptr) {
        parser->flags |= PARSER_FLAG_COMPLETE_FRAMES;
        std::uint8_t* out = nullptr;
        int outSize = 0;
        av_parser_parse2(parser, ctx, &out, &outSize, data, static_cast<int>(size), AV_NOPTS_VALUE,
                         AV_NOPTS_VALUE, 0);
        *width = parser->width > 0 ? parser->width : ctx->width;
        *height = parser->height > 0 ? parser->height : ctx->height;
        found = *width > 0 && *height > 0;
    }
    avcodec_free_context(&ctx);
    if (parser != nullptr) av_parser_close(parser);
    return found;
}

bool AvcConfiguration(const std::vector<std::uint8_t>& annexB, std::vector<std::uint8_t>* avcC) {
    const std::uint8_t* sps = nullptr;
    const std::uint8_t* pps = nullptr;
    std::size_t spsLen = 0, ppsLen = 0;
    ForEachNal(annexB.data(), annexB.size(), [&](const std::uint8_t* nal, std::size_t len) {
        int type = nal[0] & 0x1F;
        if (type == 7 && sps == nullptr) sps = nal, spsLen = len;
        if (type == 8 && pps == nullptr) pps = nal, ppsLen = len;
    });
    if (sps == nullptr || pps == nullptr || spsLen < 4 || spsLen > 0xFFFF || ppsLen > 0xFFFF) {
        return false;
    }
    avcC->resize(11 + spsLen + ppsLen);
    std::uint8_t* p = avcC->data();
    p[0] = 1;       // configuration version
    p[1] = sps[1];  // profile, compatibility, level
    p[2] = sps[2];
    p[3] = sps[3];
    p[4] = 0xFF;  // 4-byte lengths
    p[5] = 0xE1;  // one SPS
    PutBigEndian(p + 6, spsLen, 2);
    std::memcpy(p + 8, sps, spsLen);
    p[8 + spsLen] = 1;  // one PPS
    PutBigEndian(p + 9 + spsLen, ppsLen, 2);
    std::memcpy(p + 11 + spsLen, pps, ppsLen);
    return true;
}

std::size_t AnnexBToLengthPrefixed(const std::uint8_t* data, std::size_t size,
                                   std::vector<std::uint8_t>* out) {
    const std::size_t room = size + size / 3 + 8;  // any number of 3-byte start codes
    if (out->size() < room) out->resize(room);
    std::size_t n = 0;
    ForEachNal(data, size, [&](const std::uint8_t* nal, std::size_t len) {
        if ((nal[0] & 0x1F) == 9) return;  // access unit delimiter: not stored in MP4
        PutBigEndian(out->data() + n, len, 4);
        std::memcpy(out->data() + n + 4, nal, len);
        n += 4 + len;
    });
    return n;
}

std::size_t LengthPrefixedInPlace(int codec, std::uint8_t* data, std::size_t size,
                                  std::vector<LengthPrefixedRun>* runs) {
    const bool h264 = codec == FS_CODEC_H264;
    std::size_t total = 0;
    std::size_t free = 0;  // bytes before this may be overwritten
    ForEachNalAt(data, size, !h264, [&](std::size_t payload, std::size_t end) {
        const std::size_t len = end - payload;
        if (h264 && (data[payload] & 0x1F) == 9) return;  // access unit delimiter
        total += 4 + len;
        if (payload - free < 4) {
            runs->push_back({payload, len, static_cast<std::uint32_t>(len)});
        } else {
            PutBigEndian(data + payload - 4, len, 4);
            if (!runs->empty() && runs->back().offset + runs->back().size == payload - 4) {
                runs->back().size += 4 + len;
            } else {
                runs->push_back({payload - 4, 4 + len, 0});
            }
        }
        free = end;
    });
    return total;
}

int SniffCodec(const std::uint8_t* d, std::size_t size) {
    if (size >= 2 && d[0] == 0xFF && d[1] == 0xD8) return FS_CODEC_MJPEG;
    std::size_t at = NextStartCode(d, size, 0);
    if (at + 3 >= size) return FS_CODEC_UNKNOWN;
    std::uint8_t code = d[at + 3];
    int nal = code & 0x1F;
    if ((code & 0x80) == 0 && (nal == 1 || nal == 5 || nal == 6 || nal == 7 || nal == 9)) {
        return FS_CODEC_H264;
    }
    // Visual object sequence, VOP, video object and video object layer start codes.
    if (code == 0xB0 || code == 0xB5 || code == 0xB6 || code <= 0x2F) return FS_CODEC_MPEG4;
    return FS_CODEC_UNKNOWN;
}

}  // namespace zeb::recvault
