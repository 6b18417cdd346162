#include <gtest/gtest.h>

#include "core/shared_state.h"
#include "platform/clock.h"
#include "recording/frame_clock.h"
#include "support/fake_clock.h"
#include "support/recording_log.h"

using namespace zeb::recording;
using zeb::platform::UnixMsToUtc;

namespace {

SYSTEMTIME Utc(std::int64_t ms) {
    return UnixMsToUtc(ms);
}
std::int64_t Ms(const SYSTEMTIME& st) {
    return (zeb::platform::SystemTimeToFileTime(st) / 10000) - 11644473600000LL;
}

TEST(TimeConversions, DiffAddAndSeconds) {
    const std::int64_t t = zeb::test::UtcMs(2026, 12, 31, 23, 59, 59) + 990;
    EXPECT_EQ(SystemTimeDiffMs(Utc(t + 20), Utc(t)), 20);
    EXPECT_EQ(SystemTimeDiffMs(Utc(t), Utc(t + 86400000)), -86400000);
    SYSTEMTIME dst = Utc(t);
    SystemTimeAddMs(Utc(t), dst, 15);  // across the year
    EXPECT_EQ(dst.wYear, 2027);
    EXPECT_EQ(dst.wMilliseconds, 5);
    EXPECT_EQ(Ms(dst), t + 15);
    SYSTEMTIME same = Utc(t);
    SystemTimeAddMs(Utc(t + 500), same, 0);  // 0: nothing at all
    EXPECT_EQ(Ms(same), t);

    SYSTEMTIME local = zeb::platform::UnixMsToLocal(t);
    EXPECT_EQ(SystemTimeToSeconds(local), static_cast<std::int32_t>(t / 1000));
    SYSTEMTIME bad = local;
    bad.wYear = 1899;
    EXPECT_EQ(SystemTimeToSeconds(bad), 0);
    struct {
        WORD SYSTEMTIME::*field;
        WORD value;
    } outOfRange[] = {{&SYSTEMTIME::wMonth, 13},  {&SYSTEMTIME::wMonth, 0},
                      {&SYSTEMTIME::wDay, 32},    {&SYSTEMTIME::wHour, 24},
                      {&SYSTEMTIME::wMinute, 60}, {&SYSTEMTIME::wSecond, 60}};
    for (const auto& c : outOfRange) {
        SYSTEMTIME x = local;
        x.*c.field = c.value;
        EXPECT_EQ(SystemTimeToSeconds(x), 0) << c.value;
    }
    EXPECT_EQ(FormatLocalSeconds(t / 1000, "%Y-%m-%d %H:%M:%S"), "2027-01-01 00:59:59");
}

struct FrameClockTest : ::testing::Test {
    zeb::core::SharedState state;
    zeb::test::RecordingLog log;
    std::vector<std::string> debug;
    FrameClock clock{log, [this](const std::string& l) { debug.push_back(l); }};
    const std::int64_t t0 = zeb::test::UtcMs(2026, 12, 24, 9, 0, 0);
    static constexpr int ch = 2;

    int Frame(std::int64_t ms) {
        zeb::core::Channel& c = state.m_Channel[ch];
        zeb::core::MutexLock lock(c.m_csFrameClock);
        int r = clock.SetClusterDataModify(zeb::platform::UnixMsToLocal(ms), Utc(ms), c);
        state.m_Channel[ch].m_stLastRecvUtc = Utc(ms);  // as the callback does after each frame
        state.m_Channel[ch].m_stLastRecvLocal = zeb::platform::UnixMsToLocal(ms);
        return r;
    }
    std::int64_t StampUtc() { return Ms(state.m_Channel[ch].m_DataRef.stSystemTime); }
    // Prepares a channel whose previous frame came at `last` with its UTC stamp at `stamp`.
    void Prime(int fps, std::int64_t last, std::int64_t stamp) {
        state.m_Channel[ch].nFrameRate = fps;
        Frame(last);
        state.m_Channel[ch].m_DataRef.stSystemTime = Utc(stamp);
        state.m_Channel[ch].m_DataRef.stLocalTime = zeb::platform::UnixMsToLocal(stamp);
        state.m_Channel[ch].m_nTimeResync = 0;
    }
};

TEST_F(FrameClockTest, TheIntervalIsTheFramePeriodRoundedDownToTenMilliseconds) {
    struct Case {
        int fps;
        int interval;
    } cases[] = {{30, 30}, {7, 140}, {25, 40}, {1, 1000}, {100, 10}, {200, kMinFrameIntervalMs}};
    for (const auto& c : cases) {
        state.m_Channel[ch].m_nFrameInterval = 0;
        state.m_Channel[ch].m_DataRef = {};
        state.m_Channel[ch].nFrameRate = c.fps;
        EXPECT_EQ(Frame(t0), 0);
        EXPECT_EQ(state.m_Channel[ch].m_nFrameInterval, c.interval) << c.fps;
        EXPECT_EQ(state.m_Channel[ch].m_nLocalOffSet, c.interval) << c.fps;
        EXPECT_EQ(StampUtc(), t0) << "the first frame resynchronises";
    }
    EXPECT_EQ(debug.front(), "FPS : 30 , nLocalOffSet[2] : 30");
}

TEST_F(FrameClockTest, AnUnknownFrameRateResynchronisesEveryFrameAndFails) {
    EXPECT_EQ(Frame(t0), -1);
    EXPECT_EQ(Frame(t0 + 40), -1);
    EXPECT_EQ(StampUtc(), t0 + 40);
    EXPECT_EQ(state.m_Channel[ch].m_nFrameInterval, 0);
    EXPECT_EQ(log.Texts(),
              std::vector<std::string>(2, "CH [3] : SetDSTTime , GetVideoFrameRate error "));
}

TEST_F(FrameClockTest, StepsFollowTheTableOfCases) {
    struct Case {
        const char* name;
        int fps;
        std::int64_t sinceLast;  // d1
        std::int64_t behind;     // real clock minus stamp at the frame (d2)
        std::int64_t expected;   // the new stamp minus the real clock (positive: ahead)
    } cases[] = {
        {"in step, stamp on the clock: half the distance", 30, 30, 0, 15},
        {"in step, stamp behind: resync", 30, 30, 10, 0},
        {"in step, stamp slightly ahead: half the distance", 30, 30, -20, 20 + 15},
        {"in step, stamp far ahead", 10, 150, -500, 500 + 20},
        {"gap, stamp on the clock: one millisecond", 30, 5000, 0, 1},
        {"gap, stamp 4 s behind: resync", 30, 5000, 4000, 0},
        {"gap, stamp 0.5 s behind: one interval", 30, 5000, 500, -500 + 30},
        {"gap, stamp 500 ms ahead, interval 100", 10, 5000, -500, 500 + 21},
        {"gap, stamp slightly ahead: one millisecond", 10, 5000, -50, 50 + 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        state.m_Channel[ch].m_DataRef = {};
        state.m_Channel[ch].m_nFrameInterval = 0;
        state.m_Channel[ch].m_stLastRecvUtc = {};
        const std::int64_t now = t0 + 100000;
        Prime(c.fps, now - c.sinceLast, now - c.behind);
        EXPECT_EQ(Frame(now), 0);
        EXPECT_EQ(StampUtc() - now, c.expected);
        // The local stamp moves by the same step.
        EXPECT_EQ(SystemTimeDiffMs(state.m_Channel[ch].m_DataRef.stLocalTime,
                                   zeb::platform::UnixMsToLocal(now)),
                  c.expected);
    }
}

TEST_F(FrameClockTest, AfterAGapTheNextFrameStepsByOneInterval) {
    Prime(30, t0, t0);
    Frame(t0 + 5000);  // gap: resync flag set
    EXPECT_EQ(state.m_Channel[ch].m_nTimeResync, 1);
    const std::int64_t before = StampUtc();
    Frame(t0 + 5030);
    EXPECT_EQ(StampUtc() - before, 30);
    EXPECT_EQ(state.m_Channel[ch].m_nTimeResync, 0);
}

TEST_F(FrameClockTest, TwoFramesInTheSameMillisecondStepByTheInterval) {
    Prime(25, t0, t0);
    Frame(t0);
    EXPECT_EQ(StampUtc(), t0 + 40);
    EXPECT_EQ(state.m_Channel[ch].m_nTimeResync, 1);
    Frame(t0);
    EXPECT_EQ(state.m_Channel[ch].m_nTimeResync, 2);
}

TEST_F(FrameClockTest, AClockSetBackLogsAndResynchronises) {
    Prime(30, t0, t0);
    log.Clear();
    Frame(t0 - 60000);
    EXPECT_EQ(StampUtc(), t0 - 60000);
    auto lines = log.Texts();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "CH [03]: SetClusterDataModify : Local Time Get Error (Timer Server ) ");
    EXPECT_EQ(lines[1],
              "CH [03]: Last Save Local Time (10:00:00.000) - Present Local Time  (09:59:00.000) ");
}

TEST_F(FrameClockTest, AnAdjustMinuteHoldsTheStepAtOne) {
    // Stamp 500 ms ahead after a gap would step 21 ms; in the minute before an
    // adjust minute it steps 1.
    clock.m_nAdjustMinuteCount = 1;
    clock.m_nAdjustMinute[0] = 0;  // the minute before is 59
    const std::int64_t now = zeb::test::UtcMs(2026, 12, 24, 9, 59, 30);
    Prime(10, now - 5000, now + 500);
    Frame(now);
    EXPECT_EQ(StampUtc() - now, 501);
}

TEST_F(FrameClockTest, AGapLongerThan300MsIsReportedToDebugOutput) {
    Prime(30, t0, t0);
    debug.clear();
    Frame(t0 + 301);
    EXPECT_EQ(debug, std::vector<std::string>{"CH [03] Need Check "});
}

}  // namespace
