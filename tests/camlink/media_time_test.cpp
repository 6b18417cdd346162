// RTP time stamps unwrapped to 90 kHz, and decode times for frames in decode order.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "camlink/media_time.h"

namespace zeb::camlink {
namespace {

struct RtpCase {
    const char* name;
    int clockRate;
    std::vector<std::uint32_t> stamps;
    std::vector<std::int64_t> ticks;  // 90 kHz from the first
};

class RtpClockTable : public ::testing::TestWithParam<RtpCase> {};

TEST_P(RtpClockTable, UnwrapsAndRescales) {
    const RtpCase& c = GetParam();
    RtpClock clock(c.clockRate);
    std::vector<std::int64_t> got;
    for (std::uint32_t s : c.stamps) got.push_back(clock.Next(s));
    EXPECT_EQ(got, c.ticks);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RtpClockTable,
    ::testing::Values(
        RtpCase{"Steady", 90000, {1000, 4000, 7000}, {0, 3000, 6000}},
        RtpCase{"WrapOf32Bits", 90000, {0xFFFFF448u, 0x00000000u, 0x00000BB8u}, {0, 3000, 6000}},
        RtpCase{"BFrameBeforeItsPredecessor",
                90000,
                {0xFFFFFFFFu, 0x00002327u, 0x00000BB7u},
                {0, 9000, 3000}},
        RtpCase{"OtherClockRate", 1000, {5, 38, 5}, {0, 2970, 0}},
        RtpCase{"OtherClockRateBeforeTheFirst", 1000, {100, 99}, {0, -90}}),
    [](const ::testing::TestParamInfo<RtpCase>& param) { return param.param.name; });

struct DecodeCase {
    const char* name;
    int reorder;
    std::vector<std::int64_t> pts;  // in frames (3000 ticks), decode order
    std::vector<std::int64_t> wantPts;
    std::vector<std::int64_t> wantDts;
    int finalReorder;
    std::size_t startsAnewAt = 0;  // the frame whose decode time steps back (a jump); 0: none
};

class DecodeTimesTable : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTimesTable, DecodeTimesIncreaseAndNeverFollowPresentation) {
    const DecodeCase& c = GetParam();
    DecodeTimes decode(c.reorder, 3000);
    std::vector<std::int64_t> pts, dts;
    for (std::int64_t p : c.pts) {
        const DecodeTimes::Times t = decode.Next(p * 3000);
        EXPECT_LE(t.dts, t.pts);
        if (!dts.empty() && dts.size() != c.startsAnewAt) {
            EXPECT_GT(t.dts, dts.back());
        }
        pts.push_back(t.pts);
        dts.push_back(t.dts);
    }
    std::vector<std::int64_t> wantPts, wantDts;
    for (std::int64_t p : c.wantPts) wantPts.push_back(p < 0 ? p : p * 3000);
    for (std::int64_t d : c.wantDts) wantDts.push_back(d * 3000);
    if (!c.wantPts.empty()) {
        EXPECT_EQ(pts, wantPts);
    }
    if (!c.wantDts.empty()) {
        EXPECT_EQ(dts, wantDts);
    }
    EXPECT_EQ(decode.Reorder(), c.finalReorder);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DecodeTimesTable,
    ::testing::Values(
        DecodeCase{"NoBFrames", 0, {0, 1, 2, 3}, {0, 1, 2, 3}, {0, 1, 2, 3}, 0},
        // I P B B: reordered by one.
        DecodeCase{"OneBFrameDeep",
                   1,
                   {0, 3, 1, 2, 6, 4, 5},
                   {0, 3, 1, 2, 6, 4, 5},
                   {-1, 0, 1, 2, 3, 4, 5},
                   1},
        // I P B(ref) b b, a pyramid: reordered by two.
        DecodeCase{"Pyramid",
                   2,
                   {0, 4, 2, 1, 3, 8, 6, 5, 7},
                   {0, 4, 2, 1, 3, 8, 6, 5, 7},
                   {-2, -1, 0, 1, 2, 3, 4, 5, 6},
                   2},
        // A deeper depth than needed only moves the decode times earlier.
        DecodeCase{"DeeperThanNeeded", 3, {0, 1, 2}, {0, 1, 2}, {-3, -2, -1}, 3},
        // B-frames in a stream said to have none: each frame out of order is moved to the
        // next tick, and the depth grows until it covers them.
        DecodeCase{"DepthLearned", 0, {0, 3, 1, 2, 6, 4, 5, 9, 7, 8}, {}, {}, 2},
        // A jump of the camera's clock (a minute back) starts anew.
        DecodeCase{
            "ClockJumpsBack", 0, {1800, 1801, 0, 1}, {1800, 1801, 0, 1}, {1800, 1801, 0, 1}, 0, 2}),
    [](const ::testing::TestParamInfo<DecodeCase>& param) { return param.param.name; });

TEST(DecodeTimes, DemuxerDecodeTimeIsTakenWhenItFits) {
    DecodeTimes decode(2, 3000);
    EXPECT_EQ(decode.Next(0, -6000).dts, -6000);
    EXPECT_EQ(decode.Next(12000, -3000).dts, -3000);
    // Not increasing: the derived one.
    const DecodeTimes::Times t = decode.Next(6000, -3000);
    EXPECT_GT(t.dts, -3000);
    EXPECT_LE(t.dts, 6000);
    // After its picture: the derived one.
    EXPECT_LE(decode.Next(3000, 9000).dts, 3000);
}

}  // namespace
}  // namespace zeb::camlink
