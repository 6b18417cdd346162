// Date-time records as milliseconds, without the C library's time zone state.
#pragma once

#include <cstdint>
#include <string>

#include "contracts/wintypes.h"

namespace zeb::recvault {

// Milliseconds since 1970 of the fields taken as UTC; -1 when a field is out of range.
std::int64_t FieldsToMs(const SYSTEMTIME& t);
// The fields of a UTC millisecond value (the day of the week included).
SYSTEMTIME MsToFields(std::int64_t utcMs);
// "YYYYMMDD" and "HHMMSS.mmm" of a UTC millisecond value.
std::string UtcDateText(std::int64_t utcMs);
std::string UtcTimeText(std::int64_t utcMs);
// ISO 8601 UTC text, for log lines.
std::string UtcIsoText(std::int64_t utcMs);
// Real UTC seconds of an event record's tSystemTime (UTC fields taken as local time).
std::int64_t EventUtcSeconds(std::int64_t systemS);
// Milliseconds since the epoch, wall clock; for bookkeeping only, never for the index.
std::int64_t WallNowMs();
// Milliseconds of the monotonic clock: intervals only.
std::int64_t MonoNowMs();

}  // namespace zeb::recvault
