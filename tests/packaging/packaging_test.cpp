// The Debian package of this build (the package step, CPack DEB): what it holds,
// its control data, that the programs find their shipped files when installed,
// its maintainer scripts on a fake root, the systemd unit, and the recorder run the way the
// unit runs it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "apptest/recorder_home.h"
#include "config/web_files.h"
#include "support/process_runner.h"
#include "support/recording_early_stop.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"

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

// Set in the run of the service inside its namespaces: the unpacked package (the outer run
// built it already).
const char* InnerPackageRoot() {
    return std::getenv("ZEB_PACKAGE_ROOT");
}

class Package : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        if (access("/usr/bin/dpkg-deb", X_OK) != 0 || InnerPackageRoot() != nullptr) return;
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
        if (InnerPackageRoot() != nullptr) return;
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
    std::set<std::string> expected = {"usr/bin/SandpiperNVR",
                                      "usr/bin/nvr-command",
                                      "usr/lib/zeb-nvr/web",
                                      "usr/lib/systemd/system/zeb-nvr.service",
                                      "usr/share/doc/zeb-nvr/README.md",
                                      "usr/lib/zeb-nvr/SandpiperNVR-qt.so"};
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

// The value of a unit's first "key=" line ("" without one).
std::string UnitValue(const std::string& unit, const std::string& key) {
    for (const std::string& line : Lines(unit))
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return "";
}

// The processes of a user now.
std::vector<pid_t> ProcessesOf(uid_t uid) {
    std::vector<pid_t> pids;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename();
        struct stat st {};
        if (name.find_first_not_of("0123456789") == std::string::npos &&
            stat(e.path().c_str(), &st) == 0 && st.st_uid == uid)
            pids.push_back(std::stoi(name));
    }
    return pids;
}
int ProcessCount(uid_t uid) {
    return static_cast<int>(ProcessesOf(uid).size());
}

// A system user made as postinst makes zeb-nvr; deleted with the object.
struct ServiceUser {
    std::string name;
    uid_t uid = 0;
    gid_t gid = 0;
    bool Create(const std::string& home) {
        if (RunProgram("/usr/sbin/useradd",
                       {"--system", "--user-group", "--home-dir", home, "--no-create-home",
                        "--shell", "/usr/sbin/nologin", "--comment", "ZEB NVR test", name})
                .status != 0)
            return false;
        const passwd* pw = getpwnam(name.c_str());
        if (pw == nullptr) return false;
        uid = pw->pw_uid;
        gid = pw->pw_gid;
        return true;
    }
    // After a failed test the service's processes may be left (the recorder's companions):
    // the user is theirs alone, so they are killed as the service manager's final SIGKILL
    // would, and the user can go.
    ~ServiceUser() {
        if (uid == 0) return;
        for (const pid_t pid : ProcessesOf(uid)) kill(pid, SIGKILL);
        WaitUntil([&] { return ProcessesOf(uid).empty(); }, 10000);
        RunProgram("/usr/sbin/userdel", {name});
    }
};

// The recorder of the package as its unit runs it: as a system user of its own, in the
// unit's folders (StateDirectory, RuntimeDirectory with their modes, WorkingDirectory), with
// only the unit's environment, its umask, no capabilities; recording a camera, scraped with
// the bearer token, stopped with SIGTERM (KillMode=mixed: the main process only) and ending
// cleanly with everything it started. The folders are the unit's own paths, mounted in a
// mount namespace of the test's; the network is a namespace of its own.
TEST_F(Package, RunsAsItsServiceUserTheWayTheUnitSays) {
    const std::string name = "Package.RunsAsItsServiceUserTheWayTheUnitSays";
    const char* packageRoot = InnerPackageRoot();
    if (packageRoot == nullptr) {
        if (getuid() != 0)
            GTEST_SKIP() << "needs root: it makes a system user and runs the recorder as it";
        for (const char* tool :
             {"/usr/sbin/useradd", "/usr/sbin/userdel", "/usr/bin/setpriv", "/usr/bin/unshare"})
            if (access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is missing";
        TempDir root;
        Unpack(root.path());
        chmod(root.path().c_str(), 0755);  // the service user runs the programs from there
        const std::string user = "zebnvr-test-" + std::to_string(getpid());
        RerunIsolated(name, {"--net", "--mount"},
                      {{"ZEB_PACKAGE_ROOT", root.path()}, {"ZEB_SERVICE_USER", user}});
        if (const passwd* left = getpwnam(user.c_str()); left != nullptr) {
            const ServiceUser inner{user, left->pw_uid, left->pw_gid};  // after a crash
        }
        return;
    }

    const std::string unit =
        ReadFile(std::string(packageRoot) + "/usr/lib/systemd/system/zeb-nvr.service");
    ASSERT_FALSE(unit.empty());
    EXPECT_EQ(UnitValue(unit, "User"), "zeb-nvr");
    const std::string state = "/var/lib/" + UnitValue(unit, "StateDirectory");
    const std::string runtime = "/run/" + UnitValue(unit, "RuntimeDirectory");
    const auto mode = [&](const char* key) {
        return static_cast<mode_t>(std::stoul(UnitValue(unit, key), nullptr, 8));
    };
    const mode_t stateMode = mode("StateDirectoryMode"), runtimeMode = mode("RuntimeDirectoryMode");
    const std::string umask = UnitValue(unit, "UMask");
    const std::string workdir = UnitValue(unit, "WorkingDirectory");
    const std::string execStart = std::string(packageRoot) + UnitValue(unit, "ExecStart");
    ASSERT_EQ(state, "/var/lib/zeb-nvr");
    ASSERT_EQ(runtime, "/run/zeb-nvr");

    // The unit's user stands in as a throwaway system user of the same kind.
    ServiceUser user{std::getenv("ZEB_SERVICE_USER")};
    ASSERT_TRUE(user.Create(state)) << user.name;

    // What the service manager lays out before the start: the state folder with the
    // recorder's home in it and the runtime folder, both the user's with the unit's modes.
    ASSERT_EQ(mount("tmpfs", "/var/lib", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    ASSERT_EQ(mount("tmpfs", "/run", "tmpfs", 0, "mode=0755"), 0) << std::strerror(errno);
    TestCamera camera;
    ASSERT_TRUE(camera.Start()) << camera.error();
    TempDir home;
    PrepareRecorderHome(home, camera.rtspPort());
    const std::string data = home / ".local/share";
    const int webPort = WriteCompanionPorts(data + "/ZEB NVR").web;
    ASSERT_EQ(mkdir(state.c_str(), 0755), 0);
    ASSERT_EQ(mount(data.c_str(), state.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    ASSERT_EQ(mkdir(runtime.c_str(), 0755), 0);
    for (const std::string& folder : {state, runtime}) {
        ASSERT_EQ(lchown(folder.c_str(), user.uid, user.gid), 0);
        for (const auto& e : fs::recursive_directory_iterator(folder))
            ASSERT_EQ(lchown(e.path().c_str(), user.uid, user.gid), 0) << e.path();
    }
    chmod(state.c_str(), stateMode);
    chmod(runtime.c_str(), runtimeMode);

    // Only the unit's environment (and what the service manager always sets), as the user
    // with no capability left, the unit's umask, in its working folder.
    std::vector<std::string> args = {"-i"};
    std::istringstream environment(UnitValue(unit, "Environment"));
    for (std::string assignment; environment >> assignment;) args.push_back(assignment);
    args.insert(
        args.end(),
        {"PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin", "USER=" + user.name,
         "LOGNAME=" + user.name, "SHELL=/usr/sbin/nologin", "/usr/bin/setpriv",
         "--reuid=" + std::to_string(user.uid), "--regid=" + std::to_string(user.gid),
         "--init-groups", "--no-new-privs", "--inh-caps=-all", "--bounding-set=-all", "--",
         "/bin/sh", "-c", "umask \"$1\" && cd \"$2\" && exec \"$0\"", execStart, umask, workdir});
    TempDir out;
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start("/usr/bin/env", args, {}, out / "nvr"));
    const auto logs = [&] { return recorder.StdOut() + recorder.StdErr(); };

    httplib::Client web("127.0.0.1", webPort);
    web.set_read_timeout(20, 0);
    const std::string nvr = state + "/ZEB NVR";
    ASSERT_TRUE(WaitUntil([&] { return !SetupCodeOf(nvr).empty(); }, 60000)) << logs();
    ASSERT_TRUE(WaitUntil([&] { return static_cast<bool>(web.Get("/api/session")); }, 30000))
        << logs();
    const WebLogin login = LogInOverHttp(web, "correct horse", "/api/setup", SetupCodeOf(nvr));
    ASSERT_FALSE(login.cookie.empty());
    auto made = web.Post("/api/metrics-token", login.Headers(), "", "text/plain");
    ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");
    const std::string token = made->body.substr(made->body.find("\"token\":\"") + 9, 64);

    // Connected, and the frames the store took grow from one scrape to a later one.
    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    const std::string labels = "{channel=\"1\",name=\"gate\"} ";
    double connected = -1, stored = -1, later = -1;
    const auto scrape = [&] {
        auto res = web.Get("/metrics", bearer);
        if (!res || res->status != 200) return false;
        connected = SampleValue(res->body, "zeb_nvr_camera_connected" + labels);
        later = SampleValue(res->body, "zeb_nvr_camera_frames_stored_total" + labels);
        return true;
    };
    ASSERT_TRUE(WaitUntil([&] { return scrape() && connected == 1 && later > 0; }, 90000))
        << connected << " " << later << logs();
    stored = later;
    EXPECT_TRUE(WaitUntil([&] { return scrape() && later > stored; }, 30000))
        << stored << " then " << later;
    EXPECT_EQ(web.Get("/metrics")->status, 401);
    EXPECT_GE(ProcessCount(user.uid), 2) << "the recorder and the companions it started";
    const std::string self = ReadFile("/proc/" + std::to_string(recorder.pid()) + "/status");
    EXPECT_NE(self.find("\nUid:\t" + std::to_string(user.uid) + "\t"), std::string::npos) << self;
    EXPECT_NE(self.find("\nCapEff:\t0000000000000000\n"), std::string::npos) << self;
    EXPECT_NE(self.find("\nNoNewPrivs:\t1\n"), std::string::npos) << self;

    // Everything the recorder and its companions made is the user's and private to it;
    // the configuration files are 0600.
    struct stat st {};
    for (const std::string& folder : {state, runtime}) {
        ASSERT_EQ(lstat(folder.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, folder == state ? stateMode : runtimeMode) << folder;
        int entries = 0;
        for (const auto& e : fs::recursive_directory_iterator(folder)) {
            ASSERT_EQ(lstat(e.path().c_str(), &st), 0);
            ++entries;
            EXPECT_EQ(st.st_uid, user.uid) << e.path();
            EXPECT_EQ(st.st_gid, user.gid) << e.path();
            EXPECT_EQ(st.st_mode & 022, 0u) << e.path() << " is writable by others";
            if (e.path().parent_path() == nvr + "/Web/xml" && e.path().extension() == ".xml") {
                EXPECT_EQ(st.st_mode & 07777, 0600u) << e.path();
            }
        }
        EXPECT_GT(entries, 0) << folder;
    }
    EXPECT_TRUE(fs::exists(runtime + "/zeb-nvr/metrics.prom"));  // the recorder's own folder
    EXPECT_TRUE(fs::exists(nvr + "/Web/xml/device.xml"));

    // systemctl stop: SIGTERM to the main process, a clean exit within TimeoutStopSec, and
    // nothing of the service left behind.
    ASSERT_TRUE(recorder.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(recorder.Wait(std::stoi(UnitValue(unit, "TimeoutStopSec")) * 1000, &status))
        << logs();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs();
    EXPECT_TRUE(WaitUntil([&] { return ProcessCount(user.uid) == 0; }, 10000))
        << ProcessCount(user.uid) << " processes of the service are left";
}

}  // namespace
