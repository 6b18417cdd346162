// The sample streams other tests feed to frame consumers: each codec's frames come cut as
// the camera library delivers them.
#include <gtest/gtest.h>

#include "support/sample_stream.h"

namespace zeb::media::test {
namespace {

// Offset of the first Annex B NAL unit type byte, or npos.
std::size_t FirstNal(const std::vector<std::uint8_t>& b) {
    for (std::size_t i = 0; i + 3 < b.size(); ++i)
        if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1) return i + 3;
    return std::string::npos;
}

struct Case {
    Codec codec;
    int firstKeyMarker;  // H.264/H.265: first NAL type of a key frame; MPEG-4: start code
};

class SampleStreamTest : public ::testing::TestWithParam<Case> {};

TEST_P(SampleStreamTest, EveryKeyFrameCarriesItsParameterSetsInFront) {
    SampleStreamOptions o;
    o.codec = GetParam().codec;
    o.frames = 30;
    o.gop = 10;
    std::vector<SampleFrame> frames;
    std::string error;
    ASSERT_TRUE(MakeSampleStream(o, frames, error)) << error;
    ASSERT_EQ(frames.size(), 30u);
    int keys = 0;
    for (const auto& f : frames) {
        if (!f.key) continue;
        ++keys;
        if (o.codec == Codec::kMjpeg) {
            ASSERT_GE(f.bytes.size(), 2u);
            EXPECT_EQ(f.bytes[0], 0xFF);
            EXPECT_EQ(f.bytes[1], 0xD8);
            continue;
        }
        const std::size_t at = FirstNal(f.bytes);
        ASSERT_NE(at, std::string::npos);
        const int marker = o.codec == Codec::kH264   ? (f.bytes[at] & 0x1F)
                           : o.codec == Codec::kH265 ? ((f.bytes[at] >> 1) & 0x3F)
                                                     : f.bytes[at];
        EXPECT_EQ(marker, GetParam().firstKeyMarker);
    }
    EXPECT_EQ(keys, o.codec == Codec::kMjpeg ? 30 : 3);
}

INSTANTIATE_TEST_SUITE_P(Codecs, SampleStreamTest,
                         ::testing::Values(Case{Codec::kH264, 7}, Case{Codec::kH265, 32},
                                           Case{Codec::kMpeg4, 0xB0}, Case{Codec::kMjpeg, 0}));

}  // namespace
}  // namespace zeb::media::test
