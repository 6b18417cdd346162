#include "platform/clock.h"

#include <chrono>

namespace zeb::platform {

std::int64_t RealClock::UnixMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t RealClock::MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

IClock& SystemClock() {
    static RealClock clock;
    return clock;
}

namespace {

SYSTEMTIME FromTm(const std::tm& tm, std::int64_t unixMs) {
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    std::int64_t ms = unixMs % 1000;
    if (ms < 0) ms += 1000;
    st.wMilliseconds = static_cast<WORD>(ms);
    return st;
}

std::time_t Seconds(std::int64_t unixMs) {
    std::int64_t s = unixMs / 1000;
    if (unixMs < 0 && unixMs % 1000 != 0) --s;
    return static_cast<std::time_t>(s);
}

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

}  // namespace

// Calendar arithmetic, not gmtime_r: the frame path calls it per frame, and the C
// library takes its process-wide time-zone lock for gmtime_r too.
SYSTEMTIME UnixMsToUtc(std::int64_t unixMs) {
    constexpr std::int64_t kMsPerDay = 86400000;
    std::int64_t days = unixMs / kMsPerDay;
    if (unixMs % kMsPerDay < 0) --days;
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

SYSTEMTIME UnixMsToLocal(std::int64_t unixMs) {
    std::time_t t = Seconds(unixMs);
    std::tm tm{};
    localtime_r(&t, &tm);
    return FromTm(tm, unixMs);
}

std::int64_t DaysFromCivil(int year, int month, int day) {
    std::int64_t y = year - (month <= 2 ? 1 : 0);
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::int64_t doy = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

namespace {
constexpr std::int64_t kFileTimeEpochDays = 134774;  // 1601-01-01 to 1970-01-01
constexpr std::int64_t kTicksPerMs = 10000;
}  // namespace

std::int64_t SystemTimeToFileTime(const SYSTEMTIME& st) {
    const std::int64_t days = DaysFromCivil(st.wYear, st.wMonth, st.wDay) + kFileTimeEpochDays;
    const std::int64_t ms =
        ((days * 24 + st.wHour) * 60 + st.wMinute) * 60000 + st.wSecond * 1000 + st.wMilliseconds;
    return ms * kTicksPerMs;
}

SYSTEMTIME FileTimeToSystemTime(std::int64_t fileTime) {
    const std::int64_t unixMs = fileTime / kTicksPerMs - kFileTimeEpochDays * 86400000;
    return UnixMsToUtc(unixMs);
}

std::time_t LocalSystemTimeToTime(const SYSTEMTIME& st) {
    std::tm tm{};
    tm.tm_year = st.wYear - 1900;
    tm.tm_mon = st.wMonth - 1;
    tm.tm_mday = st.wDay;
    tm.tm_hour = st.wHour;
    tm.tm_min = st.wMinute;
    tm.tm_sec = st.wSecond;
    tm.tm_isdst = -1;
    return std::mktime(&tm);
}

}  // namespace zeb::platform
