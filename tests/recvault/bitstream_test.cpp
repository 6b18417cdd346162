// The codec header and picture size the store reads from key frames.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/fs_control.h"
#include "recvault/bitstream.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// An MPEG-4 key frame's configuration as ffmpeg writes it: visual object sequence,
// visual object, video object, video object layer (its bits are only compared), user data.
const Bytes kSequence = {0, 0, 1, 0xB0, 0x01};
const Bytes kObject = {0, 0, 1, 0xB5, 0x89, 0x13, 0, 0, 1, 0x00};
const Bytes kLayer = {0,    0,    1,    0x20, 0x00, 0xC4, 0x88, 0xBA,
                      0x98, 0x50, 0x58, 0x41, 0x21, 0x46, 0x3F};
const Bytes kUserData = {0, 0, 1, 0xB2, 'L', 'a', 'v', 'c'};
const Bytes kIntraVop = {0, 0, 1, 0xB6, 0x10, 0x60, 0x8C, 0x82};
// A group of VOP header: time code (h, m, s with a marker bit), closed_gov, broken_link.
Bytes Gov(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
    return {0, 0, 1, 0xB3, a, b, c};
}

Bytes Mpeg4Header(const Bytes& frame) {
    Bytes header;
    EXPECT_TRUE(recvault::ExtractCodecHeader(FS_CODEC_MPEG4, frame.data(), frame.size(), &header));
    return header;
}

TEST(Mpeg4Header, GroupOfVopHeadersCompareEqual) {
    const Bytes config = Cat({kSequence, kObject, kLayer, kUserData});
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"no group header", Cat({config, kIntraVop})},
        {"time code 00:00:00", Cat({config, Gov(0x00, 0x08, 0x00), kIntraVop})},
        {"time code 00:00:01", Cat({config, Gov(0x00, 0x18, 0x00), kIntraVop})},
        {"time code 01:02:03, closed", Cat({config, Gov(0x04, 0x2C, 0x60), kIntraVop})},
        {"broken link", Cat({config, Gov(0x00, 0x48, 0x20), kIntraVop})},
        {"stuffing after it", Cat({config, Gov(0x00, 0x28, 0x00), {0x7F}, kIntraVop})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Mpeg4Header(c.frame), config);
    }
}

TEST(Mpeg4Header, AnotherLayerComparesDifferent) {
    const Bytes header = Mpeg4Header(Cat({kSequence, kObject, kLayer, Gov(0, 8, 0), kIntraVop}));
    Bytes wider = kLayer;
    wider[10] ^= 0x04;  // another picture width
    const struct {
        const char* name;
        Bytes frame;
    } cases[] = {
        {"another layer", Cat({kSequence, kObject, wider, Gov(0, 8, 0), kIntraVop})},
        {"another profile", Cat({{0, 0, 1, 0xB0, 0xF5}, kObject, kLayer, kIntraVop})},
        {"with user data", Cat({kSequence, kObject, kLayer, kUserData, kIntraVop})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(Mpeg4Header(c.frame), header);
    }
}

TEST(Mpeg4Header, NoneWithoutALayerInFrontOfTheVop) {
    Bytes header;
    for (const Bytes& frame :
         {Cat({Gov(0, 8, 0), kIntraVop}), kIntraVop, Cat({kSequence, kLayer})}) {
        EXPECT_FALSE(
            recvault::ExtractCodecHeader(FS_CODEC_MPEG4, frame.data(), frame.size(), &header));
    }
}

// ffmpeg's key frames (each with its own group header) give one header.
TEST(Mpeg4Header, EveryKeyFrameOfAStreamGivesTheSameHeader) {
    TempDir tmp;
    const std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_MPEG4, 3, 10, 10);
    ASSERT_EQ(frames.size(), 30u);
    std::vector<Bytes> headers;
    for (const Frame& f : frames) {
        if (f.key) headers.push_back(Mpeg4Header(f.data));
    }
    ASSERT_EQ(headers.size(), 3u);
    EXPECT_EQ(headers[1], headers[0]);
    EXPECT_EQ(headers[2], headers[0]);
}

// The picture size of the parameter sets (sizes that are no multiple of 16 are
// cropped in H.264 and H.265).
TEST(PictureSize, FromTheParameterSetsOfAKeyFrame) {
    const struct {
        int codec;
        const char* picture;
        int width;
        int height;
    } cases[] = {
        {FS_CODEC_H264, "320x240", 320, 240},  {FS_CODEC_H264, "640x360", 640, 360},
        {FS_CODEC_H264, "176x144", 176, 144},  {FS_CODEC_H265, "352x288", 352, 288},
        {FS_CODEC_H265, "640x360", 640, 360},  {FS_CODEC_MPEG4, "352x288", 352, 288},
        {FS_CODEC_MPEG4, "640x360", 640, 360}, {FS_CODEC_MJPEG, "176x144", 176, 144},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.codec) + " " + c.picture);
        TempDir tmp;
        const std::vector<Frame> frames = MakeFrames(tmp.path(), c.codec, 1, 5, 5, c.picture);
        ASSERT_FALSE(frames.empty());
        ASSERT_TRUE(frames[0].key);
        int w = 0, h = 0;
        ASSERT_TRUE(
            recvault::PictureSize(c.codec, frames[0].data.data(), frames[0].data.size(), &w, &h));
        EXPECT_EQ(w, c.width);
        EXPECT_EQ(h, c.height);
    }
}

}  // namespace
}  // namespace zeb::test

namespace zeb::test {
namespace {

// The runs of LengthPrefixedInPlace laid end to end, with their outside lengths.
Bytes Assembled(const Bytes& frame, const std::vector<recvault::LengthPrefixedRun>& runs) {
    Bytes out;
    for (const recvault::LengthPrefixedRun& run : runs) {
        if (run.outsideLength != 0) {
            for (int b = 3; b >= 0; --b)
                out.push_back(static_cast<std::uint8_t>(run.outsideLength >> (8 * b)));
        }
        out.insert(out.end(), frame.begin() + static_cast<std::ptrdiff_t>(run.offset),
                   frame.begin() + static_cast<std::ptrdiff_t>(run.offset + run.size));
    }
    return out;
}

struct InPlaceCase {
    const char* name;
    int codec;
    Bytes annexB;
    Bytes expected;
    std::size_t runs;
};

// H.264: delimiter (9) left out, every zero behind a unit dropped. H.265: every unit kept
// (a delimiter is type 35), one zero of a 4-byte start code dropped, none at the end.
const InPlaceCase kInPlaceCases[] = {
    {"H264FourByte",
     FS_CODEC_H264,
     {0, 0, 0, 1, 0x67, 1, 2, 0, 0, 0, 1, 0x65, 3},
     {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x65, 3},
     1},
    {"H264ThreeByte",
     FS_CODEC_H264,
     {0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x65, 3},
     {0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x65, 3},
     2},
    {"H264DelimiterMakesRoom",
     FS_CODEC_H264,
     {0, 0, 1, 0x09, 0xF0, 0, 0, 1, 0x65, 3, 4},
     {0, 0, 0, 3, 0x65, 3, 4},
     1},
    {"H264ZerosBehindAUnit",
     FS_CODEC_H264,
     {0, 0, 0, 1, 0x67, 1, 0, 0, 0, 0, 0, 1, 0x65, 3, 0, 0},
     {0, 0, 0, 2, 0x67, 1, 0, 0, 0, 2, 0x65, 3},
     2},
    {"H264LeadingBytes", FS_CODEC_H264, {7, 0, 0, 1, 0x65, 3}, {0, 0, 0, 2, 0x65, 3}, 1},
    {"H264NoUnit", FS_CODEC_H264, {1, 2, 3, 0, 0}, {}, 0},
    {"H265FourByte",
     FS_CODEC_H265,
     {0, 0, 0, 1, 0x46, 1, 0x50, 0, 0, 0, 1, 0x26, 1, 0xAF},
     {0, 0, 0, 3, 0x46, 1, 0x50, 0, 0, 0, 3, 0x26, 1, 0xAF},
     1},
    {"H265ThreeByte",
     FS_CODEC_H265,
     {0, 0, 1, 0x46, 1, 0x50, 0, 0, 1, 0x26, 1, 0xAF},
     {0, 0, 0, 3, 0x46, 1, 0x50, 0, 0, 0, 3, 0x26, 1, 0xAF},
     2},
    {"H265ZerosKept",
     FS_CODEC_H265,
     {0, 0, 0, 1, 0x26, 1, 0, 0, 0, 0, 1, 0x02, 1, 0, 0},
     {0, 0, 0, 3, 0x26, 1, 0, 0, 0, 0, 4, 0x02, 1, 0, 0},
     1},
};

class LengthPrefixedInPlace : public ::testing::TestWithParam<InPlaceCase> {};

TEST_P(LengthPrefixedInPlace, GivesTheUnitsWithTheirLengths) {
    const InPlaceCase& c = GetParam();
    Bytes frame = c.annexB;
    std::vector<recvault::LengthPrefixedRun> runs;
    const std::size_t n =
        recvault::LengthPrefixedInPlace(c.codec, frame.data(), frame.size(), &runs);
    EXPECT_EQ(n, c.expected.size());
    EXPECT_EQ(runs.size(), c.runs);
    EXPECT_EQ(Assembled(frame, runs), c.expected);
    if (c.codec == FS_CODEC_H264) {
        Bytes copied;
        copied.resize(recvault::AnnexBToLengthPrefixed(c.annexB.data(), c.annexB.size(), &copied));
        EXPECT_EQ(copied, c.expected);  // the same as the copying conversion
    }
}

INSTANTIATE_TEST_SUITE_P(Streams, LengthPrefixedInPlace, ::testing::ValuesIn(kInPlaceCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(LengthPrefixedInPlace, EveryFrameOfARealStreamMatchesTheCopyingConversion) {
    TempDir tmp;
    for (const Frame& f : MakeFrames(tmp.path(), FS_CODEC_H264, 2, 10, 5)) {
        Bytes frame = f.data;
        std::vector<recvault::LengthPrefixedRun> runs;
        recvault::LengthPrefixedInPlace(FS_CODEC_H264, frame.data(), frame.size(), &runs);
        Bytes copied;
        copied.resize(recvault::AnnexBToLengthPrefixed(f.data.data(), f.data.size(), &copied));
        EXPECT_EQ(Assembled(frame, runs), copied);
    }
}

// The first 00 00 01 at or after from, byte by byte.
std::size_t NaiveStartCode(const Bytes& d, std::size_t from) {
    for (std::size_t i = from; i + 2 < d.size(); ++i)
        if (d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1) return i;
    return d.size();
}

TEST(NextStartCode, FindsTheFirstAtOrAfterFrom) {
    // Start codes and near misses at every place around the 16-byte steps and the end.
    const struct {
        const char* name;
        Bytes data;
        std::size_t from;
        std::size_t expected;
    } cases[] = {
        {"empty", {}, 0, 0},
        {"too short", {0, 0}, 0, 2},
        {"only a start code", {0, 0, 1}, 0, 0},
        {"from past it", {0, 0, 1, 5}, 1, 4},
        {"from past the end", {0, 0, 1}, 7, 3},
        {"four bytes", {0, 0, 0, 1, 9}, 0, 1},
        {"zeros without a one", Bytes(40, 0), 0, 40},
        {"00 00 02 is none", {0, 0, 2, 0, 0, 3, 0, 1, 1}, 0, 9},
        {"01 00 00 01", {1, 0, 0, 1}, 0, 1},
        {"at the last place", Cat({Bytes(37, 7), {0, 0, 1}}), 0, 37},
        {"one byte short at the end", Cat({Bytes(38, 7), {0, 0}}), 0, 40},
        {"across the first step", Cat({Bytes(15, 7), {0, 0, 1}, Bytes(20, 7)}), 0, 15},
        {"at the second step", Cat({Bytes(16, 7), {0, 0, 1}, Bytes(20, 7)}), 0, 16},
        {"across a block of 64", Cat({Bytes(63, 7), {0, 0, 1}, Bytes(70, 7)}), 0, 63},
        {"a pair without a one, then one later",
         Cat({Bytes(10, 7), {0, 0, 2}, Bytes(100, 7), {0, 0, 1}, Bytes(5, 7)}), 0, 113},
        {"in the last bytes of a long buffer", Cat({Bytes(130, 7), {0, 0, 1}}), 0, 130},
        {"behind one skipped", Cat({{0, 0, 1}, Bytes(30, 5), {0, 0, 1}, Bytes(3, 5)}), 1, 33},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(recvault::NextStartCode(c.data.data(), c.data.size(), c.from), c.expected);
    }
}

TEST(NextStartCode, AsTheByteByByteScanOnNoisyData) {
    // Mostly zeros and ones, so that near misses fall everywhere.
    std::uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 24;
    };
    for (int round = 0; round < 300; ++round) {
        Bytes d(static_cast<std::size_t>(next() % 200));
        for (std::uint8_t& b : d) b = next() % 4 == 0 ? 1 : (next() % 5 == 0 ? 9 : 0);
        for (std::size_t from = 0; from <= d.size() + 1; ++from)
            ASSERT_EQ(recvault::NextStartCode(d.data(), d.size(), from), NaiveStartCode(d, from))
                << "round " << round << " from " << from;
    }
}

TEST(ParameterSetHeader, FirstOfEachSetWhateverFollows) {
    const Bytes sps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E, 0xAB};
    const Bytes pps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
    const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00, 0x33};
    const Bytes otherSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28, 0xCD};
    const Bytes vps = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
    const Bytes hsps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x60};
    const Bytes hpps = {0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x72};
    const Bytes hidr = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x09};
    const struct {
        const char* name;
        int codec;
        Bytes frame;
        bool found;
        Bytes header;
    } cases[] = {
        {"H.264 sets then a slice", FS_CODEC_H264, Cat({sps, pps, idr}), true, Cat({sps, pps})},
        {"H.264 second SPS behind the slice", FS_CODEC_H264, Cat({sps, pps, idr, otherSps}), true,
         Cat({sps, pps})},
        {"H.264 PPS only behind the slice", FS_CODEC_H264, Cat({sps, idr, pps, otherSps}), true,
         Cat({sps, pps})},
        {"H.264 no PPS", FS_CODEC_H264, Cat({sps, idr}), false, {}},
        {"H.265 sets then a slice", FS_CODEC_H265, Cat({vps, hsps, hpps, hidr}), true,
         Cat({vps, hsps, hpps})},
        {"H.265 no VPS", FS_CODEC_H265, Cat({hsps, hpps, hidr}), false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes header;
        EXPECT_EQ(recvault::ExtractCodecHeader(c.codec, c.frame.data(), c.frame.size(), &header),
                  c.found);
        if (c.found) {
            EXPECT_EQ(header, c.header);
        }
    }
}

}  // namespace
}  // namespace zeb::test
