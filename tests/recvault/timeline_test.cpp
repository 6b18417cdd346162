// What a channel's recordings cover: spans, gaps, recycled parts and event marks of a
// range, and the UTC range of a local day.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "recvault/reader.h"
#include "recvault/store.h"
#include "recvault/timeline.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::Span;

recvault::SegmentRow Seg(std::int64_t start, std::int64_t end) {
    recvault::SegmentRow r;
    r.startUtcMs = start;
    r.endUtcMs = end;
    return r;
}

struct MergeCase {
    const char* what;
    std::vector<recvault::SegmentRow> segments;
    std::vector<Span> spans;
    std::vector<Span> gaps;  // of [0, 100000)
};

class MergeTest : public ::testing::TestWithParam<MergeCase> {};

TEST_P(MergeTest, SpansAndGaps) {
    const MergeCase& c = GetParam();
    const recvault::Timeline t = recvault::BuildTimeline(c.segments, {}, {}, 0, 100000, 100000);
    EXPECT_EQ(t.spans, c.spans) << c.what;
    EXPECT_EQ(t.gaps, c.gaps) << c.what;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MergeTest,
    ::testing::Values(MergeCase{"nothing recorded", {}, {}, {{0, 100000}}},
                      MergeCase{"one segment",
                                {Seg(10000, 19960)},
                                {{10000, 19961}},
                                {{0, 10000}, {19961, 100000}}},
                      MergeCase{"segments a frame apart are one span",
                                {Seg(10000, 19960), Seg(20000, 29960), Seg(30000, 39960)},
                                {{10000, 39961}},
                                {{0, 10000}, {39961, 100000}}},
                      MergeCase{"an outage is a gap",
                                {Seg(10000, 19960), Seg(50000, 59960)},
                                {{10000, 19961}, {50000, 59961}},
                                {{0, 10000}, {19961, 50000}, {59961, 100000}}},
                      MergeCase{"two drives, out of order, overlapping",
                                {Seg(50000, 70000), Seg(10000, 30000), Seg(25000, 52000)},
                                {{10000, 70001}},
                                {{0, 10000}, {70001, 100000}}},
                      MergeCase{"clipped to the range",
                                {Seg(-5000, 5000), Seg(95000, 120000)},
                                {{0, 5001}, {95000, 100000}},
                                {{5001, 95000}}}),
    [](const auto& p) { return std::to_string(p.index); });

TEST(Timeline, GapsStopAtNowAndRecycledPartsAreNamed) {
    // Recorded 10-20 s and 60-70 s; 20-60 s was recycled; it is 80 s now.
    const recvault::Timeline t = recvault::BuildTimeline(
        {Seg(10000, 19999), Seg(60000, 69999)}, {{15000, 45000}, {45000, 60000}},
        {{1, 1, 65, 0, 0}, {1, 1, 5, 0, 0}, {1, 1, 150, 0, 0}}, 0, 100000, 80000);
    EXPECT_EQ(t.gaps, (std::vector<Span>{{0, 10000}, {20000, 60000}, {70000, 80000}}));
    EXPECT_EQ(t.recycled, (std::vector<Span>{{20000, 60000}}));
    ASSERT_EQ(t.events.size(), 2u);  // the one at 150 s is outside the range
    EXPECT_EQ(t.events[0].utcS, 5);
    EXPECT_EQ(t.events[1].utcS, 65);
}

// The local day in a time zone with daylight saving time.
class LocalDayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* tz = std::getenv("TZ");
        saved_ = tz != nullptr ? tz : "";
        hadTz_ = tz != nullptr;
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
    }
    void TearDown() override {
        if (hadTz_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    std::string saved_;
    bool hadTz_ = false;
};

TEST_F(LocalDayTest, DaysOf23And25HoursAndBadDates) {
    struct Case {
        int y, m, d;
        std::int64_t fromUtcMs;
        std::int64_t hours;
    };
    const Case cases[] = {
        {2026, 12, 24, UtcMs(2026, 12, 23, 23), 24},  // winter, UTC+1
        {2026, 3, 29, UtcMs(2026, 3, 28, 23), 23},    // clocks go forward
        {2026, 10, 25, UtcMs(2026, 10, 24, 22), 25},  // clocks go back
        {2026, 7, 1, UtcMs(2026, 6, 30, 22), 24},     // summer, UTC+2
    };
    for (const Case& c : cases) {
        std::int64_t from = 0, to = 0;
        ASSERT_TRUE(recvault::LocalDayUtcRange(c.y, c.m, c.d, from, to)) << c.m << "-" << c.d;
        EXPECT_EQ(from, c.fromUtcMs) << c.m << "-" << c.d;
        EXPECT_EQ(to - from, c.hours * 3600 * 1000) << c.m << "-" << c.d;
    }
    std::int64_t from = 0, to = 0;
    EXPECT_FALSE(recvault::LocalDayUtcRange(2026, 2, 29, from, to));
    EXPECT_FALSE(recvault::LocalDayUtcRange(2026, 13, 1, from, to));
    EXPECT_FALSE(recvault::LocalDayUtcRange(2026, 4, 31, from, to));
    EXPECT_TRUE(recvault::LocalDayUtcRange(2028, 2, 29, from, to));
}

// A real store: two recordings with an outage between them, on two drives.
TEST(Timeline, ReadsSpansAcrossDrivesOfARealStore) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('D', tmp / "d");
    const std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 5, 10, 10);
    const std::int64_t start = UtcMs(2026, 12, 24, 10);
    for (const char* drive : {"C", "D"}) {
        recvault::RecVault store(drives, nullptr, TestOptions(10));
        OpenStore(store, drive);
        FS_HANDLE h = OpenChannel(store, 3);
        // C holds 10:00:00-10:00:05, D 10:01:00-10:01:05.
        ASSERT_EQ(
            FeedFrames(store, h, FS_CODEC_H264, frames, start + (drive[0] == 'C' ? 0 : 60000), 10),
            0);
    }
    recvault::StoreReader c, d;
    ASSERT_TRUE(c.Open(tmp / "c/ZEB NVR Record"));
    ASSERT_TRUE(d.Open(tmp / "d/ZEB NVR Record"));
    const recvault::Timeline t =
        recvault::ReadTimeline({&d, &c, nullptr}, 3, start, start + 120000, start + 120000);
    ASSERT_EQ(t.spans.size(), 2u);
    EXPECT_EQ(t.spans[0].startUtcMs, start);
    EXPECT_NEAR(static_cast<double>(t.spans[0].endUtcMs - start), 5000, 100);
    EXPECT_EQ(t.spans[1].startUtcMs, start + 60000);
    EXPECT_EQ(
        recvault::ReadTimeline({&c, &d}, 4, start, start + 120000, start + 120000).spans.size(),
        0u);
}

}  // namespace
}  // namespace zeb::test
