#include <gtest/gtest.h>

#include <dirent.h>
#include <condition_variable>
#include <mutex>
#include <set>

#include "logging/log_retention.h"
#include "support/fake_clock.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

using namespace zeb::logging;

namespace {

std::string DateName(std::int64_t localMs, const char* suffix = ".txt") {
    SYSTEMTIME st = zeb::platform::UnixMsToLocal(localMs);
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%04d%02d%02d%s", st.wYear, st.wMonth, st.wDay, suffix);
    return buf;
}

std::set<std::string> Files(const std::string& folder) {
    std::set<std::string> names;
    if (DIR* d = opendir(folder.c_str())) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') names.insert(e->d_name);
        closedir(d);
    }
    return names;
}

constexpr std::int64_t kDay = 86400000;

// The 30-day rule on real files, at several times of day and across a
// daylight-saving change inside the period.
TEST(LogRetention, ThirtyDaysAreKeptThirtyOneAreDeleted) {
    const std::int64_t nows[] = {
        zeb::test::LocalMs(2026, 12, 24, 0, 0, 30),
        zeb::test::LocalMs(2026, 12, 24, 12, 0, 0),
        zeb::test::LocalMs(2026, 12, 24, 23, 59, 59),
        zeb::test::LocalMs(2026, 4, 20, 0, 0, 1),     // DST began 29 days ago
        zeb::test::LocalMs(2026, 11, 20, 23, 30, 0),  // DST ended in the period
    };
    for (std::int64_t now : nows) {
        zeb::test::TempDir root;
        std::string folder = root / "ZEB NVR/Log/";
        zeb::test::FakeClock clock(now);
        // Calendar dates, built at noon so the name never slips a day.
        SYSTEMTIME today = zeb::platform::UnixMsToLocal(now);
        std::int64_t noon = zeb::test::LocalMs(today.wYear, today.wMonth, today.wDay, 12);
        struct Case {
            std::string name;
            bool kept;
        } cases[] = {
            {DateName(noon), true},
            {DateName(noon - 1 * kDay), true},
            {DateName(noon - 30 * kDay), true},
            {DateName(noon - 31 * kDay), false},
            {DateName(noon - 32 * kDay), false},
            {DateName(noon - 400 * kDay), false},
            {DateName(noon + 3 * kDay), true},  // a future date
            {"readme.txt", false},              // no year: infinitely old
            {"0001.txt", false},                // a year before 1900
            {"2026.txt", true},                 // a year, but no month or day: skipped
            {"20261399.txt", true},             // impossible month and day: skipped
            {"notes.log", true},                // not a .txt file
            {DateName(noon - 40 * kDay, ".TXT"), false},
        };
        for (const auto& c : cases) zeb::test::WriteFile(folder + c.name, "x");
        zeb::test::RecordingLog log;
        int keep = 30;
        LogRetention retention(
            clock, log, [&] { return folder; }, keep);
        retention.DeleteLogFileThread();
        auto left = Files(folder);
        for (const auto& c : cases)
            EXPECT_EQ(left.count(c.name) == 1, c.kept) << c.name << " at " << DateName(now);
        EXPECT_EQ(log.Texts(), std::vector<std::string>{
                                   "================== DeleteLogFileThread===================="});
    }
}

TEST(LogRetention, KeepDaysBelowOneDeletesNothing) {
    zeb::test::TempDir root;
    std::string folder = root / "Log/";
    zeb::test::WriteFile(folder + "readme.txt", "x");
    zeb::test::FakeClock clock;
    zeb::test::RecordingLog log;
    int keep = 0;
    LogRetention retention(
        clock, log, [&] { return folder; }, keep);
    retention.DeleteLogFileThread();
    EXPECT_EQ(Files(folder).count("readme.txt"), 1u);
}

// A log sink that holds the clean-up thread at its opening line.
class GateLog final : public ILogSink {
  public:
    void WriteLog(const std::string&, int) override {
        std::unique_lock lock(m);
        ++calls;
        cv.notify_all();
        cv.wait(lock, [&] { return open; });
    }
    void Open() {
        std::lock_guard lock(m);
        open = true;
        cv.notify_all();
    }
    void WaitForCall() {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return calls > 0; });
    }
    std::mutex m;
    std::condition_variable cv;
    bool open = false;
    int calls = 0;
};

TEST(LogRetention, ARequestWhileRunningStartsNoSecondThread) {
    zeb::test::TempDir root;
    zeb::test::FakeClock clock;
    GateLog log;
    int keep = 30;
    LogRetention retention(
        clock, log, [&] { return root / "Log/"; }, keep);
    retention.StartLogCleanThread();
    log.WaitForCall();
    EXPECT_TRUE(retention.Running());
    retention.StartLogCleanThread();
    retention.StartLogCleanThread();
    log.Open();
    while (retention.Running()) std::this_thread::yield();
    retention.ForgetFinished();
    EXPECT_EQ(log.calls, 1);
    // Idle again: the next request runs.
    retention.StartLogCleanThread();
    while (retention.Running()) std::this_thread::yield();
    retention.ForgetFinished();
    EXPECT_EQ(log.calls, 2);
}

}  // namespace
