// RTSP 1.0 requests as a server reads them, responses as it writes them, and the parts of a
// request the relay acts on: the stream path and the Transport header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zeb::relay {

// Bounds of one request: a longer head or body is refused.
inline constexpr std::size_t kMaxRequestHead = 8 * 1024;
inline constexpr std::size_t kMaxRequestBody = 4 * 1024;
inline constexpr std::size_t kMaxHeaderLines = 48;

struct RtspRequest {
    std::string method;
    std::string uri;
    std::string cseq;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    // The first header of that name (case ignored), or null.
    const std::string* Header(std::string_view name) const;
};

enum class ParseStatus {
    kIncomplete,   // more bytes are needed
    kRequest,      // a request: consumed bytes taken
    kInterleaved,  // the 4-byte head of a client's "$" frame (RTCP over TCP): consumed is 4,
                   // interleavedLength bytes of data follow
    kBad,          // malformed: answer errorCode, then close
};

struct ParseResult {
    ParseStatus status = ParseStatus::kIncomplete;
    std::size_t consumed = 0;
    int errorCode = 0;  // 400, 413, 505 for kBad
    int interleavedChannel = -1;
    std::size_t interleavedLength = 0;
};

// Parses what starts the buffer: one request or one interleaved frame.
ParseResult ParseRequest(std::string_view data, RtspRequest& out);

// The reason phrase of a status code.
const char* ReasonPhrase(int code);

// A response: status line, CSeq (when known), the given headers, Content-Length and body.
std::string BuildResponse(int code, const std::string& cseq,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          const std::string& body = {});

// The path of a request URI ("rtsp://host:port/path?query" or "/path"), percent-decoded,
// without the query and without user information; false when it is no such URI or holds
// a NUL or control character once decoded.
bool RequestPath(std::string_view uri, std::string& path);

// What a stream path names: a channel by number ("/ch7", 1-based) or a camera name, and
// whether it ends with the track's control part ("/track1").
struct StreamTarget {
    int channel = -1;  // 0-based when the path is "/chN"
    std::string name;  // the path without its leading '/' otherwise
    bool track = false;
};
StreamTarget ParseStreamPath(std::string_view path);

// The control part of the relay's one track.
inline constexpr char kTrackControl[] = "track1";

// A Transport header's first usable choice.
struct TransportChoice {
    bool tcp = false;
    int interleavedRtp = 0, interleavedRtcp = 1;  // tcp
    int clientRtp = 0, clientRtcp = 0;            // udp
};
enum class TransportParse { kOk, kUnsupported, kBad };
TransportParse ParseTransport(std::string_view header, TransportChoice& out);

// ASCII comparison without regard to case.
bool SameNoCase(std::string_view a, std::string_view b);

}  // namespace zeb::relay
