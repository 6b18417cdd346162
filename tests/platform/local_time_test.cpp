#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/local_time.h"
#include "support/fake_clock.h"

using zeb::platform::LocalTimeCache;

namespace {

void ExpectFields(const SYSTEMTIME& want, const SYSTEMTIME& got, std::int64_t ms) {
    SCOPED_TRACE("unix ms " + std::to_string(ms));
    EXPECT_EQ(got.wYear, want.wYear);
    EXPECT_EQ(got.wMonth, want.wMonth);
    EXPECT_EQ(got.wDayOfWeek, want.wDayOfWeek);
    EXPECT_EQ(got.wDay, want.wDay);
    EXPECT_EQ(got.wHour, want.wHour);
    EXPECT_EQ(got.wMinute, want.wMinute);
    EXPECT_EQ(got.wSecond, want.wSecond);
    EXPECT_EQ(got.wMilliseconds, want.wMilliseconds);
}

// The C library's UTC fields, to check the calendar arithmetic against.
SYSTEMTIME ByGmtime(std::int64_t unixMs) {
    std::time_t t = static_cast<std::time_t>(unixMs / 1000 - (unixMs % 1000 < 0 ? 1 : 0));
    std::tm tm{};
    gmtime_r(&t, &tm);
    SYSTEMTIME st{};
    st.wYear = static_cast<WORD>(tm.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
    st.wDay = static_cast<WORD>(tm.tm_mday);
    st.wHour = static_cast<WORD>(tm.tm_hour);
    st.wMinute = static_cast<WORD>(tm.tm_min);
    st.wSecond = static_cast<WORD>(tm.tm_sec);
    st.wMilliseconds = static_cast<WORD>((unixMs % 1000 + 1000) % 1000);
    return st;
}

// The process's zone for one test.
class ZoneGuard {
  public:
    explicit ZoneGuard(const char* zone) {
        const char* tz = std::getenv("TZ");
        had_ = tz != nullptr;
        if (had_) saved_ = tz;
        setenv("TZ", zone, 1);
        tzset();
    }
    ~ZoneGuard() {
        if (had_)
            setenv("TZ", saved_.c_str(), 1);
        else
            unsetenv("TZ");
        tzset();
    }
    ZoneGuard(const ZoneGuard&) = delete;
    ZoneGuard& operator=(const ZoneGuard&) = delete;

  private:
    bool had_ = false;
    std::string saved_;
};

TEST(UnixMsToUtc, AsTheCLibraryGivesThem) {
    const std::int64_t cases[] = {
        0,
        1,
        -1,
        -999,
        -1000,
        -86400001,
        951782400000,                                      // 2000-02-29
        951868799999,                                      // its last millisecond
        4107542400000,                                     // 2100-03-01 (2100 is no leap year)
        zeb::test::UtcMs(2026, 12, 31, 23, 59, 59) + 999,  // the year's last millisecond
        zeb::test::UtcMs(2027, 1, 1, 0, 0, 0),
        253402300799999,  // 9999-12-31 23:59:59.999
        -62135596800000,  // 0001-01-01
        -62135596800001,  // a year 0 of the proleptic calendar
    };
    for (const std::int64_t ms : cases)
        ExpectFields(ByGmtime(ms), zeb::platform::UnixMsToUtc(ms), ms);
    // Every day of four centuries, each at another time of day.
    for (std::int64_t day = -73049; day < 73049; day += 1) {
        const std::int64_t ms = day * 86400000 + (day * 7919 % 86400000 + 86400000) % 86400000;
        const SYSTEMTIME want = ByGmtime(ms);
        const SYSTEMTIME got = zeb::platform::UnixMsToUtc(ms);
        if (std::memcmp(&want, &got, sizeof want) != 0) {
            ExpectFields(want, got, ms);
            break;
        }
    }
}

// Every 7.013 s across a daylight-saving change and the quarter hours around it, with
// one cache used in order as frames would use it.
struct ZoneCase {
    const char* zone;
    std::int64_t changeUtcMs;  // a daylight-saving change of that zone (or any instant)
    long changeS;              // how far its offset moves there
};

class LocalTimeCacheZones : public ::testing::TestWithParam<ZoneCase> {};

TEST_P(LocalTimeCacheZones, SameFieldsAsLocaltimeAcrossTheChange) {
    const ZoneCase& c = GetParam();
    ZoneGuard zone(c.zone);
    // The zone is there: its offset is the one it has (a missing zone would be UTC).
    std::time_t before = static_cast<std::time_t>(c.changeUtcMs / 1000 - 3600);
    std::time_t after = before + 7200;
    std::tm tmBefore{}, tmAfter{};
    localtime_r(&before, &tmBefore);
    localtime_r(&after, &tmAfter);
    EXPECT_EQ(tmAfter.tm_gmtoff - tmBefore.tm_gmtoff, c.changeS);
    LocalTimeCache cache;
    const std::int64_t from = c.changeUtcMs - 2 * 3600000 - 123;
    const std::int64_t to = c.changeUtcMs + 2 * 3600000;
    for (std::int64_t ms = from; ms < to; ms += 7013) {
        const SYSTEMTIME want = zeb::platform::UnixMsToLocal(ms);
        const SYSTEMTIME got = cache.ToLocal(ms);
        if (std::memcmp(&want, &got, sizeof want) != 0) {
            ExpectFields(want, got, ms);
            return;
        }
    }
    // Right at the change and the milliseconds beside it.
    for (std::int64_t ms = c.changeUtcMs - 1001; ms <= c.changeUtcMs + 1001; ++ms)
        ASSERT_EQ(cache.ToLocal(ms).wHour, zeb::platform::UnixMsToLocal(ms).wHour) << ms;
}

INSTANTIATE_TEST_SUITE_P(
    Changes, LocalTimeCacheZones,
    ::testing::Values(
        ZoneCase{"Europe/Berlin", zeb::test::UtcMs(2026, 3, 29, 1, 0, 0), 3600},  // 02:00 -> 03:00
        ZoneCase{"Europe/Berlin", zeb::test::UtcMs(2026, 10, 25, 1, 0, 0),
                 -3600},  // 03:00 -> 02:00
        ZoneCase{"America/New_York", zeb::test::UtcMs(2026, 3, 8, 7, 0, 0), 3600},    // spring
        ZoneCase{"America/New_York", zeb::test::UtcMs(2026, 11, 1, 6, 0, 0), -3600},  // autumn
        ZoneCase{"Australia/Lord_Howe", zeb::test::UtcMs(2026, 4, 4, 15, 0, 0),
                 -1800},                                                     // half an hour
        ZoneCase{"Asia/Kolkata", zeb::test::UtcMs(2026, 6, 1, 0, 0, 0), 0},  // +05:30, none
        ZoneCase{"UTC", zeb::test::UtcMs(2026, 6, 1, 0, 0, 0), 0},
        ZoneCase{"<+0130>-1:30<+0230>-2:30,M3.5.0/2:10,M10.5.0/3:10",  // changes at :10
                 zeb::test::UtcMs(2026, 3, 29, 0, 40, 0), 3600}));

TEST(LocalTimeCache, ClockSetBackAndForthAcrossTheChange) {
    ZoneGuard zone("Europe/Berlin");
    LocalTimeCache cache;
    const std::int64_t change = zeb::test::UtcMs(2026, 10, 25, 1, 0, 0);
    const std::int64_t steps[] = {change - 1,       change + 1,     change - 3600000,
                                  change + 3600000, change - 1,     change + 86400000 * 200LL,
                                  change - 1000,    change,         change - 900000,
                                  change + 899999,  change - 900001};
    for (const std::int64_t ms : steps)
        ExpectFields(zeb::platform::UnixMsToLocal(ms), cache.ToLocal(ms), ms);
}

TEST(LocalTimeCache, SharedByThreads) {
    ZoneGuard zone("Europe/Berlin");
    LocalTimeCache cache;
    const std::int64_t change = zeb::test::UtcMs(2026, 3, 29, 1, 0, 0);
    std::vector<std::int64_t> times;
    std::vector<SYSTEMTIME> want;
    for (std::int64_t ms = change - 3600000; ms < change + 3600000; ms += 997) {
        times.push_back(ms);
        want.push_back(zeb::platform::UnixMsToLocal(ms));
    }
    std::vector<int> wrong(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            // Each thread in its own order, so the quarter hours change under the others.
            for (std::size_t k = 0; k < times.size(); ++k) {
                const std::size_t i = (k * (2 * static_cast<std::size_t>(t) + 1)) % times.size();
                const SYSTEMTIME got = cache.ToLocal(times[i]);
                if (std::memcmp(&got, &want[i], sizeof got) != 0)
                    ++wrong[static_cast<std::size_t>(t)];
            }
        });
    }
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(wrong, std::vector<int>(4, 0));
}

}  // namespace
