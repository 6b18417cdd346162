// The recorder as a real process: single instance, headless start-up lines in
// the daily log and on standard output, and a clean end on SIGTERM.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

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

// The Qt face is a module the recorder loads only for a display: without one no Qt library
// is mapped, and a module that cannot be loaded leaves it headless with a line that says why.
TEST_F(RecorderProcess, WithoutADesktopItMapsNoQtAndAFaceThatCannotLoadIsNamed) {
    TempDir alone;  // the recorder without its module beside it
    std::filesystem::copy_file(BinPath("SandpiperNVR"), alone / "SandpiperNVR");
    chmod((alone / "SandpiperNVR").c_str(), 0755);
    struct Case {
        const char* name;
        std::string program;
        const char* display;
        const char* wayland;
        std::string stderrHas;  // empty: stderr stays empty
    };
    const std::vector<Case> cases = {
        {"no display named", BinPath("SandpiperNVR"), "", "", ""},
        {"an X display that does not answer", BinPath("SandpiperNVR"), ":4093", "", ""},
        {"a Wayland display and no module", alone / "SandpiperNVR", "", "wayland-none",
         "SandpiperNVR: no desktop face (" + alone / "SandpiperNVR-qt.so" +
             ": cannot open shared object file: No such file or directory): running without a "
             "window.\n"},
    };
    int run = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::map<std::string, std::string> e = env;
        e["DISPLAY"] = c.display;
        e["WAYLAND_DISPLAY"] = c.wayland;
        ChildProcess recorder;
        ASSERT_TRUE(
            recorder.StartIsolated(c.program, {}, e, home / ("face" + std::to_string(++run))));
        // Headless: the start-up lines on standard output.
        ASSERT_TRUE(WaitUntil(
            [&] { return recorder.StdOut().find("Start ZEB NVR failed.") != std::string::npos; },
            20000))
            << recorder.StdErr();
        const std::string maps = ReadFile("/proc/" + std::to_string(recorder.pid()) + "/maps");
        ASSERT_FALSE(maps.empty());
        EXPECT_EQ(maps.find("libQt6"), std::string::npos);
        EXPECT_EQ(maps.find("SandpiperNVR-qt.so"), std::string::npos);
        ASSERT_TRUE(recorder.Signal(SIGTERM));
        int status = 0;
        ASSERT_TRUE(recorder.Wait(20000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        if (c.stderrHas.empty())
            EXPECT_EQ(recorder.StdErr(), "");
        else
            EXPECT_NE(recorder.StdErr().find(c.stderrHas), std::string::npos) << recorder.StdErr();
    }
}

}  // namespace
