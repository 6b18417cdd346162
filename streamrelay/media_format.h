// What a viewer must know of a channel's stream before its first packet: the RTP payload
// format and its parameters, read from a key frame, and the SDP that carries them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "media/frame.h"

namespace zeb::relay {

using Bytes = std::span<const std::uint8_t>;

// The RTP payload type of a codec: 26 for JPEG, 96 (dynamic) for the others; -1 when the
// relay cannot carry it.
int PayloadType(media::Codec codec);

// The payload format of one stream.
struct MediaFormat {
    media::Codec codec = media::Codec::kUnknown;
    int payloadType = -1;
    std::string rtpmap;  // "H264/90000"
    std::string fmtp;    // parameters after "a=fmtp:<pt> ", or empty
};

// The format of a stream from one of its key frames; false (with why) when the frame lacks
// what a viewer needs (H.264 without SPS/PPS, H.265 without VPS/SPS/PPS, MPEG-4 without a
// VOL header, a JPEG the RTP payload cannot carry).
bool FormatFromKeyFrame(media::Codec codec, Bytes frame, MediaFormat& out, std::string& why);

// The SDP of a stream: one video track whose control is kTrackControl.
std::string BuildSdp(const MediaFormat& format, const std::string& sessionId,
                     const std::string& serverAddress, const std::string& title);

// Annex B NAL units without their start codes.
std::vector<Bytes> SplitAnnexB(Bytes data);

// The parts of a baseline JPEG the RTP/JPEG payload carries.
struct JpegParts {
    int type = 0;                 // 0: 4:2:2, 1: 4:2:0; +64 with restart markers
    int width8 = 0, height8 = 0;  // size in 8-pixel blocks
    std::uint16_t restartInterval = 0;
    std::vector<std::uint8_t> quantTables;  // luma's 64 bytes, then chroma's
    Bytes scan;                             // entropy-coded data, EOI left out
};
// False with why for a JPEG the payload cannot carry: not baseline, not three components in
// 4:2:0 or 4:2:2, 16-bit tables, more than 2040 pixels wide or high, Huffman tables other
// than the standard ones (or chosen otherwise than luma 0, chroma 1).
bool ParseJpeg(Bytes jpeg, JpegParts& out, std::string& why);

std::string Base64(Bytes bytes);
std::string Hex(Bytes bytes);

}  // namespace zeb::relay
