// The recorder as a real process: single instance, headless start-up lines in
// the daily log and on standard output, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>

#include "platform/clock.h"
#include "support/process_runner.h"
#include "support/recording_early_stop.h"
#include "support/temp_dir.h"

using namespace zeb::test;

namespace {

struct RecorderProcess : ::testing::Test {
    TempDir home;
    std::map<std::string, std::string> env;

    void SetUp() override {
        mkdir((home / "run").c_str(), 0700);
        env = {{"HOME", home.path()},
               {"XDG_RUNTIME_DIR", home / "run"},
               {"XDG_DATA_HOME", ""},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""}};
        StopStartUpEarly(home / ".local/share");
    }
    std::string TodayLog() {
        SYSTEMTIME st = zeb::platform::NowLocal(zeb::platform::SystemClock());
        char name[32];
        std::snprintf(name, sizeof(name), "%04d%02d%02d.txt", st.wYear, st.wMonth, st.wDay);
        return ReadFile(home / (".local/share/ZEB NVR/Log/" + std::string(name)));
    }
};

TEST_F(RecorderProcess, ASecondInstanceNamesTheFirstAndFailsAndSIGTERMEndsTheFirstCleanly) {
    ChildProcess first;
    ASSERT_TRUE(first.StartIsolated(BinPath("SandpiperNVR"), {}, env, home / "first"));
    ASSERT_TRUE(WaitUntil(
        [&] { return TodayLog().find("Start ZEB NVR failed.") != std::string::npos; }, 20000))
        << TodayLog();

    ChildProcess second;
    ASSERT_TRUE(second.StartIsolated(BinPath("SandpiperNVR"), {}, env, home / "second"));
    int status = 0;
    ASSERT_TRUE(second.Wait(20000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_EQ(second.StdOut(), "");
    EXPECT_EQ(second.StdErr(), "SandpiperNVR: another instance is running (PID " +
                                   std::to_string(first.pid()) + ").\n");

    // The first is still there, with its start-up lines on standard output.
    EXPECT_TRUE(first.Signal(0));
    EXPECT_NE(first.StdOut().find("> Start ZEB NVR failed.\n"), std::string::npos)
        << first.StdOut();

    ASSERT_TRUE(first.Signal(SIGTERM));
    ASSERT_TRUE(first.Wait(20000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    const std::string log = TodayLog();
    EXPECT_NE(log.find("> Unload_SandpiperWebServer() failed. \n"), std::string::npos) << log;
    EXPECT_EQ(log.find("Exit Program ?"), std::string::npos) << "SIGTERM must not ask";
    // The endpoint and lock are released: a new instance starts.
    ChildProcess third;
    ASSERT_TRUE(third.StartIsolated(BinPath("SandpiperNVR"), {}, env, home / "third"));
    EXPECT_TRUE(WaitUntil(
        [&] { return third.StdOut().find("Start ZEB NVR failed.") != std::string::npos; }, 20000));
    third.Signal(SIGTERM);
    EXPECT_TRUE(third.Wait(20000, &status));
}

TEST_F(RecorderProcess, VersionOption) {
    ChildProcess p;
    ASSERT_TRUE(p.Start(BinPath("SandpiperNVR"), {"--version"}, env, home / "v"));
    int status = 0;
    ASSERT_TRUE(p.Wait(10000, &status));
    EXPECT_EQ(p.StdOut(), "SandpiperNVR 1.0.12.0621\n");
}

}  // namespace
