#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

#include "platform/process.h"
#include "support/temp_dir.h"

using namespace zeb::platform;

namespace {

void MakeExecutable(const std::string& path, const std::string& content) {
    zeb::test::WriteFile(path, content);
    chmod(path.c_str(), 0755);
}

TEST(Launcher, ResultCodes) {
    zeb::test::TempDir dir;
    MakeExecutable(dir / "ok.sh", "#!/bin/sh\nexit 0\n");
    MakeExecutable(dir / "garbage", "this is not a program\n");
    PosixLauncher launcher(dir.path());
    EXPECT_EQ(launcher.StartProgram("missing-program-xyz", {}), kStartFileNotFound);
    EXPECT_EQ(launcher.StartProgram("garbage", {}), kStartBadFormat);
    EXPECT_GE(launcher.StartProgram("ok.sh", {"a b", "c"}), 32);
}

TEST(Launcher, TheProgramFolderComesBeforePath) {
    zeb::test::TempDir dir;
    MakeExecutable(dir / "true", "#!/bin/sh\nexit 0\n");
    PosixLauncher launcher(dir.path());
    EXPECT_EQ(launcher.Resolve("true"), dir / "true");
    PosixLauncher withoutFolder("");
    EXPECT_NE(withoutFolder.Resolve("true"), dir / "true");
    EXPECT_FALSE(withoutFolder.Resolve("true").empty());
}

TEST(Launcher, ArgumentsArePassedWithoutAShell) {
    zeb::test::TempDir dir;
    std::string out = dir / "args.txt";
    MakeExecutable(dir / "echoargs",
                   "#!/bin/sh\nfor a in \"$@\"; do echo \"[$a]\"; done > \"$OUT\"\n");
    setenv("OUT", out.c_str(), 1);
    PosixLauncher launcher(dir.path());
    ASSERT_GE(launcher.StartProgram("echoargs", {"C:/Program Files/x", "$(touch pwned)", ";ls"}),
              32);
    for (int i = 0; i < 500 && zeb::test::ReadFile(out).find(";ls") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_EQ(zeb::test::ReadFile(out), "[C:/Program Files/x]\n[$(touch pwned)]\n[;ls]\n");
    struct stat st {};
    EXPECT_NE(stat((dir / "pwned").c_str(), &st), 0);
    unsetenv("OUT");
}

TEST(SplitCommandLine, Cases) {
    struct Case {
        const char* line;
        std::vector<std::string> words;
    } cases[] = {
        {"", {}},
        {"80 554", {"80", "554"}},
        {"  a   b  ", {"a", "b"}},
        {"\"/home/u/My Programs/SandpiperNVR\"", {"/home/u/My Programs/SandpiperNVR"}},
        {"x \"\" y", {"x", "", "y"}},
    };
    for (const auto& c : cases) EXPECT_EQ(SplitCommandLine(c.line), c.words) << c.line;
}

}  // namespace
