#include "platform/local_time.h"

#include <ctime>

#include "platform/clock.h"

namespace zeb::platform {
namespace {

constexpr std::int64_t kMsPerDay = 86400000;
constexpr std::int64_t kQuarterS = 900;

// The proleptic Gregorian date of a day count since 1970-01-01.
void CivilFromDays(std::int64_t days, std::int64_t* year, unsigned* month, unsigned* day) {
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const auto doe = static_cast<unsigned>(days - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    *day = doy - (153 * mp + 2) / 5 + 1;
    *month = mp < 10 ? mp + 3 : mp - 9;
    *year = static_cast<std::int64_t>(yoe) + era * 400 + (*month <= 2 ? 1 : 0);
}

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The zone's offset from UTC in seconds at that second.
long OffsetAt(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm.tm_gmtoff;
}

}  // namespace

SYSTEMTIME UtcFieldsOf(std::int64_t unixMs) {
    const std::int64_t days = FloorDiv(unixMs, kMsPerDay);
    const std::int64_t msOfDay = unixMs - days * kMsPerDay;
    std::int64_t year = 0;
    unsigned month = 0, day = 0;
    CivilFromDays(days, &year, &month, &day);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(msOfDay / 3600000);
    st.wMinute = static_cast<WORD>(msOfDay / 60000 % 60);
    st.wSecond = static_cast<WORD>(msOfDay / 1000 % 60);
    st.wMilliseconds = static_cast<WORD>(msOfDay % 1000);
    return st;
}

SYSTEMTIME LocalTimeCache::ToLocal(std::int64_t unixMs) {
    const std::int64_t quarter = FloorDiv(FloorDiv(unixMs, 1000), kQuarterS);
    const auto key = static_cast<std::uint32_t>(quarter + 1);
    std::uint64_t entry = entry_.load(std::memory_order_relaxed);
    if (entry == 0 || static_cast<std::uint32_t>(entry >> 32) != key) {
        const auto start = static_cast<std::time_t>(quarter * kQuarterS);
        const long offset = OffsetAt(start);
        if (offset != OffsetAt(start + kQuarterS - 1)) return UnixMsToLocal(unixMs);
        entry = (static_cast<std::uint64_t>(key) << 32) |
                static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
        entry_.store(entry, std::memory_order_relaxed);
    }
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
    return UtcFieldsOf(unixMs + static_cast<std::int64_t>(offset) * 1000);
}

}  // namespace zeb::platform
