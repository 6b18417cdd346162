#include "recvault/bitstream.h"

#include <cstring>

#include "recording/fs_control.h"

namespace zeb::recvault {
namespace {

// Offset of the next 00 00 01 at or after `from`, or size.
std::size_t NextStartCode(const std::uint8_t* d, std::size_t size, std::size_t from) {
    for (std::size_t i = from; i + 3 <= size; ++i) {
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
    }
    return size;
}

bool H264Header(const std::uint8_t* d, std::size_t size, std::vector<std::uint8_t>* out) {
    static const std::uint8_t kStart[] = {0, 0, 0, 1};
    std::vector<std::uint8_t> sps, pps;
    std::size_t at = NextStartCode(d, size, 0);
    while (at < size) {
        std::size_t payload = at + 3;
        std::size_t next = NextStartCode(d, size, payload);
        std::size_t end = next;
        while (end > payload && d[end - 1] == 0) --end;  // zero byte of a 4-byte start code
        if (payload < end) {
            int type = d[payload] & 0x1F;
            std::vector<std::uint8_t>* target = type == 7 ? &sps : type == 8 ? &pps : nullptr;
            if (target != nullptr && target->empty()) target->assign(d + payload, d + end);
        }
        at = next;
    }
    if (sps.empty() || pps.empty()) return false;
    out->resize(8 + sps.size() + pps.size());
    std::uint8_t* p = out->data();
    std::memcpy(p, kStart, 4);
    std::memcpy(p + 4, sps.data(), sps.size());
    std::memcpy(p + 4 + sps.size(), kStart, 4);
    std::memcpy(p + 8 + sps.size(), pps.data(), pps.size());
    return true;
}

bool Mpeg4Header(const std::uint8_t* d, std::size_t size, std::vector<std::uint8_t>* out) {
    bool haveVol = false;
    for (std::size_t at = NextStartCode(d, size, 0); at + 3 < size;
         at = NextStartCode(d, size, at + 3)) {
        std::uint8_t code = d[at + 3];
        if (code >= 0x20 && code <= 0x2F) haveVol = true;
        if (code == 0xB6) {
            if (!haveVol) return false;
            out->assign(d, d + at);
            return true;
        }
    }
    return false;
}

}  // namespace

bool ExtractCodecHeader(int codec, const std::uint8_t* data, std::size_t size,
                        std::vector<std::uint8_t>* header) {
    switch (codec) {
        case FS_CODEC_H264: return H264Header(data, size, header);
        case FS_CODEC_MPEG4: return Mpeg4Header(data, size, header);
        case FS_CODEC_MJPEG:
        case FS_CODEC_MJPEG2: header->clear(); return true;
        default: return false;
    }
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
