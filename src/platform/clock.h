// Injectable time source: wall time (UTC) and a monotonic clock, plus the
// conversions to the date-time record. Local time follows the process time zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "platform/wintypes.h"

namespace zeb::platform {

class IClock {
  public:
    virtual ~IClock() = default;
    // Milliseconds since the Unix epoch, UTC; may jump (clock set back or forward).
    virtual std::int64_t UnixMs() = 0;
    // Milliseconds on a clock that never goes back; the origin is arbitrary.
    virtual std::int64_t MonotonicMs() = 0;
};

class RealClock final : public IClock {
  public:
    std::int64_t UnixMs() override;
    std::int64_t MonotonicMs() override;
};

// The process-wide real clock, for production wiring only.
IClock& SystemClock();

SYSTEMTIME UnixMsToUtc(std::int64_t unixMs);
SYSTEMTIME UnixMsToLocal(std::int64_t unixMs);
inline SYSTEMTIME NowUtc(IClock& clock) {
    return UnixMsToUtc(clock.UnixMs());
}
inline SYSTEMTIME NowLocal(IClock& clock) {
    return UnixMsToLocal(clock.UnixMs());
}

// mktime of a local date-time record (daylight saving decided by the platform); -1 on failure.
std::time_t LocalSystemTimeToTime(const SYSTEMTIME& st);

}  // namespace zeb::platform
