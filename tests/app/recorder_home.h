// The whole recorder in a test: the test reruns itself in a network namespace of its own
// (loopback only), and the recorder gets a home of its own below a temporary folder.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

inline std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs the current test again inside a new network namespace with loopback up (unshare's
// namespaces: by default a user namespace with the test's user as root; env: more
// variables for the inner run). Returns true when this is the outer run (the caller then
// stops).
inline bool RerunIsolated(const std::string& filter,
                          const std::vector<std::string>& namespaces = {"-rn"},
                          std::map<std::string, std::string> env = {}) {
    if (std::getenv("ZEB_IN_NETNS") != nullptr) return false;
    TempDir out;
    ChildProcess inner;
    std::vector<std::string> args = namespaces;
    args.insert(args.end(), {"--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
                             SelfPath(), "--gtest_filter=" + filter});
    env["ZEB_IN_NETNS"] = "1";
    EXPECT_TRUE(inner.Start("/usr/bin/unshare", args, env, out / "inner"));
    int status = 0;
    EXPECT_TRUE(inner.Wait(240000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << inner.StdOut() << inner.StdErr();
    return true;
}

// The value of the first sample line of a metrics text that begins with prefix; -1 when
// there is none.
inline double SampleValue(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find("\n" + prefix);
    if (at == std::string::npos) return -1;
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    return std::atof(line.c_str() + line.rfind(' ') + 1);
}

// The private runtime folder and the configuration folder below home; the data folder.
inline std::string PrepareHome(const TempDir& home) {
    mkdir((home / "run").c_str(), 0700);
    const std::string data = home / ".local/share";
    std::filesystem::create_directories(data + "/ZEB NVR/Web/xml");
    chmod((data + "/ZEB NVR").c_str(), 0700);
    return data;
}

// The environment of a recorder whose home PrepareHome laid out.
inline std::map<std::string, std::string> RecorderEnv(const TempDir& home) {
    return {{"HOME", home.path()},
            {"XDG_RUNTIME_DIR", home / "run"},
            {"XDG_DATA_HOME", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

// The runs of the configuration tool, nvr-command, against a recorder: its exit code
// (-1 when it did not end within 60 s) and what it printed.
inline int RunTool(const std::map<std::string, std::string>& env, const std::string& dir,
                   const std::string& text, std::string* answer) {
    ChildProcess tool;
    if (!tool.Start(BinPath("nvr-command"), {text}, env, dir + "/tool")) return -1;
    int status = 0;
    if (!tool.Wait(60000, &status)) return -1;
    *answer = tool.StdOut();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home for the recorder: device.xml holding devices (its "device" elements), channel 1
// scheduled with plan ('1' continuous, '2' events) every hour of the week and recorded to
// drive C. Returns the recorder's environment.
inline std::map<std::string, std::string> PrepareScheduledHome(const TempDir& home,
                                                               const std::string& devices,
                                                               char plan, const char* camName) {
    const std::string xml = PrepareHome(home) + "/ZEB NVR/Web/xml";

    WriteFile(xml + "/device.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>" + devices + "</devices>\n");
    std::string week;
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        week += std::string("<") + day + ">" + std::string(24, plan) + "</" + day + ">";
    WriteFile(xml + "/schedule.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules><schedule><ChNo>1</ChNo>"
              "<CamName>" +
                  std::string(camName) + "</CamName>" + week + "</schedule></schedules>\n");
    // Recordings go below the configuration root (drive C) whatever else is mounted.
    WriteFile(xml + "/storage.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<storages>\r\n  <storage>\r\n    "
              "<DrvName>C</DrvName>\r\n"
              "    <DrvEn>1</DrvEn>\r\n    <DrvRes>50</DrvRes>\r\n    <DrvDesc/>\r\n  "
              "</storage>\r\n</storages>\r\n");

    return RecorderEnv(home);
}

// A home for the recorder: one H.264 camera "gate" on channel 1 at rtspPort, recorded all
// week to drive C. Returns the recorder's environment.
inline std::map<std::string, std::string> PrepareRecorderHome(const TempDir& home, int rtspPort) {
    return PrepareScheduledHome(
        home,
        "<device><ChNo>1</ChNo><CamName>gate</CamName><CamAddr>127.0.0.1:" +
            std::to_string(rtspPort) +
            "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80</CamPort>"
            "<CamDesc>test</CamDesc><CamManufacture>ZEB</CamManufacture><CamModel>ZN-D6441</"
            "CamModel><CamVideoType>ST_H264</CamVideoType><CamProtocol>TRANSFER_RTPTCP</"
            "CamProtocol><UserID></UserID><UserPW></UserPW></device>",
        '1', "gate");
}

// system.xml of a recorder home: the web server's and the relay's ports, no dynamic DNS,
// post-event recording of 10 s.
inline void WriteSystemXml(const std::string& nvrFolder, int webPort, int relayPort) {
    WriteFile(nvrFolder + "/Web/xml/system.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<system>\n  <WebPort>" +
                  std::to_string(webPort) + "</WebPort>\n  <RemotePort>" +
                  std::to_string(relayPort) +
                  "</RemotePort>\n  <DDNSEn>0</DDNSEn>\n  <DDNSName/>\n  <DDNSID/>\n  <DDNSPW/>\n"
                  "  <PreEn>0</PreEn>\n  <PreValue>0</PreValue>\n  <PostEn>1</PostEn>\n"
                  "  <PostValue>10</PostValue>\n  <DiskRecycleEn>1</DiskRecycleEn>\n"
                  "  <VerInfo>ZEB NVR v1.0.12.0621</VerInfo>\n</system>\n");
}

// The web server's and the relay's ports of a recorder home: two free loopback ports, held
// together so that they differ, written into its system.xml.
struct CompanionPorts {
    int web = 0;
    int relay = 0;
};
inline CompanionPorts WriteCompanionPorts(const std::string& nvrFolder) {
    CompanionPorts ports;
    {
        const LoopbackPort web(true), relay(true);
        ports.web = web.port();
        ports.relay = relay.port();
    }
    WriteSystemXml(nvrFolder, ports.web, ports.relay);
    return ports;
}

}  // namespace zeb::test
