// The platform probe against a camera's HTTP face on loopback: credentials,
// status lines, the model line rules, and addresses that must never be asked.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <fstream>

#include "cameras/platform_probe.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

struct ProbeServer {
    TempDir dir;
    ChildProcess process;
    int port = 0;

    bool Start(const std::string& auth, const std::string& user, const std::string& password) {
        Answer(200, "");
        if (!process.Start("/usr/bin/python3",
                           {ZEB_CAMERAS_PROBE_SERVER, dir.path(), auth, user, password}, {},
                           dir.path() + "/server"))
            return false;
        if (!WaitUntil([&] { return std::ifstream(dir.path() + "/port").good(); }, 20000))
            return false;
        std::ifstream(dir.path() + "/port") >> port;
        return port > 0;
    }
    void Answer(int status, const std::string& body) {
        std::ofstream(dir.path() + "/status", std::ios::trunc) << status;
        std::ofstream(dir.path() + "/body", std::ios::binary | std::ios::trunc) << body;
    }
    std::vector<std::string> Requests() {
        std::vector<std::string> out;
        std::ifstream in(dir.path() + "/requests");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    // The scheme each request's Authorization named, "-" for none.
    std::vector<std::string> Schemes() {
        std::vector<std::string> out;
        std::ifstream in(dir.path() + "/schemes");
        for (std::string line; std::getline(in, line);) out.push_back(line);
        return out;
    }
    ~ProbeServer() { process.Kill(); }
};

// A loopback port nobody listens on.
int ClosedPort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    socklen_t len = sizeof(addr);
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    close(fd);
    return ntohs(addr.sin_port);
}

TEST(ModelLines, Rules) {
    struct Row {
        const char* name;
        const char* body;
        bool found;
        const char* model;
    } rows[] = {
        {"heron wins whatever follows",
         "x=1\r\nsysinfo.platform = HERON07T(T1)\r\nsysinfo.modelname = Other\r\n", true,
         "HERON07T"},
        {"raven", "sysinfo.platform = RAVEN07T(T1)\n", true, "RAVEN07T"},
        {"another platform value", "sysinfo.platform = ZN-D355\nsysinfo.modelname = M\n", true,
         "ZN-D355"},
        {"A_TYPE takes a later model line",
         "sysinfo.platform = A_TYPE\r\nother\r\nsysinfo.modelname = ZN-A288D\r\n", true,
         "ZN-A288D"},
        {"A_TYPE without a model line", "sysinfo.platform = A_TYPE\n", true, "A_TYPE"},
        {"no model line", "group=none\nerror\n", false, ""},
        {"short platform line", "sysinfo.platform", true, ""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        bool found = false;
        EXPECT_EQ(cameras::ModelOfProbeBody(r.body, found), r.model);
        EXPECT_EQ(found, r.found);
    }
}

TEST(ProbeUrl, OnlyHostAndPortEverChange) {
    EXPECT_EQ(cameras::ProbeUrl("192.168.0.20", 80),
              "http://192.168.0.20:80/cgi-bin/Param.cgi?action=list&group=sysinfo.platform");
    EXPECT_EQ(cameras::ProbeUrl("cam-1.local", 8080).substr(0, 24), "http://cam-1.local:8080/");
    EXPECT_EQ(cameras::ProbeUrl("fe80::1", 80).substr(0, 20), "http://[fe80::1]:80/");
    EXPECT_EQ(cameras::ProbeUrl("[::1]", 81).substr(0, 17), "http://[::1]:81/c");
    // A stream port in the address is not the HTTP port the probe asks.
    EXPECT_EQ(cameras::ProbeUrl("10.0.0.7:8554", 80).substr(0, 21), "http://10.0.0.7:80/cg");
    EXPECT_EQ(cameras::ProbeUrl("[fe80::2]:554", 80).substr(0, 21), "http://[fe80::2]:80/c");
    // A whole stream URL is probed at its host; its user part and path never reach the probe.
    EXPECT_EQ(cameras::ProbeUrl("rtsp://10.0.0.9:8554/h264", 80).substr(0, 21),
              "http://10.0.0.9:80/cg");
    EXPECT_EQ(cameras::ProbeUrl("RTSP://admin:p@ss@cam.lan/live?x=1", 81).substr(0, 20),
              "http://cam.lan:81/cg");
    EXPECT_EQ(cameras::ProbeUrl("http://[fe80::3]:8080/video.mjpg", 80).substr(0, 21),
              "http://[fe80::3]:80/c");
    EXPECT_EQ(cameras::ProbeUrl("rtsp:///path", 80), "");
    EXPECT_EQ(cameras::ProbeUrl("rtsp://evil.com#@10.0.0.1/", 80).substr(0, 22),
              "http://evil.com:80/cgi");
    for (const char* bad : {"1.2.3.4@evil", "x/../y", "a b", "host:8x", "evil.com#", "h?x", "",
                            "..", "user:pw@host", "%31.2.3.4", "[::1]/x", "-x",
                            "[::1]:", "[1.2.3.4]", "[::1", "host:80/x", "host:", ":80"}) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(cameras::ProbeUrl(bad, 80), "");
    }
    EXPECT_EQ(cameras::ProbeUrl("1.2.3.4", 0), "");
    EXPECT_EQ(cameras::ProbeUrl("1.2.3.4", 65536), "");
}

struct Probe : ::testing::Test {
    RecordingLog log;
    cameras::CurlCameraProber prober{log, {2000, 4000}};
};

TEST_F(Probe, BasicCredentialsAndAgent) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("basic", "admin", "p@ss:w/rd"));
    server.Answer(200, "sysinfo.platform = A_TYPE\r\nsysinfo.modelname = ZN-A288W\r\n");
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", server.port, "admin", "p@ss:w/rd", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.modelFound);
    EXPECT_EQ(r.model, "ZN-A288W");
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back(),
              "/cgi-bin/Param.cgi?action=list&group=sysinfo.platform SandpiperHTTPSession");
}

TEST_F(Probe, DigestCredentials) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("digest", "root", "secret"));
    server.Answer(200, "sysinfo.platform = HERON07T(T1)\n");
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", server.port, "root", "secret", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.model, "HERON07T");
    EXPECT_TRUE(log.Texts().empty());
}

// The first request carries no credentials; the second answers the challenge in
// the scheme it names, Digest when both are offered, Basic only when allowed.
TEST_F(Probe, CredentialsGoOnlyToTheSchemeTheCameraAsksFor) {
    const struct {
        const char* challenge;
        bool allowBasic;
        const char* answer;
    } cases[] = {{"basic", true, "Basic"},
                 {"digest", false, "Digest"},
                 {"digest", true, "Digest"},
                 {"both", false, "Digest"},
                 {"both", true, "Digest"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.challenge) + (c.allowBasic ? " allowed" : ""));
        ProbeServer server;
        ASSERT_TRUE(server.Start(c.challenge, "admin", "secret"));
        server.Answer(200, "sysinfo.platform = RAVEN07T(T1)\n");
        const auto r =
            prober.ProbeCameraPlatform("127.0.0.1", server.port, "admin", "secret", c.allowBasic);
        EXPECT_EQ(r.model, "RAVEN07T");
        EXPECT_EQ(server.Schemes(), (std::vector<std::string>{"-", c.answer}));
    }
    EXPECT_TRUE(log.Texts().empty());
}

// A camera that offers only Basic gets no credentials unless its settings allow it; the
// log says why.
TEST_F(Probe, BasicOnlyCameraGetsNoPasswordUnlessAllowed) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("basic", "admin", "secret"));
    server.Answer(200, "sysinfo.platform = RAVEN07T(T1)\n");
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", server.port, "admin", "secret", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.modelFound);
    EXPECT_EQ(server.Schemes(), std::vector<std::string>{"-"});
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{
                  "127.0.0.1:" + std::to_string(server.port) + " (-1034)-(401)",
                  "camera asks for Basic authentication over plain HTTP; allow it in the "
                  "camera's settings"}));
}

TEST_F(Probe, StatusOtherThan200IsLoggedAndTheBodyStillRead) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("basic", "admin", "right"));
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", server.port, "admin", "wrong", true);
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(r.modelFound);
    EXPECT_EQ(log.Texts(), std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port) +
                                                    " (-1034)-(401)"});
    server.Answer(404, "sysinfo.platform = RAVEN07T(T1)\n");
    const auto r2 = prober.ProbeCameraPlatform("127.0.0.1", server.port, "admin", "right", true);
    EXPECT_EQ(r2.model, "RAVEN07T");
}

// A camera's model text is cut to 64 bytes and loses its control characters
// before the recorder stores or logs it.
TEST_F(Probe, HugeModelWithEscapeCodesIsCutAndCleaned) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("none", "", ""));
    std::string huge = "\x1b]0;owned\x07\x1b[2J";
    while (huge.size() < 60000) huge += "\x1b[31mZN\x7f-";
    server.Answer(200, "sysinfo.platform = A_TYPE\r\nsysinfo.modelname = " + huge + "\r\n");
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", server.port, "", "", false);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.modelFound);
    EXPECT_EQ(r.model.size(), 64u);
    EXPECT_EQ(r.model.substr(0, 20), "]0;owned[2J[31mZN-[3");
    for (unsigned char c : r.model) EXPECT_TRUE(c >= 0x20 && c != 0x7f) << int(c);
    EXPECT_TRUE(log.Texts().empty());
}

TEST_F(Probe, RefusedConnectionIsANetworkFailure) {
    const int port = ClosedPort();
    const auto r = prober.ProbeCameraPlatform("127.0.0.1", port, "a", "b", false);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.model, "unknown");
    EXPECT_EQ(log.Texts(),
              (std::vector<std::string>{"127.0.0.1:" + std::to_string(port) + " (-1033)",
                                        "Unstable network or invalid address (7)\n"}));
}

TEST_F(Probe, AFailedProbeNeverLogsTheCredentialsOfItsAddress) {
    const std::string port = std::to_string(ClosedPort());
    const struct {
        std::string address;
        std::string line;
    } cases[] = {
        {"admin:S3cret@127.0.0.1", "***@127.0.0.1:" + port + " (-1033)"},
        {"rtsp://admin:S3cret@127.0.0.1:" + port + "/x",
         "rtsp://***@127.0.0.1:" + port + "/x:" + port + " (-1033)"},
    };
    for (const auto& c : cases) {
        RecordingLog lines;
        cameras::CurlCameraProber probe{lines, {2000, 4000}};
        EXPECT_EQ(probe.ProbeCameraPlatform(c.address, std::stoi(port), "", "", false).status, 0);
        ASSERT_FALSE(lines.Texts().empty()) << c.address;
        EXPECT_EQ(lines.Texts()[0], c.line);
        for (const std::string& line : lines.Texts())
            EXPECT_EQ(line.find("S3cret"), std::string::npos) << line;
    }
}

TEST_F(Probe, HostileAddressIsRefusedWithoutAnyRequest) {
    ProbeServer server;
    ASSERT_TRUE(server.Start("none", "", ""));
    server.Answer(200, "sysinfo.platform = ZN-D355\n");
    for (const std::string address :
         {"127.0.0.1@evil", "127.0.0.1/../y", "127.0.0.1:1#", "admin:pw@127.0.0.1"}) {
        SCOPED_TRACE(address);
        const auto r = prober.ProbeCameraPlatform(address, server.port, "a", "b", false);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.model, "unknown");
    }
    EXPECT_TRUE(server.Requests().empty());
    EXPECT_THAT(log.Texts(), ::testing::Contains("Unstable network or invalid address (3)\n"));
}

}  // namespace
}  // namespace zeb::test
