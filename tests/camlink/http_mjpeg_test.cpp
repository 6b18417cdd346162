// MJPEG over HTTP: the multipart reader and the JPEG frame header.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camlink/http_mjpeg.h"

namespace zeb::camlink {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Feeds text to a reader in pieces of the given size; returns the parts.
std::vector<std::string> Split(MultipartReader& reader, const std::string& text,
                               std::size_t piece) {
    std::vector<std::string> parts;
    for (std::size_t pos = 0; pos < text.size(); pos += piece) {
        reader.Feed(Bytes(text.substr(pos, piece)), [&](std::span<const std::uint8_t> part) {
            parts.emplace_back(reinterpret_cast<const char*>(part.data()), part.size());
        });
    }
    return parts;
}

std::string Part(const std::string& body, bool withLength, const std::string& boundary = "frame") {
    std::string text = "--" + boundary + "\r\nContent-Type: image/jpeg\r\n";
    if (withLength) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return text + "\r\n" + body + "\r\n";
}

TEST(MultipartReader, SplitsPartsWhereverTheReadsEnd) {
    struct Case {
        const char* name;
        const char* boundary;  // as the Content-Type names it
        std::string stream;
        std::vector<std::string> parts;
    };
    const std::string withCrlf = std::string("ab\r\n--fra") + "\r\nme";  // looks like a boundary
    const Case cases[] = {
        {"with lengths",
         "frame",
         Part("one", true) + Part(withCrlf, true) + Part("3", true),
         {"one", withCrlf, "3"}},
        {"without lengths",
         "frame",
         Part("one", false) + Part("two", false) + "--frame\r\n",
         {"one", "two"}},
        {"mixed, padded lengths, LF only",
         "frame",
         "--frame\nContent-Length:    3\n\nabc\n--frame\n\nxyz\n--frame\n",
         {"abc", "xyz"}},
        {"boundary named with its dashes",
         "--frame",
         Part("one", true) + Part("two", true),
         {"one", "two"}},
        {"preamble and bytes between parts",
         "frame",
         "junk\r\n" + Part("one", true) + "trailing junk\r\n" + Part("two", true),
         {"one", "two"}},
        {"closing boundary ends the stream",
         "frame",
         Part("one", true) + "--frame--\r\n" + Part("never", true),
         {"one"}},
        {"no part header but the empty line", "b", "--b\r\n\r\nbody\r\n--b\r\n", {"body"}},
    };
    for (const auto& c : cases) {
        for (std::size_t piece = 1; piece <= c.stream.size(); ++piece) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
            MultipartReader reader(c.boundary);
            EXPECT_EQ(Split(reader, c.stream, piece), c.parts);
            EXPECT_EQ(reader.DroppedParts(), 0u);
        }
    }
}

TEST(MultipartReader, DropsOversizedPartsWithoutHoldingThem) {
    const std::string big(kMaxMjpegPart + 1, 'x');
    struct Case {
        const char* name;
        std::string stream;
        std::uint64_t dropped;
    };
    const Case cases[] = {
        {"length over the bound", Part(big, true) + Part("after", true), 1},
        {"length that overflows: the boundary ends the part",
         "--frame\r\nContent-Length: 99999999999999999999999\r\n\r\n" + big.substr(0, 1000) +
             "\r\n" + Part("after", true),
         0},
        {"no length, no boundary for too long", Part(big + "y", false) + Part("after", true), 1},
        {"header over the bound",
         "--frame\r\n" + std::string(kMaxRtspHeader + 10, 'h') + "\r\n" + Part("after", true), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MultipartReader reader("frame");
        const auto parts = Split(reader, c.stream, 64 * 1024);
        ASSERT_FALSE(parts.empty());
        EXPECT_EQ(parts.back(), "after");
        for (const auto& part : parts) EXPECT_LE(part.size(), kMaxMjpegPart);
        EXPECT_EQ(reader.DroppedParts(), c.dropped);
    }
}

TEST(JpegSize, ReadsTheFrameHeaderAndRefusesBrokenPictures) {
    // SOI, an APP0 segment, SOF0 of 320x240, then the scan.
    const std::vector<std::uint8_t> jpeg = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x04, 0x4A, 0x46,
                                            0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01,
                                            0x40, 0x03, 0x01, 0x22, 0x00, 0xFF, 0xDA};
    struct Case {
        const char* name;
        std::vector<std::uint8_t> data;
        bool ok;
    };
    std::vector<std::uint8_t> progressive = jpeg;
    progressive[9] = 0xC2;
    std::vector<std::uint8_t> huffmanFirst = {0xFF, 0xD8, 0xFF, 0xC4, 0x00, 0x02};
    huffmanFirst.insert(huffmanFirst.end(), jpeg.begin() + 8, jpeg.end());
    const Case cases[] = {
        {"baseline", jpeg, true},
        {"progressive", progressive, true},
        {"a DHT segment (0xC4) first", huffmanFirst, true},
        {"cut inside the frame header", {jpeg.begin(), jpeg.begin() + 15}, false},
        {"no start of image", {jpeg.begin() + 2, jpeg.end()}, false},
        {"scan before any frame header", {0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, false},
        {"segment length past the end", {0xFF, 0xD8, 0xFF, 0xE0, 0xFF, 0xFF, 0x00}, false},
        {"segment length below 2", {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x01, 0xFF, 0xC0}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        int width = 0, height = 0;
        EXPECT_EQ(JpegSize(c.data, width, height), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(width, 320);
        EXPECT_EQ(height, 240);
    }
}

TEST(FrameRateOfArrivals, RoundsAndRefusesWhatTellsNothing) {
    EXPECT_EQ(FrameRateOfArrivals(6, 500), 10);
    EXPECT_EQ(FrameRateOfArrivals(6, 210), 24);
    EXPECT_EQ(FrameRateOfArrivals(6, 0), 0);
    EXPECT_EQ(FrameRateOfArrivals(1, 100), 0);
    EXPECT_EQ(FrameRateOfArrivals(6, 1), 0);  // over 1000 frames/s
}

}  // namespace
}  // namespace zeb::camlink
