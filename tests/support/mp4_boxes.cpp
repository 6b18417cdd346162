#include "support/mp4_boxes.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string_view>
#include <vector>

namespace zeb::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

std::uint32_t Be(const Bytes& d, std::size_t at, int bytes) {
    std::uint32_t v = 0;
    for (int i = 0; i < bytes; ++i) v = (v << 8) | d[at + static_cast<std::size_t>(i)];
    return v;
}

// Walks the boxes in [from, to); containers on the path to tkhd and stsd are entered.
void Walk(const Bytes& d, std::size_t from, std::size_t to, Mp4Size& out, bool& inVideo) {
    static constexpr std::string_view kContainers[] = {"moov", "trak", "mdia", "minf", "stbl"};
    for (std::size_t at = from; at + 8 <= to;) {
        std::size_t size = Be(d, at, 4);
        const std::string_view type(reinterpret_cast<const char*>(&d[at + 4]), 4);
        if (size < 8 || at + size > to) return;
        const std::size_t body = at + 8;
        if (type == "trak") inVideo = false;
        if (type == "hdlr" && body + 12 <= at + size) {
            inVideo = std::string_view(reinterpret_cast<const char*>(&d[body + 8]), 4) == "vide";
        }
        if (type == "tkhd" && out.trackWidth == 0) {
            const std::size_t sizeAt = body + (d[body] == 1 ? 88 : 76);
            if (sizeAt + 8 <= at + size) {
                out.trackWidth = static_cast<int>(Be(d, sizeAt, 2));
                out.trackHeight = static_cast<int>(Be(d, sizeAt + 4, 2));
            }
        }
        if (type == "stsd" && inVideo && out.entryWidth == 0) {
            const std::size_t entry = body + 8;  // version, flags, entry count
            if (entry + 36 <= at + size) {
                out.entryWidth = static_cast<int>(Be(d, entry + 32, 2));
                out.entryHeight = static_cast<int>(Be(d, entry + 34, 2));
            }
        }
        for (std::string_view c : kContainers)
            if (type == c) Walk(d, body, at + size, out, inVideo);
        at += size;
    }
}

}  // namespace

Mp4Size ReadMp4Size(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    const Bytes d((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Mp4Size out;
    bool inVideo = false;
    Walk(d, 0, d.size(), out, inVideo);
    out.ok = out.trackWidth > 0 && out.entryWidth > 0;
    return out;
}

std::vector<std::string> Mp4BoxTypes(const std::vector<std::uint8_t>& data,
                                     const std::string& path) {
    std::size_t from = 0, to = data.size();
    std::size_t start = 0;
    while (start < path.size()) {
        std::size_t slash = path.find('/', start);
        const std::string want =
            path.substr(start, slash == std::string::npos ? slash : slash - start);
        start = slash == std::string::npos ? path.size() : slash + 1;
        bool found = false;
        for (std::size_t at = from; at + 8 <= to;) {
            std::size_t size = Be(data, at, 4);
            if (size < 8 || at + size > to) break;
            if (std::string_view(reinterpret_cast<const char*>(&data[at + 4]), 4) == want) {
                from = at + 8;
                to = at + size;
                found = true;
                break;
            }
            at += size;
        }
        if (!found) return {};
    }
    std::vector<std::string> types;
    for (std::size_t at = from; at + 8 <= to;) {
        std::size_t size = Be(data, at, 4);
        if (size < 8 || at + size > to) break;
        types.emplace_back(reinterpret_cast<const char*>(&data[at + 4]), 4);
        at += size;
    }
    return types;
}

}  // namespace zeb::test
