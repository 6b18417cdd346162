// The companions as real processes: started from the program folder, found by
// their window endpoints, restarted by the watch when gone, and stopped.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <csignal>
#include <cstdlib>

#include "companions/companions.h"
#include "platform/paths.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

using namespace zeb;

namespace {

struct Settings final : companions::ICompanionSettings {
    int WebPort() override { return 18080; }
    int RemotePort() override { return 19554; }
    bool DdnsEnabled() override { return false; }
    std::string DdnsName() override { return {}; }
    std::string DdnsDomain() override { return {}; }
};

struct CompanionProcesses : ::testing::Test {
    test::TempDir home;
    std::string savedRuntime;
    std::string run;
    void SetUp() override {
        if (const char* r = std::getenv("XDG_RUNTIME_DIR")) savedRuntime = r;
        setenv("XDG_RUNTIME_DIR", home.path().c_str(), 1);
        run = platform::RuntimeFolder();
    }
    void TearDown() override {
        platform::SocketWindowDirectory(run).PostDestroy(companions::kPloverTitle);
        platform::SocketWindowDirectory(run).PostClose(companions::kStreamRelayTitle);
        if (savedRuntime.empty())
            unsetenv("XDG_RUNTIME_DIR");
        else
            setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1);
    }
};

TEST_F(CompanionProcesses, AKilledRelayIsStartedAgainAndExitStopsIt) {
    test::RecordingLog log;
    platform::SocketWindowDirectory windows(run, 5000);
    const std::string bin = std::getenv("ZEB_BIN_DIR");
    platform::PosixLauncher launcher(bin);
    Settings settings;
    companions::ResolverHostAddress host;
    companions::CompanionControl control{companions::CompanionDeps{
        log, windows, launcher, settings, host, [] { return std::string(); }, nullptr, true, {}}};

    control.Run_NVRStreamRelay();
    pid_t first = launcher.LastPid();
    ASSERT_TRUE(test::WaitUntil([&] { return windows.WindowExists(companions::kStreamRelayTitle); },
                                10000));
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"StreamRelay on."});

    // A running relay is left alone.
    control.Run_NVRStreamRelay();
    EXPECT_EQ(launcher.LastPid(), first);

    kill(first, SIGKILL);
    ASSERT_TRUE(test::WaitUntil(
        [&] { return !windows.WindowExists(companions::kStreamRelayTitle); }, 10000));
    control.Run_NVRStreamRelay();  // the next watch tick
    EXPECT_NE(launcher.LastPid(), first);
    ASSERT_TRUE(test::WaitUntil([&] { return windows.WindowExists(companions::kStreamRelayTitle); },
                                10000));
    std::string cmdline =
        test::ReadFile("/proc/" + std::to_string(launcher.LastPid()) + "/cmdline");
    EXPECT_EQ(cmdline, bin + "/StreamRelay" +
                           std::string("\0"
                                       "16"
                                       "\0"
                                       "19554"
                                       "\0",
                                       10));

    pid_t second = launcher.LastPid();
    EXPECT_EQ(control.Unload_NVRStreamRelay(), 1);
    EXPECT_TRUE(test::WaitUntil([&] { return kill(second, 0) != 0; }, 10000))
        << "the relay did not end";
    EXPECT_EQ(control.Unload_NVRStreamRelay(), 0);
}

TEST_F(CompanionProcesses, PloverIsRestartedAndStoppedByDestroy) {
    test::RecordingLog log;
    platform::SocketWindowDirectory windows(run, 5000);
    platform::PosixLauncher launcher(std::getenv("ZEB_BIN_DIR"));
    Settings settings;
    companions::ResolverHostAddress host;
    companions::CompanionControl control{companions::CompanionDeps{
        log, windows, launcher, settings, host, [] { return std::string(); }, nullptr, true, {}}};

    EXPECT_EQ(control.Run_Plover(), 1);
    pid_t first = launcher.LastPid();
    ASSERT_TRUE(
        test::WaitUntil([&] { return windows.WindowExists(companions::kPloverTitle); }, 10000));
    EXPECT_EQ(control.Run_Plover(), 1);
    EXPECT_TRUE(test::WaitUntil([&] { return kill(first, 0) != 0; }, 10000))
        << "the old Plover did not end";
    ASSERT_TRUE(
        test::WaitUntil([&] { return windows.WindowExists(companions::kPloverTitle); }, 10000));
    pid_t second = launcher.LastPid();
    EXPECT_EQ(control.Unload_Plover(), 1);
    EXPECT_TRUE(test::WaitUntil([&] { return kill(second, 0) != 0; }, 10000));
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"Run Plover succeed.", "Unload Plover succeed.",
                                        "Run Plover succeed."}));
}

}  // namespace
