// Restore end to end: a real recorder, installed under a path with blanks
// beside the real Restarter, takes the web server's restore command, copies the
// files, exits, and is started again once by the Restarter. Without a
// Restarter beside it the recorder keeps running.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <map>

#include "platform/clock.h"
#include "platform/paths.h"
#include "platform/window_endpoint.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace fs = std::filesystem;
using namespace zeb;
using namespace zeb::test;

namespace {

std::string PercentEncode(const std::string& text) {
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof(hex), "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

struct RestoreProcessTest : ::testing::Test {
    TempDir home;
    std::map<std::string, std::string> env;
    std::string binFolder;

    void SetUp() override {
        mkdir((home / "run").c_str(), 0700);
        env = {{"HOME", home.path()},
               {"XDG_RUNTIME_DIR", home / "run"},
               {"XDG_DATA_HOME", ""},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""}};
        // The programs and their shipped defaults, as installed: <prefix>/ZEB NVR bin and
        // <prefix>/share/zeb-nvr/xml.
        binFolder = home / "opt/ZEB NVR bin";
        platform::CreateFolderPath(binFolder);
        fs::copy(BinPath("SandpiperNVR"), binFolder + "/SandpiperNVR");
        const fs::path shipped =
            fs::path(BinPath("SandpiperNVR")).parent_path().parent_path() / "share/zeb-nvr/xml";
        platform::CreateFolderPath(home / "opt/share/zeb-nvr/xml");
        fs::copy(shipped, home / "opt/share/zeb-nvr/xml", fs::copy_options::recursive);
        // Configuration that keeps every port of the test's own.
        platform::CreateFolderPath(XmlFolder());
        WriteFile(XmlFolder() + "/system.xml", SystemXml(0));
    }
    void TearDown() override { KillLeftovers(); }

    std::string NvrFolder() { return home / ".local/share/ZEB NVR"; }
    std::string XmlFolder() { return NvrFolder() + "/Web/xml"; }
    std::string RestoreFolder() { return NvrFolder() + "/WebServer/restore"; }
    static std::string SystemXml(int marker) {
        return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<system><WebPort>1</WebPort>"
               "<RemotePort>1</RemotePort><DDNSEn>0</DDNSEn><PostValue>" +
               std::to_string(marker) + "</PostValue><VerInfo>x</VerInfo></system>\n";
    }
    std::string TodayLog() {
        SYSTEMTIME st = platform::NowLocal(platform::SystemClock());
        char name[32];
        std::snprintf(name, sizeof(name), "%04d%02d%02d.txt", st.wYear, st.wMonth, st.wDay);
        return ReadFile(NvrFolder() + "/Log/" + name);
    }
    static std::size_t Count(const std::string& text, const std::string& what) {
        std::size_t n = 0;
        for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
        return n;
    }
    platform::SocketWindowDirectory Windows() {
        return platform::SocketWindowDirectory(home / "run/zeb-nvr");
    }
    LRESULT SendRestore(bool* ok) {
        std::string text = "act=Restore&Folder=" + PercentEncode(RestoreFolder());
        text.push_back('\0');
        return Windows().SendCopyData("ZEB NVR", 601, text, ok);
    }
    // Processes started on the test's behalf by the programs (the second recorder,
    // the Restarter), found by this test's own HOME, killed by pid.
    void KillLeftovers() {
        const std::string mark = "HOME=" + home.path();
        DIR* proc = opendir("/proc");
        if (proc == nullptr) return;
        while (dirent* e = readdir(proc)) {
            const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
            if (pid <= 0 || pid == getpid()) continue;
            const std::string environ = ReadFile("/proc/" + std::string(e->d_name) + "/environ");
            for (std::size_t at = 0; at < environ.size();) {
                const std::size_t end = environ.find('\0', at);
                if (environ.compare(at, end - at, mark) == 0) {
                    kill(pid, SIGKILL);
                    break;
                }
                if (end == std::string::npos) break;
                at = end + 1;
            }
        }
        closedir(proc);
    }
};

TEST_F(RestoreProcessTest, RestoreCopiesExitsAndTheRestarterStartsTheRecorderOnce) {
    fs::copy(BinPath("Restarter"), binFolder + "/Restarter");
    ChildProcess first;
    ASSERT_TRUE(first.StartIsolated(binFolder + "/SandpiperNVR", {}, env, home / "first"));
    ASSERT_TRUE(WaitUntil([&] { return Windows().WindowExists("ZEB NVR"); }, 20000));
    ASSERT_TRUE(
        WaitUntil([&] { return TodayLog().find("Start ZEB NVR") != std::string::npos; }, 20000))
        << TodayLog();

    platform::CreateFolderPath(RestoreFolder());
    WriteFile(RestoreFolder() + "/system.xml", SystemXml(42));
    WriteFile(RestoreFolder() + "/extra.xml", "<extra/>\n");
    // A camera only the restored device.xml knows (nothing answers at its address).
    WriteFile(RestoreFolder() + "/device.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><device><ChNo>7</ChNo>"
              "<CamName>RestoredGate</CamName><CamAddr>127.0.0.1:9</"
              "CamAddr><CamMacAddress>00:00:00:00:00:00"
              "</CamMacAddress><CamPort>9</CamPort><CamDesc>r</CamDesc><CamManufacture>ZEB</"
              "CamManufacture>"
              "<CamModel>ZN-D6441</CamModel><CamVideoType>ST_H264</"
              "CamVideoType><CamProtocol>TRANSFER_RTPTCP"
              "</CamProtocol><UserID></UserID><UserPW></UserPW></device></devices>\n");
    bool ok = false;
    EXPECT_EQ(SendRestore(&ok), 601);
    ASSERT_TRUE(ok);

    int status = 0;
    ASSERT_TRUE(first.Wait(20000, &status)) << "the recorder must exit after a restore";
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(ReadFile(XmlFolder() + "/extra.xml"), "<extra/>\n");
    EXPECT_NE(ReadFile(XmlFolder() + "/system.xml").find("<PostValue>42</PostValue>"),
              std::string::npos);

    // The Restarter waits five seconds, finds no window and starts the recorder.
    ASSERT_TRUE(WaitUntil([&] { return Windows().WindowExists("ZEB NVR"); }, 30000))
        << first.StdErr();
    ASSERT_TRUE(WaitUntil(
        [&] { return first.StdErr().find("Restarter: Finished Restarter") != std::string::npos; },
        10000))
        << first.StdErr();
    // Two starts in the log, one restore between them.
    EXPECT_TRUE(WaitUntil([&] { return Count(TodayLog(), "DeleteLogFileThread") == 2; }, 10000))
        << TodayLog();
    const std::string log = TodayLog();
    EXPECT_LT(log.find("Return value: 601"), log.rfind("DeleteLogFileThread"));
    EXPECT_EQ(Count(log, "Configuration Files Restore Complete"), 1u) << log;
    EXPECT_EQ(Count(log, "Return value: 601"), 1u) << log;
    EXPECT_EQ(Count(first.StdErr(), "Restarter: Running NVR..."), 1u) << first.StdErr();

    // The new recorder runs on the restored configuration: its channel list has the
    // restored camera (status 701 writes the list to status.xml).
    std::string statusXml;
    ASSERT_TRUE(WaitUntil(
        [&] {
            bool sent = false;
            std::string text("act=Status");
            text.push_back('\0');
            if (Windows().SendCopyData("ZEB NVR", 701, text, &sent) != 701 || !sent) return false;
            statusXml = ReadFile(XmlFolder() + "/status.xml");
            return statusXml.find("RestoredGate") != std::string::npos;
        },
        20000))
        << statusXml;

    // The new recorder ends on a destroy request.
    ASSERT_TRUE(Windows().PostDestroy("ZEB NVR"));
    EXPECT_TRUE(WaitUntil([&] { return !Windows().WindowExists("ZEB NVR"); }, 20000));
}

TEST_F(RestoreProcessTest, WithoutARestarterTheRecorderKeepsRunningWithTheFilesRestored) {
    ChildProcess nvr;
    ASSERT_TRUE(nvr.StartIsolated(binFolder + "/SandpiperNVR", {}, env, home / "nvr"));
    ASSERT_TRUE(WaitUntil([&] { return Windows().WindowExists("ZEB NVR"); }, 20000));
    platform::CreateFolderPath(RestoreFolder());
    WriteFile(RestoreFolder() + "/system.xml", SystemXml(7));
    bool ok = false;
    EXPECT_EQ(SendRestore(&ok), -602);
    EXPECT_TRUE(ok);
    EXPECT_NE(ReadFile(XmlFolder() + "/system.xml").find("<PostValue>7</PostValue>"),
              std::string::npos);
    EXPECT_TRUE(WaitUntil(
        [&] { return TodayLog().find("Can't find Restarter Program.") != std::string::npos; },
        5000));
    EXPECT_TRUE(nvr.Signal(0)) << "the recorder must keep running";
    EXPECT_TRUE(Windows().WindowExists("ZEB NVR"));
    ASSERT_TRUE(nvr.Signal(SIGTERM));
    int status = 0;
    EXPECT_TRUE(nvr.Wait(20000, &status));
}

}  // namespace
