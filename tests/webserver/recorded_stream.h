// A streamed answer of the recordings routes read by a client, and the boxes of an MP4
// stream, for the tests of playback.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace zeb::test {

inline std::uint32_t Be32(const std::string& d, std::size_t at) {
    return (std::uint32_t{static_cast<unsigned char>(d[at])} << 24) |
           (std::uint32_t{static_cast<unsigned char>(d[at + 1])} << 16) |
           (std::uint32_t{static_cast<unsigned char>(d[at + 2])} << 8) |
           static_cast<unsigned char>(d[at + 3]);
}

// The length of the leading top-level boxes of d that are there whole.
inline std::size_t WholeBoxes(const std::string& d) {
    std::size_t at = 0;
    while (at + 8 <= d.size()) {
        const std::uint32_t size = Be32(d, at);
        if (size < 8 || at + size > d.size()) break;
        at += size;
    }
    return at;
}

// Reads a streamed answer until `enough` says so.
struct Streamed {
    httplib::Headers headers;
    std::string body;
};
inline Streamed ReadStream(httplib::Client& client, const std::string& path,
                           const httplib::Headers& h,
                           const std::function<bool(const std::string&)>& enough) {
    Streamed s;
    client.Get(
        path.c_str(), h,
        [&](const httplib::Response& r) {
            s.headers = r.headers;
            return r.status == 200;
        },
        [&](const char* data, std::size_t n) {
            s.body.append(data, n);
            return !enough(s.body);
        });
    // The reading stopped wherever the last piece ended: an MP4 stream keeps its whole
    // boxes only, so a fragment cut in two does not read as a fault of the stream.
    if (s.body.size() >= 8 && s.body.compare(4, 4, "ftyp") == 0) s.body.resize(WholeBoxes(s.body));
    return s;
}

// The sample flags of each fragment's trun (one sample per fragment) in a stream.
inline std::vector<std::uint32_t> FragmentFlags(const std::string& d) {
    std::vector<std::uint32_t> flags;
    for (std::size_t at = d.find("trun"); at != std::string::npos; at = d.find("trun", at + 4))
        if (at + 28 <= d.size())
            flags.push_back(Be32(d, at + 24));  // after count, offset, duration, size
    return flags;
}

}  // namespace zeb::test
