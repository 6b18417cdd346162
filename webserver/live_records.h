// The records of a live stream response: every tile of a page travels in one streamed
// HTTP body as a sequence of [channel, kind, length, payload] records.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "media/frame.h"

namespace zeb::web {

// The kind byte of a record.
enum class LiveRecord : std::uint8_t {
    kInit = 1,       // fMP4 init segment: u16 length of the MIME type, the type, the segment
    kFragment = 2,   // one fMP4 media fragment (moof + mdat of one frame)
    kJpeg = 3,       // one JPEG picture (MJPEG cameras)
    kState = 4,      // JSON {"state":"connecting"|"live"|"lost","reason":"…","codec":"…"}
    kKeepAlive = 5,  // empty, channel 0: the stream is alive while nothing else comes
};

// Six header bytes: channel (1-based; 0 for the page), kind, payload length (u32, big endian).
inline constexpr std::size_t kLiveRecordHeader = 6;

void AppendLiveRecord(std::string& out, int channel, LiveRecord kind,
                      std::span<const std::uint8_t> payload);
void AppendLiveRecord(std::string& out, int channel, LiveRecord kind, std::string_view payload);

// The payload of an init record.
std::string LiveInitPayload(std::string_view mimeType, std::span<const std::uint8_t> init);
// The recorder's name of a codec ("H264", "H265", "MPEG4", "MJPEG"); "" for another.
const char* LiveCodecName(media::Codec codec);

// The payload of a state record.
std::string LiveStatePayload(std::string_view state, std::string_view reason,
                             std::string_view codec);

}  // namespace zeb::web
