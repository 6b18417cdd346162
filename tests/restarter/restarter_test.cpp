#include "restarter/restarter_dlg.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include "hostreg/peer_process.h"
#include "support/fake_clock.h"
#include "support/fake_launcher.h"
#include "support/fake_window_directory.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::restarter {
namespace {

class RecordingView final : public IRestarterView {
  public:
    void SetStatusText(const std::string& text) override {
        if (texts.empty() || texts.back() != text) texts.push_back(text);
    }
    void SetProgress(int position) override { progress.push_back(position); }
    void Report(const std::string& line) override { reports.push_back(line); }
    std::vector<std::string> texts;  // each change of the static text
    std::vector<int> progress;
    std::vector<std::string> reports;
};

class RestarterTest : public ::testing::Test {
  protected:
    RestarterTest() : loop_(clock_), dlg_(loop_, windows_, launcher_, view_) {
        loop_.BindToCurrentThread();
        recorder_ = tmp_ / "zeb nvr/SandpiperNVR";
        test::WriteFile(recorder_, "#!/bin/sh\n");
        dlg_.SetPath(recorder_);
        windows_.SetWindow(kRecorderWindow, false);
    }
    // Runs 100 ms ticks until the dialog ends or maxSeconds have passed.
    void RunFor(int maxSeconds) {
        for (int i = 0; i < maxSeconds * 10 && !dlg_.Ended(); ++i) {
            clock_.Advance(kTimerPeriodMs);
            loop_.RunPending();
        }
    }

    test::TempDir tmp_;
    std::string recorder_;
    test::FakeClock clock_;
    platform::MessageLoop loop_;
    test::FakeWindowDirectory windows_;
    test::FakeLauncher launcher_;
    RecordingView view_;
    CRestarterDlg dlg_;
};

TEST_F(RestarterTest, RecorderGoneIsStartedOnceAndWaitedFor) {
    dlg_.OnInitDialog();
    // The new recorder's window shows three seconds after its start.
    int startedAt = -1;
    launcher_.OnStart([&](const test::FakeLauncher::Start&) { startedAt = dlg_.Seconds(); });
    for (int s = 0; s < 20 && !dlg_.Ended(); ++s) {
        RunFor(1);
        if (startedAt >= 0 && dlg_.Seconds() == startedAt + 3)
            windows_.SetWindow(kRecorderWindow, true);
    }
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), kResultFinished);
    EXPECT_EQ(startedAt, 5);
    EXPECT_EQ(dlg_.Seconds(), 9);  // window up at 8 s, seen at the next check
    ASSERT_EQ(launcher_.Starts().size(), 1u);
    EXPECT_EQ(launcher_.Starts()[0].program, recorder_);
    EXPECT_TRUE(launcher_.Starts()[0].args.empty());
    EXPECT_EQ(view_.texts, (std::vector<std::string>{"Initialize NVR...", "Running NVR...",
                                                     "Finished Restarter"}));
    EXPECT_TRUE(view_.reports.empty());
    EXPECT_FALSE(loop_.HasTimer(kTimerProgress));
    EXPECT_TRUE(loop_.HasQuit());
}

TEST_F(RestarterTest, NoCheckBeforeFiveSecondsAndProgressFillsEachSecond) {
    dlg_.OnInitDialog();
    RunFor(4);
    EXPECT_EQ(windows_.ExistsQueries(kRecorderWindow), 0);
    ASSERT_GE(view_.progress.size(), 12u);
    EXPECT_EQ(std::vector<int>(view_.progress.begin(), view_.progress.begin() + 12),
              (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 10, 20}));
    RunFor(1);
    EXPECT_EQ(windows_.ExistsQueries(kRecorderWindow), 1);
}

TEST_F(RestarterTest, SlowShutdownEndsAtOnceWithoutStarting) {
    windows_.SetWindow(kRecorderWindow, true);
    dlg_.OnInitDialog();
    RunFor(30);
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Seconds(), 5);
    EXPECT_TRUE(launcher_.Starts().empty());
    EXPECT_EQ(view_.texts, (std::vector<std::string>{"Initialize NVR...", "Finished Restarter"}));
}

TEST_F(RestarterTest, MissingRecorderIsReportedOnceAndStartedWhenItAppears) {
    std::string missing = tmp_ / "not yet/SandpiperNVR";
    dlg_.SetPath(missing);
    dlg_.OnInitDialog();
    RunFor(10);
    EXPECT_TRUE(launcher_.Starts().empty());
    EXPECT_EQ(view_.texts.back(), "Running NVR...");
    EXPECT_EQ(view_.reports, (std::vector<std::string>{"NVR is not exist. Path=" + missing}));
    test::WriteFile(missing, "#!/bin/sh\n");
    RunFor(1);
    ASSERT_EQ(launcher_.Starts().size(), 1u);
    EXPECT_EQ(launcher_.Starts()[0].program, missing);
}

TEST_F(RestarterTest, GivesUpAfterFiveMinutes) {
    launcher_.SetResult(platform::kStartFileNotFound);
    dlg_.OnInitDialog();
    RunFor(400);
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), kResultTimedOut);
    EXPECT_EQ(dlg_.Seconds(), kGiveUpSeconds);
    EXPECT_EQ(launcher_.Starts().size(), 1u);  // started once, never again
    EXPECT_EQ(
        view_.reports,
        (std::vector<std::string>{
            "the NVR could not be started (2)",
            "the NVR window did not appear within 300 seconds; giving up. Path=" + recorder_}));
}

// The watch of a restore as a test drives it: what the recorder does after each
// start is the test's, every call is recorded.
class FakeRestoreWatch final : public IRestoreWatch {
  public:
    bool Pending() override { return pending; }
    void BeforeStart() override {
        calls.push_back("before start");
        startupEnded = false;
        exited = false;
    }
    bool StartupEnded() override { return startupEnded; }
    bool RecorderExited() override { return exited; }
    void StopRecorder(bool force) override {
        calls.push_back(force ? "kill" : "stop");
        if (stopEndsIt || force) exited = true;
    }
    std::string RollBack() override {
        calls.push_back("roll back");
        return rollBackError;
    }
    void Settle(const std::string& note) override {
        pending = false;
        calls.push_back("settle " + note);
    }
    void Log(const std::string& line) override { log.push_back(line); }

    bool pending = true;
    bool startupEnded = false;
    bool exited = false;
    bool stopEndsIt = true;
    std::string rollBackError;
    std::vector<std::string> calls;
    std::vector<std::string> log;
};

class RestoreWatchTest : public RestarterTest {
  protected:
    RestoreWatchTest() {
        dlg_.SetRestoreWatch(&watch_);
        launcher_.OnStart(
            [this](const test::FakeLauncher::Start&) { startSeconds_.push_back(dlg_.Seconds()); });
    }
    // Runs whole seconds until the dialog ends; act(second) runs after each one.
    void RunSeconds(int max, const std::function<void(int)>& act) {
        for (int s = 0; s < max && !dlg_.Ended(); ++s) {
            RunFor(1);
            act(dlg_.Seconds());
        }
    }
    FakeRestoreWatch watch_;
    std::vector<int> startSeconds_;
};

TEST_F(RestoreWatchTest, AStartThatEndsItsStartUpSettlesTheRestore) {
    dlg_.OnInitDialog();
    RunSeconds(100, [&](int s) {
        if (s == 6) windows_.SetWindow(kRecorderWindow, true);  // the window alone is not enough
        if (s == 12) watch_.startupEnded = true;
    });
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), kResultFinished);
    EXPECT_EQ(dlg_.Seconds(), 13);
    EXPECT_EQ(startSeconds_, (std::vector<int>{5}));
    EXPECT_EQ(watch_.calls, (std::vector<std::string>{"before start", "settle "}));
    EXPECT_TRUE(watch_.log.empty());
    EXPECT_FALSE(dlg_.RolledBack());
}

struct FailedStart {
    const char* name;
    int exitsAt;      // second the recorder ends by itself; 0: it hangs
    bool stopEndsIt;  // a hung recorder ends on the stop request
    const char* rollBackError;
    std::vector<std::string> calls;
    std::string line;
    std::vector<int> starts;
};

void PrintTo(const FailedStart& c, std::ostream* os) {
    *os << c.name;
}

// Ends at 8 s (seen at the next check, 9 s); hangs: stopped at 65 s (60 s after the start).
const std::string kExited = "restore rolled back: the NVR ended before the end of its start-up";
const std::string kHung =
    "restore rolled back: the NVR did not reach the end of its start-up within 60 seconds";
const std::string kNotPutBack = kExited + " (could not put back device.xml)";

class FailedStartTest : public RestoreWatchTest,
                        public ::testing::WithParamInterface<FailedStart> {};

TEST_P(FailedStartTest, IsRolledBackAndStartedOnceMore) {
    const FailedStart& c = GetParam();
    watch_.stopEndsIt = c.stopEndsIt;
    watch_.rollBackError = c.rollBackError;
    dlg_.OnInitDialog();
    RunSeconds(400, [&](int s) {
        if (startSeconds_.size() == 1) {
            windows_.SetWindow(kRecorderWindow, c.exitsAt == 0 || s < c.exitsAt);
            if (c.exitsAt != 0 && s >= c.exitsAt) watch_.exited = true;
        } else if (startSeconds_.size() == 2 && s == startSeconds_[1] + 2) {
            windows_.SetWindow(kRecorderWindow, true);  // the old configuration starts
        }
    });
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Result(), kResultFinished);
    EXPECT_TRUE(dlg_.RolledBack());
    EXPECT_EQ(watch_.calls, c.calls);
    EXPECT_EQ(watch_.log, (std::vector<std::string>{c.line}));
    EXPECT_EQ(view_.reports, (std::vector<std::string>{c.line}));
    EXPECT_EQ(startSeconds_, c.starts);  // the second start is not watched: its window ends it
    EXPECT_EQ(view_.texts.back(), "Finished Restarter");
    const auto requests = windows_.Requests();
    EXPECT_EQ(
        std::count(requests.begin(), requests.end(), "destroy " + std::string(kRecorderWindow)),
        c.exitsAt == 0 ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Restarter, FailedStartTest,
    ::testing::Values(FailedStart{"Ends",
                                  8,
                                  true,
                                  "",
                                  {"before start", "roll back", "settle " + kExited},
                                  kExited,
                                  {5, 9}},
                      FailedStart{"HangsAndEndsOnTheStopRequest",
                                  0,
                                  true,
                                  "",
                                  {"before start", "stop", "roll back", "settle " + kHung},
                                  kHung,
                                  {5, 66}},
                      FailedStart{"HangsAndIsKilled",
                                  0,
                                  false,
                                  "",
                                  {"before start", "stop", "kill", "roll back", "settle " + kHung},
                                  kHung,
                                  {5, 76}},
                      FailedStart{"EndsAndTheRollbackFails",
                                  8,
                                  true,
                                  "could not put back device.xml",
                                  {"before start", "roll back", "settle " + kNotPutBack},
                                  kNotPutBack,
                                  {5, 9}}),
    [](const ::testing::TestParamInfo<FailedStart>& param) { return param.param.name; });

TEST_F(RestoreWatchTest, WithoutAPendingRestoreNothingIsWatched) {
    watch_.pending = false;
    dlg_.OnInitDialog();
    RunSeconds(20, [&](int s) {
        if (s == 7) windows_.SetWindow(kRecorderWindow, true);
    });
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_EQ(dlg_.Seconds(), 8);
    EXPECT_TRUE(watch_.calls.empty());
}

TEST_F(RestoreWatchTest, TheOldRecorderStillThereSettlesTheRestoreWithoutAStart) {
    windows_.SetWindow(kRecorderWindow, true);
    dlg_.OnInitDialog();
    RunFor(10);
    ASSERT_TRUE(dlg_.Ended());
    EXPECT_TRUE(startSeconds_.empty());
    EXPECT_EQ(watch_.calls, (std::vector<std::string>{"settle "}));
}

TEST(RestarterCommandLine, PathArrivesWhole) {
    const char* quoted[] = {"Restarter", "/opt/zeb nvr/SandpiperNVR"};
    EXPECT_EQ(CommandLineFromArgs(2, quoted), "/opt/zeb nvr/SandpiperNVR");
    const char* split[] = {"Restarter", "/opt/zeb", "nvr/SandpiperNVR"};
    EXPECT_EQ(CommandLineFromArgs(3, split), "/opt/zeb nvr/SandpiperNVR");
    const char* none[] = {"Restarter"};
    EXPECT_EQ(CommandLineFromArgs(1, none), "");
    EXPECT_EQ(NormaliseCommandLine("C:\\ZEB NVR\\NVR.exe"), "C:/ZEB NVR/NVR.exe");
    EXPECT_EQ(NormaliseCommandLine("a\\b\\"), "a/b\\");
    EXPECT_EQ(NormaliseCommandLine(""), "");
}

// The real program: a stand-in recorder (a script in a folder with a blank in
// its name) that opens the "ZEB NVR" window endpoint when started.
TEST(RestarterProgram, StartsTheRecorderAndEndsWhenItsWindowExists) {
    test::TempDir tmp;
    std::string runtime = tmp / "run";
    mkdir(runtime.c_str(), 0700);
    std::string endpoint = platform::EndpointPath(runtime + "/zeb-nvr", kRecorderWindow);
    std::string marker = tmp / "started";
    std::string recorder = tmp / "zeb nvr/Sandpiper NVR";
    test::WriteFile(recorder,
                    "#!/usr/bin/python3\n"
                    "import os, socket, time\n"
                    "open(os.environ['ZEB_TEST_MARKER'], 'a').write('%d\\n' % os.getpid())\n"
                    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                    "s.bind(os.environ['ZEB_TEST_ENDPOINT'])\n"
                    "s.listen(4)\n"
                    "time.sleep(30)\n");
    chmod(recorder.c_str(), 0700);

    test::PeerProcess restarter;
    ASSERT_TRUE(restarter.Start({test::BinPath("Restarter"), recorder},
                                {"XDG_RUNTIME_DIR=" + runtime, "ZEB_TEST_MARKER=" + marker,
                                 "ZEB_TEST_ENDPOINT=" + endpoint}));
    EXPECT_EQ(restarter.Wait(20000), 0);
    // Started exactly once; the stand-in wrote its process id.
    std::string started = test::ReadFile(marker);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started.find('\n'), started.size() - 1) << started;
    pid_t pid = std::atoi(started.c_str());
    if (pid > 1) kill(pid, SIGTERM);
}

// The real program after a restore whose configuration makes the recorder end
// at once (a stand-in that ends on a "broken" device.xml): the configuration
// kept in previous/ comes back, the daily log says so, and the recorder is
// started once more and reaches the end of its start-up.
TEST(RestarterProgram, RollsBackARestoreWhoseStartEnds) {
    test::TempDir home;
    std::string runtime = home / "run";
    mkdir(runtime.c_str(), 0700);
    const std::string nvr = home / ".local/share/ZEB NVR";
    const std::string xml = nvr + "/Web/xml";
    std::filesystem::create_directories(xml);
    std::filesystem::create_directories(nvr + "/previous");
    test::WriteFile(nvr + "/previous/device.xml", "<devices>good</devices>\n");
    test::WriteFile(nvr + "/previous/restore-pending", "1\n");
    test::WriteFile(xml + "/device.xml", "<devices>broken</devices>\n");
    test::WriteFile(xml + "/added.xml", "<added/>\n");
    std::string endpoint = platform::EndpointPath(runtime + "/zeb-nvr", kRecorderWindow);
    std::string pids = home / "pids";
    std::string recorder = home / "zeb nvr/SandpiperNVR";
    test::WriteFile(recorder,
                    "#!/usr/bin/python3\n"
                    "import os, socket, sys, time\n"
                    "nvr = os.environ['HOME'] + '/.local/share/ZEB NVR'\n"
                    "open(os.environ['ZEB_TEST_PIDS'], 'a').write('%d\\n' % os.getpid())\n"
                    "if 'broken' in open(nvr + '/Web/xml/device.xml').read(): sys.exit(3)\n"
                    "s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)\n"
                    "s.bind(os.environ['ZEB_TEST_ENDPOINT'])\n"
                    "s.listen(4)\n"
                    "open(nvr + '/started', 'w').write('1\\n')\n"
                    "time.sleep(30)\n");
    chmod(recorder.c_str(), 0700);

    test::PeerProcess restarter;
    ASSERT_TRUE(
        restarter.Start({test::BinPath("Restarter"), recorder},
                        {"HOME=" + home.path(), "XDG_DATA_HOME=", "XDG_RUNTIME_DIR=" + runtime,
                         "ZEB_TEST_PIDS=" + pids, "ZEB_TEST_ENDPOINT=" + endpoint}));
    EXPECT_EQ(restarter.Wait(40000), 0);
    EXPECT_EQ(test::ReadFile(xml + "/device.xml"), "<devices>good</devices>\n");
    EXPECT_FALSE(std::filesystem::exists(xml + "/added.xml"));
    EXPECT_FALSE(std::filesystem::exists(nvr + "/previous/restore-pending"));
    const std::string line = "restore rolled back: the NVR ended before the end of its start-up";
    EXPECT_EQ(test::ReadFile(nvr + "/previous/rolled-back"), line);
    std::string log;
    for (const auto& e : std::filesystem::directory_iterator(nvr + "/Log"))
        log += test::ReadFile(e.path().string());
    EXPECT_NE(log.find(line), std::string::npos) << log;
    // Started twice: the restored configuration, then the one from before.
    const std::string started = test::ReadFile(pids);
    ASSERT_EQ(std::count(started.begin(), started.end(), '\n'), 2) << started;
    pid_t pid = std::atoi(started.substr(started.find('\n') + 1).c_str());
    if (pid > 1) kill(pid, SIGTERM);
}

// The real recorder, installed in a folder with a blank in its name: the
// Restarter starts it and ends once its main window exists.
TEST(RestarterProgram, BringsTheRealRecorderBack) {
    test::TempDir home;
    std::string runtime = home / "run";
    mkdir(runtime.c_str(), 0700);
    std::string recorder = home / "Program Files/ZEB NVR/SandpiperNVR";
    std::filesystem::create_directories(std::filesystem::path(recorder).parent_path());
    std::filesystem::copy_file(test::BinPath("SandpiperNVR"), recorder);
    const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                    {"XDG_RUNTIME_DIR", runtime},
                                                    {"XDG_DATA_HOME", ""},
                                                    {"DISPLAY", ""},
                                                    {"WAYLAND_DISPLAY", ""}};
    test::ChildProcess restarter;
    ASSERT_TRUE(
        restarter.StartIsolated(test::BinPath("Restarter"), {recorder}, env, home / "restarter"));
    int status = -1;
    ASSERT_TRUE(restarter.Wait(30000, &status)) << restarter.StdErr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << restarter.StdErr();
    EXPECT_EQ(restarter.StdErr(),
              "Restarter: Initialize NVR...\nRestarter: Running NVR...\nRestarter: Finished "
              "Restarter\n");

    // The recorder is no child of ours: end it through its window.
    platform::SocketWindowDirectory windows(runtime + "/zeb-nvr");
    ASSERT_TRUE(windows.WindowExists(kRecorderWindow));
    EXPECT_TRUE(windows.PostDestroy(kRecorderWindow));
    EXPECT_TRUE(test::WaitUntil([&] { return !windows.WindowExists(kRecorderWindow); }, 20000));
}

}  // namespace
}  // namespace zeb::restarter
