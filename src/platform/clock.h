// Injectable time source: wall time (UTC) and a monotonic clock, plus the
// conversions to the date-time record. Local time follows the process time zone.
#pragma once

#include <cstdint>
#include <ctime>

#include "contracts/wintypes.h"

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

// Days since 1970-01-01 of a civil date (proleptic Gregorian calendar).
std::int64_t DaysFromCivil(int year, int month, int day);
// The record's fields as 100-ns units since 1601-01-01 (no time zone applied).
std::int64_t SystemTimeToFileTime(const SYSTEMTIME& st);
// The inverse, with the day of the week filled in.
SYSTEMTIME FileTimeToSystemTime(std::int64_t fileTime);

// mktime of a local date-time record (daylight saving decided by the platform); -1 on failure.
std::time_t LocalSystemTimeToTime(const SYSTEMTIME& st);

}  // namespace zeb::platform
