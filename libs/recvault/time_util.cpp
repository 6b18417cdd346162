#include "recvault/time_util.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zeb::recvault {
namespace {

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t DaysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::tm UtcTm(std::int64_t utcMs) {
    std::time_t t = static_cast<std::time_t>(utcMs >= 0 ? utcMs / 1000 : (utcMs - 999) / 1000);
    std::tm tm{};
    gmtime_r(&t, &tm);
    return tm;
}

int MsPart(std::int64_t utcMs) {
    return static_cast<int>(((utcMs % 1000) + 1000) % 1000);
}

}  // namespace

std::int64_t FieldsToMs(const SYSTEMTIME& t) {
    if (t.wYear < 1970 || t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 ||
        t.wHour > 23 || t.wMinute > 59 || t.wSecond > 59 || t.wMilliseconds > 999) {
        return -1;
    }
    std::int64_t days = DaysFromCivil(t.wYear, t.wMonth, t.wDay);
    return ((days * 24 + t.wHour) * 60 + t.wMinute) * 60000 + t.wSecond * 1000 + t.wMilliseconds;
}

SYSTEMTIME MsToFields(std::int64_t utcMs) {
    std::tm tm = UtcTm(utcMs);
    return SYSTEMTIME{static_cast<WORD>(tm.tm_year + 1900), static_cast<WORD>(tm.tm_mon + 1),
                      static_cast<WORD>(tm.tm_wday),        static_cast<WORD>(tm.tm_mday),
                      static_cast<WORD>(tm.tm_hour),        static_cast<WORD>(tm.tm_min),
                      static_cast<WORD>(tm.tm_sec),         static_cast<WORD>(MsPart(utcMs))};
}

std::string UtcDateText(std::int64_t utcMs) {
    std::tm tm = UtcTm(utcMs);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return buf;
}

std::string UtcTimeText(std::int64_t utcMs) {
    std::tm tm = UtcTm(utcMs);
    char buf[48];
    std::snprintf(buf, sizeof buf, "%02d%02d%02d.%03d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                  MsPart(utcMs));
    return buf;
}

std::string UtcIsoText(std::int64_t utcMs) {
    std::tm tm = UtcTm(utcMs);
    char buf[80];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, MsPart(utcMs));
    return buf;
}

std::int64_t EventUtcSeconds(std::int64_t systemS) {
    std::time_t t = static_cast<std::time_t>(systemS);
    std::tm tm{};
    if (localtime_r(&t, &tm) == nullptr) return systemS;
    return static_cast<std::int64_t>(timegm(&tm));
}

std::int64_t WallNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

std::int64_t MonoNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace zeb::recvault
