#include "recvault/media_clock.h"

#include <algorithm>
#include <cstdlib>

namespace zeb::recvault {
namespace {

// 90 kHz ticks as µs, rounded down (also below zero).
std::int64_t TicksToUs(std::int64_t ticks) {
    const std::int64_t scaled = ticks * 100;
    return scaled >= 0 ? scaled / 9 : -((-scaled + 8) / 9);
}

}  // namespace

std::int64_t MediaClock::Mapped(std::int64_t ticks) const {
    return baseUs_ + TicksToUs(ticks - baseTicks_) + correctionNs_ / 1000;
}

void MediaClock::Keep(const _MEDIA_TIME_& t) {
    lastDts_ = t.llDts;
    lastMonoMs_ = t.llMonotonicMs;
    lastWallOffsetMs_ = t.llArrivalMs - t.llMonotonicMs;
}

SampleTime MediaClock::Anchor(const _MEDIA_TIME_& t) {
    anchored_ = true;
    baseTicks_ = t.llDts;
    baseUs_ = t.llArrivalMs * 1000;
    correctionNs_ = 0;
    slipSinceMs_ = -1;
    Keep(t);
    return SampleTime{Mapped(std::max(t.llPts, t.llDts)), baseUs_, true};
}

SampleTime MediaClock::Map(const _MEDIA_TIME_& t) {
    if (anchored_ && t.llDts == lastDts_ && t.llMonotonicMs == lastMonoMs_) return last_;
    last_ = Next(t);
    return last_;
}

SampleTime MediaClock::Next(const _MEDIA_TIME_& t) {
    if (!anchored_) return Anchor(t);
    const std::int64_t stepUs = TicksToUs(t.llDts - lastDts_);
    const std::int64_t passedUs = (t.llMonotonicMs - lastMonoMs_) * 1000;
    const std::int64_t wallSetUs = (t.llArrivalMs - t.llMonotonicMs - lastWallOffsetMs_) * 1000;
    // The camera's clock went back or ran ahead of the time that passed; the wall clock
    // was set. (A stream that stalled and comes in a burst is late, not a jump.)
    if (t.llDts <= lastDts_ || stepUs - passedUs > jumpUs_ || std::llabs(wallSetUs) > jumpUs_)
        return Anchor(t);
    const std::int64_t errorUs = t.llArrivalMs * 1000 - Mapped(t.llDts);
    // Farther from the arrivals than a jump, for as long as a jump: the two clocks drift
    // apart faster than the slew can follow.
    if (std::llabs(errorUs) > jumpUs_) {
        if (slipSinceMs_ < 0) slipSinceMs_ = t.llMonotonicMs;
        if ((t.llMonotonicMs - slipSinceMs_) * 1000 >= jumpUs_) return Anchor(t);
    } else {
        slipSinceMs_ = -1;
    }
    // At most kMaxSlewPpm of the stream time that passed: ns = µs * ppm / 1000.
    const std::int64_t limitNs = stepUs * kMaxSlewPpm / 1000;
    correctionNs_ += std::clamp(errorUs * 1000, -limitNs, limitNs);
    Keep(t);
    return SampleTime{Mapped(std::max(t.llPts, t.llDts)), Mapped(t.llDts), false};
}

}  // namespace zeb::recvault
