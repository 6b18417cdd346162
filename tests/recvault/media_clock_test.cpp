// The store's media clock: the stream's decode times mapped to the wall clock, anchored
// at the first arrival, corrected by at most 500 ppm, anchored anew at a jump of either
// clock. Frames at 30 per second on a virtual clock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "recvault/media_clock.h"
#include "support/fake_clock.h"

namespace zeb::recvault {
namespace {

constexpr std::int64_t kJumpMs = 2000;
constexpr std::int64_t kTicks = 3000;  // one frame at 90 kHz

enum class Event { kNone, kCameraJump, kWallSet, kStall };

struct ClockCase {
    const char* name;
    double cameraPpm;  // the camera's clock against the wall clock (positive: faster)
    int seconds;
    Event event;
    std::int64_t eventMs;  // the jump, the wall clock's step or the stall, 5 s in
    std::int64_t startTicks;
    int restarts;  // anchored anew after the first frame
    // The most the last frame's mapping may be off its arrival; -1: not checked (a drift
    // beyond the slew).
    std::int64_t lastErrorUs;
};

struct Outcome {
    int restarts = 0;
    std::int64_t worstSlewNs = 0;  // largest step beyond its stream step, per µs of it (ppm * 1000)
    std::int64_t longestStepUs = 0;  // largest step of the mapped decode times
    std::int64_t lastErrorUs = 0;    // arrival minus mapping at the last frame
};

Outcome Simulate(const ClockCase& c) {
    test::FakeClock clock;
    MediaClock media(kJumpMs);
    Outcome out;
    const int frames = c.seconds * 30;
    const std::int64_t eventAt = 5 * 30;  // the frame 5 s in
    std::int64_t offsetTicks = 0;
    SampleTime last{};
    std::int64_t lastTicks = 0;
    std::int64_t arrivalMs = 0;  // from the start
    for (int i = 0; i < frames; ++i) {
        const std::int64_t capturedMs = i * 1000LL / 30;
        std::int64_t dueMs = capturedMs;
        if (c.event == Event::kStall && i >= eventAt &&
            capturedMs < eventAt * 1000 / 30 + c.eventMs)
            dueMs = eventAt * 1000 / 30 + c.eventMs + (i - eventAt);  // held back, then a burst
        if (i == eventAt && c.event == Event::kCameraJump) offsetTicks = c.eventMs * 90;
        if (i == eventAt && c.event == Event::kWallSet) clock.SetWall(clock.UnixMs() + c.eventMs);
        if (dueMs > arrivalMs) {
            clock.Advance(dueMs - arrivalMs);
            arrivalMs = dueMs;
        }
        const auto ticks = c.startTicks + offsetTicks +
                           static_cast<std::int64_t>(i * kTicks * (1.0 + c.cameraPpm * 1e-6));
        const SampleTime t =
            media.Map(_MEDIA_TIME_{ticks, ticks, clock.UnixMs(), clock.MonotonicMs()});
        EXPECT_EQ(t.ptsUs, t.dtsUs);
        if (i > 0 && t.restart) ++out.restarts;
        if (i > 0 && !t.restart) {
            const std::int64_t stepUs = t.dtsUs - last.dtsUs;
            const std::int64_t streamUs = (ticks - lastTicks) * 100 / 9;
            // A µs of rounding on either side.
            const std::int64_t beyond =
                std::max<std::int64_t>(std::llabs(stepUs - streamUs) - 2, 0);
            out.worstSlewNs = std::max(out.worstSlewNs, beyond * 1000000 / streamUs);
            out.longestStepUs = std::max(out.longestStepUs, stepUs);
        }
        out.lastErrorUs = clock.UnixMs() * 1000 - t.dtsUs;
        last = t;
        lastTicks = ticks;
    }
    return out;
}

class MediaClockTable : public ::testing::TestWithParam<ClockCase> {};

TEST_P(MediaClockTable, FollowsTheStreamWithinTheSlewAndAnchorsAnewAtJumps) {
    const ClockCase& c = GetParam();
    const Outcome out = Simulate(c);
    EXPECT_EQ(out.restarts, c.restarts);
    // Never corrected faster than 500 ppm (the worst step, in ppm * 1000).
    EXPECT_LE(out.worstSlewNs, kMaxSlewPpm * 1000);
    // Within a jump the mapping stays continuous: a stalled stream keeps its steps.
    EXPECT_LE(out.longestStepUs, 34000);
    if (c.lastErrorUs >= 0) {
        EXPECT_LE(std::llabs(out.lastErrorUs), c.lastErrorUs);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MediaClockTable,
    ::testing::Values(
        ClockCase{"Steady", 0, 60, Event::kNone, 0, 0, 0, 2000},
        ClockCase{"Faster400ppm", 400, 600, Event::kNone, 0, 0, 0, 2000},
        ClockCase{"Slower400ppm", -400, 600, Event::kNone, 0, 0, 0, 2000},
        // 1500 ppm beyond the slew: 2 s apart after about 1330 s, then anchored anew.
        ClockCase{"Faster2000ppm", 2000, 1800, Event::kNone, 0, 0, 1, -1},
        ClockCase{"Slower2000ppm", -2000, 1800, Event::kNone, 0, 0, 1, -1},
        ClockCase{"CameraJumpsForward", 0, 20, Event::kCameraJump, 10000, 0, 1, 2000},
        ClockCase{"CameraJumpsBack", 0, 20, Event::kCameraJump, -5000, 0, 1, 2000},
        ClockCase{"WallClockSetBackAnHour", 0, 20, Event::kWallSet, -3600000, 0, 1, 2000},
        ClockCase{"WallClockSetForward", 0, 20, Event::kWallSet, 3600000, 0, 1, 2000},
        // A step of the wall clock within a jump is taken up at the slew (1 s in 2000 s).
        ClockCase{"WallClockSetWithinAJump", 0, 20, Event::kWallSet, 1000, 0, 0, 1000000},
        ClockCase{"StreamStallsThreeSecondsThenBursts", 0, 20, Event::kStall, 3000, 0, 0, 2000},
        // Past the 32 bits of an RTP time stamp (the SDK unwraps them).
        ClockCase{"BeyondThirtyTwoBits", 0, 20, Event::kNone, 0, 0xFFFFF000LL, 0, 2000}),
    [](const ::testing::TestParamInfo<ClockCase>& param) { return param.param.name; });

TEST(MediaClock, FirstFrameIsAnchoredAtItsArrivalWithItsPresentationOffset) {
    MediaClock media(kJumpMs);
    const SampleTime first = media.Map(_MEDIA_TIME_{9000, 3000, 1'000'000, 50});
    EXPECT_TRUE(first.restart);
    EXPECT_EQ(first.dtsUs, 1'000'000'000);
    EXPECT_EQ(first.ptsUs, 1'000'000'000 + 66666);  // two frames later
    // The same frame again (a write tried again) keeps its times.
    const SampleTime again = media.Map(_MEDIA_TIME_{9000, 3000, 1'000'000, 50});
    EXPECT_EQ(again.dtsUs, first.dtsUs);
    EXPECT_TRUE(again.restart);
    const SampleTime next = media.Map(_MEDIA_TIME_{6000, 6000, 1'000'033, 83});
    EXPECT_FALSE(next.restart);
    EXPECT_EQ(next.ptsUs, next.dtsUs);
    EXPECT_GT(next.dtsUs, first.dtsUs);
    media.Reset();
    EXPECT_TRUE(media.Map(_MEDIA_TIME_{0, 0, 2'000'000, 100}).restart);
}

}  // namespace
}  // namespace zeb::recvault
