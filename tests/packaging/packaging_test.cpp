// The Debian package of this build (the package step, CPack DEB): what it holds,
// its control data, that the programs find their shipped files when installed,
// its maintainer scripts on a fake root and the systemd unit.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <csignal>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "config/web_files.h"
#include "support/process_runner.h"
#include "support/recording_early_stop.h"
#include "support/temp_dir.h"

using namespace zeb::test;
namespace fs = std::filesystem;

namespace {

constexpr const char* kPrograms[] = {"SandpiperNVR", "SandpiperWebServer", "StreamRelay",
                                     "Plover",       "Restarter",          "nvr-command"};
// The regular files below a folder of the source tree, relative to it.
std::vector<std::string> SourceFiles(const std::string& folder) {
    const fs::path root = std::string(ZEB_SOURCE_ROOT) + "/" + folder;
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).string());
    return out;
}

struct Result {
    int status = -1;  // exit status, -1 when it did not end normally
    std::string out, err;
};

Result RunProgram(const std::string& path, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env = {}) {
    TempDir output;
    ChildProcess p;
    Result r;
    if (!p.Start(path, args, env, output / "run")) return r;
    int status = 0;
    if (!p.Wait(60000, &status)) {
        p.Kill();
        return r;
    }
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.out = p.StdOut();
    r.err = p.StdErr();
    return r;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Executable(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) == 0111;
}

class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0) return;
        out_ = new TempDir;
        built_ = RunProgram(
            ZEB_CPACK,
            {"--config", std::string(ZEB_BUILD_ROOT) + "/CPackConfig.cmake", "-B", out_->path()});
        for (const auto& e : fs::directory_iterator(out_->path()))
            if (e.path().extension() == ".deb") deb_ = e.path().string();
    }
    static void TearDownTestSuite() {
        delete out_;
        out_ = nullptr;
    }
    void SetUp() override {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0) GTEST_SKIP() << "no dpkg-deb (dpkg-dev)";
        ASSERT_EQ(built_.status, 0) << built_.out << built_.err;
        ASSERT_FALSE(deb_.empty()) << built_.out;
    }
    // The package unpacked below root (its files, no maintainer script run).
    void Unpack(const std::string& root) {
        ASSERT_EQ(RunProgram("/usr/bin/dpkg-deb", {"-x", deb_, root}).status, 0);
    }
    std::string Field(const std::string& name) {
        std::string value = RunProgram("/usr/bin/dpkg-deb", {"-f", deb_, name}).out;
        while (!value.empty() && value.back() == '\n') value.pop_back();
        return value;
    }

    static inline TempDir* out_ = nullptr;
    static inline Result built_;
    static inline std::string deb_;
};

TEST_F(Package, NameVersionAndRuntimeDependenciesOnly) {
    EXPECT_EQ(fs::path(deb_).filename(), "zeb-nvr_1.0.12_amd64.deb");
    EXPECT_EQ(Field("Package"), "zeb-nvr");
    EXPECT_EQ(Field("Version"), "1.0.12");
    EXPECT_EQ(Field("Architecture"), "amd64");
    EXPECT_EQ(Field("Section"), "video");
    const std::string depends = Field("Depends");
    // From the programs' own links, by dpkg-shlibdeps; useradd for the maintainer script.
    for (const char* library : {"libc6 ", "libstdc++6 ", "libavformat", "libxml2 ", "libsqlite3-0 ",
                                "libcurl4 ", "libssl3 ", "libqt6widgets6 ", "passwd"})
        EXPECT_NE(depends.find(library), std::string::npos) << library << " in " << depends;
    for (const char* other : {"-dev", "gtest", "gmock", "clang", "cmake"})
        EXPECT_EQ(depends.find(other), std::string::npos) << other << " in " << depends;
}

TEST_F(Package, HoldsTheProgramsTheirFilesAndTheUnitAndNothingElse) {
    std::set<std::string> files;  // regular files and links, without "./"
    std::map<std::string, std::string> links;
    for (const std::string& line : Lines(RunProgram("/usr/bin/dpkg-deb", {"-c", deb_}).out)) {
        std::istringstream in(line);
        std::string mode, owner, size, date, time, path, arrow, target;
        in >> mode >> owner >> size >> date >> time >> path >> arrow >> target;
        EXPECT_EQ(owner, "root/root") << line;
        if (mode[0] == 'd') continue;
        path = path.substr(2);
        files.insert(path);
        if (mode[0] == 'l') links[path] = target;
    }
    std::set<std::string> expected = {
        "usr/bin/SandpiperNVR", "usr/bin/nvr-command", "usr/lib/zeb-nvr/web",
        "usr/lib/systemd/system/zeb-nvr.service", "usr/share/doc/zeb-nvr/README.md"};
    for (const char* program : kPrograms)
        expected.insert(std::string("usr/lib/zeb-nvr/") + program);
    for (const std::string& name : SourceFiles("web/xml"))
        expected.insert("usr/share/zeb-nvr/xml/" + name);
    for (const std::string& name : SourceFiles("web/client"))
        expected.insert("usr/share/zeb-nvr/web/client/" + name);
    EXPECT_EQ(files, expected);
    EXPECT_EQ(links, (std::map<std::string, std::string>{
                         {"usr/bin/SandpiperNVR", "../lib/zeb-nvr/SandpiperNVR"},
                         {"usr/bin/nvr-command", "../lib/zeb-nvr/nvr-command"},
                         {"usr/lib/zeb-nvr/web", "../../share/zeb-nvr/web"}}));

    TempDir control;
    ASSERT_EQ(RunProgram("/usr/bin/dpkg-deb", {"-e", deb_, control.path()}).status, 0);
    for (const char* script : {"postinst", "prerm", "postrm"})
        EXPECT_TRUE(Executable(control / script)) << script;
}

TEST_F(Package, InstalledProgramsFindTheirShippedFiles) {
    if (!NetworkIsolationAvailable()) GTEST_SKIP() << "no network namespace for the recorder";
    TempDir root, home;
    Unpack(root.path());
    const std::string programs = root / "usr/lib/zeb-nvr";
    for (const char* program : kPrograms) {
        SCOPED_TRACE(program);
        EXPECT_TRUE(Executable(programs + "/" + program));
    }
    // Through the link in bin, as a user starts it.
    EXPECT_EQ(RunProgram(root / "usr/bin/SandpiperNVR", {"--version"}).out,
              "SandpiperNVR 1.0.12.0621\n");

    mkdir((home / "run").c_str(), 0700);
    const std::map<std::string, std::string> env = {{"HOME", home.path()},
                                                    {"XDG_DATA_HOME", home / "data"},
                                                    {"XDG_RUNTIME_DIR", home / "run"},
                                                    {"DISPLAY", ""},
                                                    {"WAYLAND_DISPLAY", ""}};
    // The recorder lays the defaults from share/zeb-nvr/xml (start-up then stops early).
    StopStartUpEarly(home / "data");
    ChildProcess recorder;
    ASSERT_TRUE(recorder.StartIsolated(programs + "/SandpiperNVR", {}, env, home / "nvr"));
    EXPECT_TRUE(WaitUntil(
        [&] { return recorder.StdOut().find("Start ZEB NVR failed.") != std::string::npos; },
        30000))
        << recorder.StdOut();
    recorder.Signal(SIGTERM);
    int status = 0;
    EXPECT_TRUE(recorder.Wait(30000, &status));
    const std::string xml = home / "data/ZEB NVR/Web/xml/";
    for (const char* name : zeb::config::kDefaultWebFiles) {
        if (name == std::string("cameraDB.xml")) continue;  // the test's own
        SCOPED_TRACE(name);
        EXPECT_EQ(ReadFile(xml + name),
                  ReadFile(root / ("usr/share/zeb-nvr/xml/" + std::string(name))));
        EXPECT_FALSE(ReadFile(xml + name).empty());
    }

    // The web server lays the browser client from web/client beside it.
    ChildProcess web;
    ASSERT_TRUE(web.StartIsolated(programs + "/SandpiperWebServer", {"8080"}, env, home / "web"));
    const std::string client = home / "data/ZEB NVR/Web/client/index.html";
    EXPECT_TRUE(WaitUntil([&] { return fs::exists(client); }, 30000)) << web.StdErr();
    web.Signal(SIGTERM);
    EXPECT_TRUE(web.Wait(30000, &status));
    EXPECT_EQ(ReadFile(client), ReadFile(root / "usr/share/zeb-nvr/web/client/index.html"));
}

// The maintainer scripts with DPKG_ROOT on a root of their own: the user and its
// folder are made there, every step runs twice without harm, the service manager
// of this machine is never asked.
TEST_F(Package, MaintainerScriptsOnAFakeRoot) {
    if (getuid() != 0) GTEST_SKIP() << "useradd --prefix needs root";
    TempDir control, root;
    ASSERT_EQ(RunProgram("/usr/bin/dpkg-deb", {"-e", deb_, control.path()}).status, 0);
    fs::create_directories(root / "etc");
    WriteFile(root / "etc/passwd", "root:x:0:0:root:/root:/bin/bash\n");
    WriteFile(root / "etc/group", "root:x:0:\n");
    WriteFile(root / "etc/shadow", "root:*:19000:0:99999:7:::\n");
    WriteFile(root / "etc/gshadow", "root:*::\n");
    const std::map<std::string, std::string> env = {{"DPKG_ROOT", root.path()}};
    auto script = [&](const std::string& name, std::vector<std::string> args) {
        args.insert(args.begin(), control / name);
        Result r = RunProgram("/bin/sh", args, env);
        EXPECT_EQ(r.status, 0) << name << ": " << r.err;
        EXPECT_EQ(r.out, "") << name;
    };
    auto users = [&] {
        std::vector<std::string> lines;
        for (const std::string& line : Lines(ReadFile(root / "etc/passwd")))
            if (line.rfind("zeb-nvr:", 0) == 0) lines.push_back(line);
        return lines;
    };

    script("postinst", {"configure"});
    script("postinst", {"configure", "1.0.12"});  // an upgrade or a second run
    const std::vector<std::string> user = users();
    ASSERT_EQ(user.size(), 1u);
    std::vector<std::string> fields;
    std::istringstream in(user[0]);
    for (std::string f; std::getline(in, f, ':');) fields.push_back(f);
    ASSERT_EQ(fields.size(), 7u) << user[0];
    EXPECT_EQ(fields[5], "/var/lib/zeb-nvr");
    EXPECT_EQ(fields[6], "/usr/sbin/nologin");
    const unsigned uid = std::stoul(fields[2]);
    EXPECT_LT(uid, 1000u) << "a system user";
    EXPECT_NE(ReadFile(root / "etc/group").find("zeb-nvr:x:" + fields[3] + ":"), std::string::npos);

    struct stat st {};
    ASSERT_EQ(stat((root / "var/lib/zeb-nvr").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(st.st_uid, uid);
    EXPECT_EQ(st.st_gid, std::stoul(fields[3]));

    // Recordings and configuration stay on purge; an empty folder goes.
    WriteFile(root / "var/lib/zeb-nvr/keep", "x");
    for (int pass = 0; pass < 2; ++pass) {
        script("prerm", {"remove"});
        script("postrm", {"remove"});
        script("postrm", {"purge"});
    }
    EXPECT_TRUE(fs::exists(root / "var/lib/zeb-nvr/keep"));
    EXPECT_EQ(users().size(), 1u);
    fs::remove(root / "var/lib/zeb-nvr/keep");
    script("postrm", {"purge"});
    EXPECT_FALSE(fs::exists(root / "var/lib/zeb-nvr"));
}

TEST_F(Package, TheUnitVerifiesAndIsHardened) {
    if (access("/usr/bin/systemd-analyze", X_OK) != 0)
        GTEST_SKIP() << "no systemd-analyze (package systemd)";
    TempDir root, units;
    Unpack(root.path());
    const std::string unit = ReadFile(root / "usr/lib/systemd/system/zeb-nvr.service");
    for (const char* line :
         {"ExecStart=/usr/lib/zeb-nvr/SandpiperNVR\n", "User=zeb-nvr\n",
          "Environment=HOME=/var/lib/zeb-nvr XDG_DATA_HOME=/var/lib/zeb-nvr "
          "XDG_RUNTIME_DIR=/run/zeb-nvr\n",
          "RuntimeDirectory=zeb-nvr\n", "StateDirectory=zeb-nvr\n", "NoNewPrivileges=yes\n",
          "ProtectSystem=strict\n", "ReadWritePaths=/var/lib/zeb-nvr\n", "ProtectHome=yes\n",
          "PrivateTmp=yes\n", "CapabilityBoundingSet=\n", "KillMode=mixed\n",
          "WantedBy=multi-user.target\n"})
        EXPECT_NE(unit.find(line), std::string::npos) << line;
    // verify checks that ExecStart names a program: the unpacked one stands in for it.
    std::string copy = unit;
    const std::string installed = "ExecStart=/usr/lib/zeb-nvr/";
    copy.replace(copy.find(installed), installed.size(),
                 "ExecStart=" + root.path() + "/usr/lib/zeb-nvr/");
    WriteFile(units / "zeb-nvr.service", copy);
    Result r = RunProgram("/usr/bin/systemd-analyze", {"verify", units / "zeb-nvr.service"},
                          {{"SYSTEMD_LOG_LEVEL", "warning"}});
    if (r.err.find("Failed to initialize manager") != std::string::npos ||
        r.err.find("Failed to setup working directory") != std::string::npos)
        GTEST_SKIP() << "systemd-analyze cannot run here: " << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "") << "every directive known and valid";
}

}  // namespace
