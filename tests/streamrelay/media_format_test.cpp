#include "streamrelay/media_format.h"

#include <gtest/gtest.h>

#include "support/sample_stream.h"

namespace zeb::relay {
namespace {

using media::Codec;
using media::test::SampleFrame;

struct SdpCase {
    const char* name;
    Codec codec;
    int payloadType;
    const char* rtpmap;
    std::vector<const char*> fmtpParts;
};

class SdpFromSample : public ::testing::TestWithParam<SdpCase> {};

TEST_P(SdpFromSample, CarriesTheParametersOfTheKeyFrame) {
    const SdpCase& c = GetParam();
    media::test::SampleStreamOptions options;
    options.codec = c.codec;
    options.frames = 3;
    std::vector<SampleFrame> frames;
    std::string error;
    ASSERT_TRUE(media::test::MakeSampleStream(options, frames, error)) << error;
    MediaFormat format;
    std::string why;
    ASSERT_TRUE(FormatFromKeyFrame(c.codec, frames[0].bytes, format, why)) << why;
    EXPECT_EQ(format.payloadType, c.payloadType);
    EXPECT_EQ(format.rtpmap, c.rtpmap);
    for (const char* part : c.fmtpParts)
        EXPECT_NE(format.fmtp.find(part), std::string::npos) << format.fmtp << " lacks " << part;
    const std::string sdp = BuildSdp(format, "7", "127.0.0.1", "ZEB NVR channel 1");
    const std::string pt = std::to_string(c.payloadType);
    EXPECT_EQ(sdp.rfind("v=0\r\no=- 7 1 IN IP4 127.0.0.1\r\ns=ZEB NVR channel 1\r\n", 0), 0u)
        << sdp;
    EXPECT_NE(sdp.find("m=video 0 RTP/AVP " + pt + "\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=rtpmap:" + pt + " " + c.rtpmap + "\r\n"), std::string::npos);
    EXPECT_NE(sdp.find("a=control:track1\r\n"), std::string::npos);
    EXPECT_EQ(sdp.find("a=fmtp:") == std::string::npos, format.fmtp.empty());
    // A delta frame has no parameter sets (MJPEG has none to miss).
    if (c.codec != Codec::kMjpeg) {
        ASSERT_FALSE(frames[1].key);
        EXPECT_FALSE(FormatFromKeyFrame(c.codec, frames[1].bytes, format, why));
        EXPECT_FALSE(why.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, SdpFromSample,
    ::testing::Values(
        SdpCase{"h264",
                Codec::kH264,
                96,
                "H264/90000",
                {"packetization-mode=1", "profile-level-id=", "sprop-parameter-sets=Z"}},
        SdpCase{"h265",
                Codec::kH265,
                96,
                "H265/90000",
                {"sprop-vps=QAEM", "sprop-sps=QgEB", "sprop-pps=RAH"}},
        SdpCase{
            "mpeg4", Codec::kMpeg4, 96, "MP4V-ES/90000", {"profile-level-id=", "config=000001B0"}},
        SdpCase{"mjpeg", Codec::kMjpeg, 26, "JPEG/90000", {}}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(AnnexB, SplitsOnThreeAndFourByteStartCodes) {
    const std::vector<std::uint8_t> d = {0, 0, 0, 1, 0x67, 1,    2, 0, 0, 1, 0x68,
                                         3, 0, 0, 0, 1,    0x65, 0, 0, 3, 1};
    const auto nals = SplitAnnexB(d);
    ASSERT_EQ(nals.size(), 3u);
    EXPECT_EQ(std::vector<std::uint8_t>(nals[0].begin(), nals[0].end()),
              (std::vector<std::uint8_t>{0x67, 1, 2}));
    EXPECT_EQ(std::vector<std::uint8_t>(nals[1].begin(), nals[1].end()),
              (std::vector<std::uint8_t>{0x68, 3}));
    EXPECT_EQ(std::vector<std::uint8_t>(nals[2].begin(), nals[2].end()),
              (std::vector<std::uint8_t>{0x65, 0, 0, 3, 1}));
    EXPECT_TRUE(SplitAnnexB(std::vector<std::uint8_t>{1, 2, 3}).empty());
}

TEST(Jpeg, RefusesWhatThePayloadCannotCarry) {
    media::test::SampleStreamOptions options;
    options.codec = Codec::kMjpeg;
    options.frames = 1;
    std::vector<SampleFrame> frames;
    std::string error;
    ASSERT_TRUE(media::test::MakeSampleStream(options, frames, error)) << error;
    JpegParts parts;
    std::string why;
    ASSERT_TRUE(ParseJpeg(frames[0].bytes, parts, why)) << why;
    EXPECT_EQ(parts.type, 1);  // 4:2:0
    EXPECT_EQ(parts.width8, 40);
    EXPECT_EQ(parts.height8, 30);
    EXPECT_EQ(parts.quantTables.size(), 128u);
    EXPECT_FALSE(parts.scan.empty());

    auto changed = [&](std::uint8_t marker, std::size_t offset, std::uint8_t value) {
        std::vector<std::uint8_t> j = frames[0].bytes;
        for (std::size_t i = 2; i + 1 < j.size(); ++i)
            if (j[i] == 0xff && j[i + 1] == marker) {
                j[i + offset] = value;
                break;
            }
        return j;
    };
    // Progressive, 12-bit, 16-bit tables, not a JPEG.
    for (const auto& bad : {changed(0xc0, 1, 0xc2), changed(0xc0, 4, 12), changed(0xdb, 4, 0x10),
                            std::vector<std::uint8_t>{1, 2, 3, 4}}) {
        EXPECT_FALSE(ParseJpeg(bad, parts, why));
        EXPECT_FALSE(why.empty());
    }
    // Huffman tables of its own (a value of the first DC table changed, the AC counts of the
    // optimal tables ffmpeg makes), or chroma decoded with the luma tables.
    for (const auto& own :
         {changed(0xc4, 21, 0x05), changed(0xc4, 5, 0x01), changed(0xda, 8, 0x00)}) {
        why.clear();
        EXPECT_FALSE(ParseJpeg(own, parts, why));
        EXPECT_NE(why.find("Huffman tables"), std::string::npos) << why;
    }
}

}  // namespace
}  // namespace zeb::relay
