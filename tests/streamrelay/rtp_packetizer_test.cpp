#include "streamrelay/rtp_packetizer.h"

#include <gtest/gtest.h>

#include "support/sample_stream.h"

namespace zeb::relay {
namespace {

using media::Codec;
using media::test::SampleFrame;

std::vector<SampleFrame> Sample(Codec codec, int frames, int width = 320, int height = 240) {
    media::test::SampleStreamOptions options;
    options.codec = codec;
    options.frames = frames;
    options.width = width;
    options.height = height;
    std::vector<SampleFrame> out;
    std::string error;
    EXPECT_TRUE(media::test::MakeSampleStream(options, out, error)) << error;
    return out;
}

std::uint16_t Seq(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[2] << 8 | p[3]);
}

// A receiver's reassembly: the NAL units of one frame's packets, in Annex B.
std::vector<std::uint8_t> Reassemble(const PacketizedFrame& f, bool h265) {
    std::vector<std::uint8_t> out;
    const std::size_t header = h265 ? 2 : 1;
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
        const std::uint8_t* p = f.PacketData(i) + kRtpHeader;
        const std::size_t size = f.packets[i].size - kRtpHeader;
        const int type = h265 ? (p[0] >> 1) & 0x3f : p[0] & 0x1f;
        const bool fu = h265 ? type == 49 : type == 28;
        if (!fu) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), p, p + size);
            continue;
        }
        const std::uint8_t fuHeader = p[header];
        const int nalType = fuHeader & (h265 ? 0x3f : 0x1f);
        if (fuHeader & 0x80) {
            out.insert(out.end(), {0, 0, 0, 1});
            if (h265) {
                out.push_back(static_cast<std::uint8_t>((p[0] & 0x81) | (nalType << 1)));
                out.push_back(p[1]);
            } else {
                out.push_back(static_cast<std::uint8_t>((p[0] & 0xe0) | nalType));
            }
        }
        out.insert(out.end(), p + header + 1, p + size);
    }
    return out;
}

std::vector<std::uint8_t> WithoutDelimiters(const std::vector<std::uint8_t>& frame, bool h265) {
    std::vector<std::uint8_t> out;
    for (Bytes nal : SplitAnnexB(frame)) {
        const int type = h265 ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        if (type == (h265 ? 35 : 9)) continue;
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

void ExpectHeaders(const PacketizedFrame& f, int pt, std::uint16_t firstSeq, std::uint32_t ts) {
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
        const std::uint8_t* p = f.PacketData(i);
        ASSERT_LE(f.packets[i].size, kRtpMtu);
        EXPECT_EQ(p[0], 0x80);
        EXPECT_EQ(p[1] & 0x7f, pt);
        EXPECT_EQ((p[1] & 0x80) != 0, i + 1 == f.packets.size()) << "marker on the last only";
        EXPECT_EQ(Seq(p), static_cast<std::uint16_t>(firstSeq + i));
        EXPECT_EQ(static_cast<std::uint32_t>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]), ts);
        EXPECT_EQ(static_cast<std::uint32_t>(p[8] << 24 | p[9] << 16 | p[10] << 8 | p[11]),
                  0x11223344u);
    }
}

class NalRoundTrip : public ::testing::TestWithParam<Codec> {};

TEST_P(NalRoundTrip, FragmentsReassembleToTheFrame) {
    const bool h265 = GetParam() == Codec::kH265;
    const auto frames = Sample(GetParam(), 4, 640, 480);
    RtpPacketizer packetizer(0x11223344, 65534);  // the sequence number wraps
    std::uint16_t seq = 65534;
    bool sawFragment = false, sawSingle = false;
    for (const auto& frame : frames) {
        PacketizedFrame f;
        std::string why;
        ASSERT_TRUE(packetizer.Packetize(GetParam(), frame.bytes, 9000, f, why)) << why;
        ExpectHeaders(f, 96, seq, 9000);
        seq = static_cast<std::uint16_t>(seq + f.packets.size());
        EXPECT_EQ(packetizer.nextSeq(), seq);
        EXPECT_EQ(Reassemble(f, h265), WithoutDelimiters(frame.bytes, h265));
        for (std::size_t i = 0; i < f.packets.size(); ++i) {
            const std::uint8_t* p = f.PacketData(i) + kRtpHeader;
            const int type = h265 ? (p[0] >> 1) & 0x3f : p[0] & 0x1f;
            (type == (h265 ? 49 : 28) ? sawFragment : sawSingle) = true;
        }
    }
    EXPECT_TRUE(sawFragment);
    EXPECT_TRUE(sawSingle);
}

INSTANTIATE_TEST_SUITE_P(Codecs, NalRoundTrip, ::testing::Values(Codec::kH264, Codec::kH265),
                         [](const auto& param) {
                             return param.param == Codec::kH264 ? "h264" : "h265";
                         });

TEST(Packetizer, Mpeg4FragmentsJoinToTheFrame) {
    const auto frames = Sample(Codec::kMpeg4, 2, 640, 480);
    RtpPacketizer packetizer(0x11223344, 100);
    PacketizedFrame f;
    std::string why;
    ASSERT_TRUE(packetizer.Packetize(Codec::kMpeg4, frames[0].bytes, 1, f, why)) << why;
    ASSERT_GT(f.packets.size(), 1u);
    ExpectHeaders(f, 96, 100, 1);
    std::vector<std::uint8_t> joined;
    for (std::size_t i = 0; i < f.packets.size(); ++i)
        joined.insert(joined.end(), f.PacketData(i) + kRtpHeader,
                      f.PacketData(i) + f.packets[i].size);
    EXPECT_EQ(joined, frames[0].bytes);
}

TEST(Packetizer, JpegHeaderAndTablesThenTheScan) {
    const auto frames = Sample(Codec::kMjpeg, 1);
    JpegParts parts;
    std::string why;
    ASSERT_TRUE(ParseJpeg(frames[0].bytes, parts, why)) << why;
    RtpPacketizer packetizer(0x11223344, 7);
    PacketizedFrame f;
    ASSERT_TRUE(packetizer.Packetize(Codec::kMjpeg, frames[0].bytes, 3000, f, why)) << why;
    ASSERT_GT(f.packets.size(), 1u);
    ExpectHeaders(f, 26, 7, 3000);
    std::vector<std::uint8_t> scan;
    for (std::size_t i = 0; i < f.packets.size(); ++i) {
        const std::uint8_t* p = f.PacketData(i) + kRtpHeader;
        const std::size_t size = f.packets[i].size - kRtpHeader;
        const std::size_t fragmentOffset = static_cast<std::size_t>(p[1] << 16 | p[2] << 8 | p[3]);
        EXPECT_EQ(p[0], 0);  // type-specific
        EXPECT_EQ(fragmentOffset, scan.size());
        EXPECT_EQ(p[4], 1);    // type: 4:2:0
        EXPECT_EQ(p[5], 255);  // Q: tables in-band
        EXPECT_EQ(p[6], 40);   // 320 / 8
        EXPECT_EQ(p[7], 30);   // 240 / 8
        std::size_t at = 8;
        if (i == 0) {
            EXPECT_EQ(p[8], 0);
            EXPECT_EQ(p[9], 0);
            ASSERT_EQ(p[10] << 8 | p[11], 128);
            EXPECT_EQ(std::vector<std::uint8_t>(p + 12, p + 12 + 128), parts.quantTables);
            at = 12 + 128;
        }
        scan.insert(scan.end(), p + at, p + size);
    }
    EXPECT_EQ(scan, std::vector<std::uint8_t>(parts.scan.begin(), parts.scan.end()));
}

TEST(Packetizer, JpegWithRestartMarkersHasTheRestartHeader) {
    auto jpeg = Sample(Codec::kMjpeg, 1)[0].bytes;
    // A DRI segment (interval 4) after SOI.
    const std::vector<std::uint8_t> dri = {0xff, 0xdd, 0, 4, 0, 4};
    jpeg.insert(jpeg.begin() + 2, dri.begin(), dri.end());
    RtpPacketizer packetizer(0x11223344, 0);
    PacketizedFrame f;
    std::string why;
    ASSERT_TRUE(packetizer.Packetize(Codec::kMjpeg, jpeg, 0, f, why)) << why;
    const std::uint8_t* p = f.PacketData(0) + kRtpHeader;
    EXPECT_EQ(p[4], 65);  // 4:2:0 with restart markers
    EXPECT_EQ(p[8] << 8 | p[9], 4);
    EXPECT_EQ(p[10] << 8 | p[11], 0xffff);  // F, L, count 0x3FFF
    EXPECT_EQ(p[12 + 2] << 8 | p[12 + 3], 128);
}

TEST(Packetizer, RefusesWhatItCannotCarryWithoutUsingASequenceNumber) {
    RtpPacketizer packetizer(1, 10);
    PacketizedFrame f;
    std::string why;
    const std::vector<std::uint8_t> junk = {1, 2, 3};
    EXPECT_FALSE(packetizer.Packetize(Codec::kH264, junk, 0, f, why));
    EXPECT_FALSE(packetizer.Packetize(Codec::kMjpeg, junk, 0, f, why));
    EXPECT_FALSE(packetizer.Packetize(Codec::kOther, junk, 0, f, why));
    EXPECT_FALSE(why.empty());
    EXPECT_EQ(packetizer.nextSeq(), 10);
}

TEST(SenderReportTest, HasTimesCountsAndCname) {
    const auto sr = SenderReport(0xabcdef01, 1700000000LL * 1000000 + 500000, 1234, 10, 1000);
    ASSERT_EQ(sr.size(), 28u + 20u);
    EXPECT_EQ(sr[1], 200);
    EXPECT_EQ(sr[3], 6);
    EXPECT_EQ(sr[8] << 24 | sr[9] << 16 | sr[10] << 8 | sr[11], 1700000000 + 2208988800u);
    EXPECT_EQ(sr[12], 0x80);  // half a second
    EXPECT_EQ(sr[19], 1234 & 0xff);
    EXPECT_EQ(sr[23], 10);
    EXPECT_EQ(sr[29], 202);
    EXPECT_EQ(sr[31], 4);  // 32-bit words after the first
    EXPECT_EQ(std::string(sr.begin() + 38, sr.begin() + 45), "zeb-nvr");
}

}  // namespace
}  // namespace zeb::relay
