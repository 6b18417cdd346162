// Every program answers --help and --version: status 0, its text on standard
// output, nothing started and no file made in a fresh home.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <algorithm>
#include <filesystem>

#include "support/process_runner.h"
#include "support/temp_dir.h"

using namespace zeb::test;

namespace {

struct Program {
    const char* name;
    const char* usageStart;  // the first line of --help begins so
};

const Program kPrograms[] = {
    {"SandpiperNVR", "usage: SandpiperNVR [--help | --version]\n"},
    {"SandpiperWebServer", "usage: SandpiperWebServer <web port> [--listen ADDRESS]\n"},
    {"StreamRelay", "usage: StreamRelay 16 <remote port>\n"},
    {"Plover", "usage: Plover\n"},
    {"Restarter", "usage: Restarter <recorder path>\n"},
    {"nvr-command", "usage: nvr-command [--code N] \"act=...\"\n"},
};

// Every path below root, folders included.
std::vector<std::string> Entries(const std::string& root) {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::recursive_directory_iterator(root))
        out.push_back(e.path().string());
    std::sort(out.begin(), out.end());
    return out;
}

TEST(ProgramOptions, HelpAndVersionPrintAndEndWithoutMakingAnyFile) {
    // The recorder must never search the LAN from a test, also when the option were ignored.
    if (!NetworkIsolationAvailable()) GTEST_SKIP() << "no network namespace for the recorder";
    for (const Program& program : kPrograms) {
        for (const std::string option : {"--help", "--version"}) {
            SCOPED_TRACE(std::string(program.name) + " " + option);
            TempDir home, output;
            for (const char* folder : {"data", "run"}) mkdir((home / folder).c_str(), 0700);
            const std::map<std::string, std::string> env = {{"HOME", home / "home"},
                                                            {"XDG_DATA_HOME", home / "data"},
                                                            {"XDG_RUNTIME_DIR", home / "run"},
                                                            {"DISPLAY", ""},
                                                            {"WAYLAND_DISPLAY", ""}};
            ChildProcess p;
            ASSERT_TRUE(p.StartIsolated(BinPath(program.name), {option}, env, output / "out"));
            int status = 0;
            if (!p.Wait(20000, &status)) {
                p.Kill();
                FAIL() << "still running";
            }
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
            if (option == "--version")
                EXPECT_EQ(p.StdOut(), std::string(program.name) + " 1.0.12.0621\n");
            else
                EXPECT_EQ(p.StdOut().rfind(program.usageStart, 0), 0u) << p.StdOut();
            EXPECT_EQ(p.StdErr(), "");
            EXPECT_EQ(Entries(home.path()), (std::vector<std::string>{home / "data", home / "run"}))
                << "a file or folder was made";
        }
    }
}

}  // namespace
