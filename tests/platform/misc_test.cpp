#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "platform/clock.h"
#include "platform/instance_lock.h"
#include "platform/mm_timer.h"
#include "platform/paths.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

using namespace zeb::platform;

namespace {

TEST(InstanceLock, OnlyOneHolderAtATime) {
    zeb::test::TempDir dir;
    InstanceLock first, second;
    ASSERT_TRUE(first.TryAcquire(dir.path(), "ZEB NVR"));
    EXPECT_FALSE(second.TryAcquire(dir.path(), "ZEB NVR"));
    first.Release();
    EXPECT_TRUE(second.TryAcquire(dir.path(), "ZEB NVR"));
}

TEST(InstanceLock, TheRefusedOneLearnsTheHolderPid) {
    zeb::test::TempDir dir;
    const std::string file = dir / "ZEB NVR.lock";
    struct Case {
        const char* name;
        const char* leftOver;  // content before the holder takes the lock; null: no file
    } cases[] = {{"new file", nullptr}, {"stale longer id", "123456789012\n"}, {"junk", "x"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::remove(file.c_str());
        if (c.leftOver != nullptr) zeb::test::WriteFile(file, c.leftOver);
        InstanceLock holder, refused;
        EXPECT_EQ(refused.HolderPid(), 0);
        ASSERT_TRUE(holder.TryAcquire(dir.path(), "ZEB NVR"));
        EXPECT_EQ(zeb::test::ReadFile(file), std::to_string(getpid()) + "\n");
        EXPECT_FALSE(refused.TryAcquire(dir.path(), "ZEB NVR"));
        EXPECT_EQ(refused.HolderPid(), static_cast<long>(getpid()));
        holder.Release();
        EXPECT_TRUE(refused.TryAcquire(dir.path(), "ZEB NVR"));
        EXPECT_EQ(refused.HolderPid(), 0);
    }
}

TEST(InstanceLock, AnIdNotYetWrittenIsUnknown) {
    zeb::test::TempDir dir;
    const std::string file = dir / "ZEB NVR.lock";
    for (const char* content : {"", "12ab\n", "-5\n"}) {
        SCOPED_TRACE(content);
        zeb::test::WriteFile(file, content);
        const int fd = open(file.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);  // a holder that wrote nothing of use
        InstanceLock refused;
        EXPECT_FALSE(refused.TryAcquire(dir.path(), "ZEB NVR"));
        EXPECT_EQ(refused.HolderPid(), 0);
        close(fd);
    }
}

TEST(Clock, UtcAndLocalRecords) {
    // 2026-03-29 01:30:00 UTC is 03:30 CEST in Berlin, just after the change.
    const std::int64_t ms = zeb::test::UtcMs(2026, 3, 29, 1, 30, 0) + 250;
    SYSTEMTIME utc = UnixMsToUtc(ms);
    EXPECT_EQ(utc.wYear, 2026);
    EXPECT_EQ(utc.wMonth, 3);
    EXPECT_EQ(utc.wDay, 29);
    EXPECT_EQ(utc.wDayOfWeek, 0);  // Sunday
    EXPECT_EQ(utc.wHour, 1);
    EXPECT_EQ(utc.wMilliseconds, 250);
    SYSTEMTIME local = UnixMsToLocal(ms);
    EXPECT_EQ(local.wHour, 3);
    EXPECT_EQ(LocalSystemTimeToTime(local), ms / 1000);
}

TEST(Paths, CreateFolderPathMakesEveryLevel) {
    zeb::test::TempDir dir;
    CreateFolderPath(dir / "A/B/ZEB NVR/Log/");
    struct stat st {};
    ASSERT_EQ(stat((dir / "A/B/ZEB NVR/Log").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    CreateFolderPath("");  // nothing, and no error
}

TEST(Paths, AppDataFolderFollowsXdgThenHome) {
    const char* oldData = getenv("XDG_DATA_HOME");
    std::string saved = oldData ? oldData : "";
    setenv("XDG_DATA_HOME", "/tmp/xdgdata/", 1);
    EXPECT_EQ(AppDataFolder(), "/tmp/xdgdata");
    setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(AppDataFolder(), std::string(getenv("HOME")) + "/.local/share");
    if (oldData)
        setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        unsetenv("XDG_DATA_HOME");
}

TEST(Paths, RuntimeFolderIsPrivate) {
    zeb::test::TempDir dir;
    const char* old = getenv("XDG_RUNTIME_DIR");
    std::string saved = old ? old : "";
    setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
    std::string run = RuntimeFolder();
    EXPECT_EQ(run, dir / "zeb-nvr");
    struct stat st {};
    ASSERT_EQ(stat(run.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    if (old)
        setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
    else
        unsetenv("XDG_RUNTIME_DIR");
}

TEST(ThreadTimer, FiresOnItsOwnThreadAndStopWaitsForTheCallback) {
    ThreadTimerService timers;
    std::mutex m;
    std::condition_variable cv;
    int fired = 0;
    std::thread::id thread;
    unsigned id = timers.Start(10, [&] {
        std::lock_guard lock(m);
        ++fired;
        thread = std::this_thread::get_id();
        cv.notify_all();
    });
    ASSERT_NE(id, 0u);
    {
        std::unique_lock lock(m);
        ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return fired >= 2; }));
        EXPECT_NE(thread, std::this_thread::get_id());
    }
    EXPECT_TRUE(timers.Stop(id));
    int after;
    {
        std::lock_guard lock(m);
        after = fired;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::lock_guard lock(m);
    EXPECT_EQ(fired, after) << "the timer fired after Stop returned";
    EXPECT_FALSE(timers.Stop(id));
}

}  // namespace
