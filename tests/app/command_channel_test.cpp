// The web command channel end to end: nvr-command against a running recorder.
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

TEST(CommandChannel, EveryMessageIsAnsweredAndLogsOneReturnValueLine) {
    TempDir home;
    mkdir((home / "run").c_str(), 0700);
    std::map<std::string, std::string> env = {{"HOME", home.path()},
                                              {"XDG_RUNTIME_DIR", home / "run"},
                                              {"XDG_DATA_HOME", ""},
                                              {"DISPLAY", ""},
                                              {"WAYLAND_DISPLAY", ""}};
    StopStartUpEarly(home / ".local/share");
    ChildProcess recorder;
    ASSERT_TRUE(recorder.StartIsolated(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    ASSERT_TRUE(WaitUntil(
        [&] { return recorder.StdOut().find("Start ZEB NVR failed.") != std::string::npos; },
        20000));

    struct Case {
        std::vector<std::string> args;
        std::string answer;
    } cases[] = {
        {{"act=Security&x=1"}, "0\n"},
        {{"unknown"}, "0\n"},
        {{"--code", "7", "unknown"}, "0\n"},
        {{"act=SearchDevice"}, "-1005\n"},
    };
    int status = 0;
    for (const auto& c : cases) {
        ChildProcess tool;
        ASSERT_TRUE(tool.Start(BinPath("nvr-command"), c.args, env, home / "tool"));
        ASSERT_TRUE(tool.Wait(20000, &status));
        EXPECT_EQ(tool.StdOut(), c.answer) << c.args.back();
    }
    ASSERT_TRUE(WaitUntil(
        [&] {
            const std::string out = recorder.StdOut();
            std::size_t n = 0;
            for (std::size_t p = out.find("Return value:"); p != std::string::npos;
                 p = out.find("Return value:", p + 1))
                ++n;
            return n == 4;
        },
        10000))
        << recorder.StdOut();
    EXPECT_NE(recorder.StdOut().find("> Return value: -1005\n"), std::string::npos);

    recorder.Signal(SIGTERM);
    ASSERT_TRUE(recorder.Wait(20000, &status));

    // With the recorder gone the tool says so.
    ChildProcess tool;
    ASSERT_TRUE(tool.Start(BinPath("nvr-command"), {"act=System"}, env, home / "gone"));
    ASSERT_TRUE(tool.Wait(20000, &status));
    EXPECT_EQ(WEXITSTATUS(status), 1);
    EXPECT_NE(tool.StdErr().find("not running"), std::string::npos);
}

}  // namespace
