// Sample times of one channel from the stream's own clock: the decode time of the first
// frame is anchored at its arrival (wall clock, UTC), later ones follow the stream's
// clock, and a correction keeps the mapping within a bounded slew of the arrivals.
// docs/design/time.md
#pragma once

#include <cstdint>

#include "contracts/fs_control.h"

namespace zeb::recvault {

// The most the mapping is corrected toward the arrivals: 500 µs per second.
inline constexpr std::int64_t kMaxSlewPpm = 500;

struct SampleTime {
    std::int64_t ptsUs = 0;  // presentation, µs since 1970 UTC
    std::int64_t dtsUs = 0;  // decode, µs since 1970 UTC
    bool restart = false;    // anchored anew: the segment in progress ends here
};

class MediaClock {
  public:
    // jumpMs: a step of either clock larger than this is a jump (anchored anew), and so
    // is a mapping this far from the arrivals for this long.
    explicit MediaClock(std::int64_t jumpMs = 2000) : jumpUs_(jumpMs * 1000) {}

    // The times of the next frame; the same frame again (a write tried again) gets the
    // same times.
    SampleTime Map(const _MEDIA_TIME_& t);
    // The next frame anchors anew (a new connection).
    void Reset() { anchored_ = false; }
    bool Anchored() const { return anchored_; }
    // The correction now applied, in ns (positive: later than the stream's clock says).
    std::int64_t CorrectionNs() const { return correctionNs_; }

  private:
    SampleTime Next(const _MEDIA_TIME_& t);
    SampleTime Anchor(const _MEDIA_TIME_& t);
    std::int64_t Mapped(std::int64_t ticks) const;
    void Keep(const _MEDIA_TIME_& t);

    std::int64_t jumpUs_;
    bool anchored_ = false;
    std::int64_t baseTicks_ = 0;  // the anchor: this decode time...
    std::int64_t baseUs_ = 0;     // ...at this wall time
    std::int64_t correctionNs_ = 0;
    std::int64_t lastDts_ = 0;
    std::int64_t lastMonoMs_ = 0;
    std::int64_t lastWallOffsetMs_ = 0;  // wall clock minus monotonic clock
    std::int64_t slipSinceMs_ = -1;      // monotonic: since then farther than a jump
    SampleTime last_;                    // a frame tried again gets the same times
};

}  // namespace zeb::recvault
