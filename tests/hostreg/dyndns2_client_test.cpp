#include "hostreg/dyndns2_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <sstream>

#include "hostreg/peer_process.h"
#include "platform/message_loop.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::hostreg {
namespace {

using test::PeerProcess;
using test::ReadFile;
using test::RunProgram;
using test::TempDir;

constexpr const char* kUser = "nvr-user";
// Characters that must survive basic credentials unchanged.
constexpr const char* kPassword = "pa ss:!<>#|*%'x";

// Collects posted messages instead of running them.
class PostedMessages final : public platform::IWindow {
  public:
    struct Msg {
        UINT msg;
        WPARAM w;
        LPARAM l;
    };
    bool PostMessage(UINT msg, WPARAM w, LPARAM l) override {
        std::lock_guard lock(mutex_);
        msgs_.push_back({msg, w, l});
        return true;
    }
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 0; }
    std::vector<Msg> Take() {
        std::lock_guard lock(mutex_);
        return std::exchange(msgs_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<Msg> msgs_;
};

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    close(fd);
    return ntohs(a.sin_port);
}

bool MakeCertificate(const std::string& dir, const std::string& name) {
    return RunProgram(
               {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                dir + "/" + name + ".key", "-out", dir + "/" + name + ".pem", "-days", "2", "-subj",
                "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
               30000) == 0;
}

// One HTTPS dyndns2 server for the whole suite.
class Dyndns2Test : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new TempDir();
        if (!MakeCertificate(dir_->path(), "server") || !MakeCertificate(dir_->path(), "other"))
            return;
        server_ = new PeerProcess();
        std::string script = test::TestDataDir() + "/hostreg/dyndns2_server.py";
        if (!server_->Start({"/usr/bin/python3", script, "--cert", *dir_ / "server.pem", "--key",
                             *dir_ / "server.key", "--user", kUser, "--password", kPassword,
                             "--requests", *dir_ / "requests.jsonl"}))
            return;
        auto line = server_->WaitForLine("PORT ", 20000);
        if (line) port_ = std::stoi(line->substr(5));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    void SetUp() override {
        ASSERT_GT(port_, 0) << "the test server did not start";
        test::WriteFile(*dir_ / "requests.jsonl", "");
    }

    static Dyndns2Settings Settings() {
        Dyndns2Settings s;
        s.updateUrl = "https://127.0.0.1:" + std::to_string(port_) + "/nic/update";
        s.caFile = *dir_ / "server.pem";
        return s;
    }
    // A client with a session on the service domain "nvr.test".
    std::unique_ptr<Dyndns2Client> Session(Dyndns2Settings s, logging::ILogSink* log = nullptr) {
        auto c = std::make_unique<Dyndns2Client>(std::move(s), log);
        EXPECT_EQ(c->DDNS_InitDDNSInfo(1, "ZEB-NVR", "V1.0.0.1", &window_), 0);
        EXPECT_EQ(c->DDNS_SetDDNSServer("nvr.test"), 0);
        return c;
    }
    static std::vector<std::string> Requests() {
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(*dir_ / "requests.jsonl"));
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lines.push_back(l);
        return lines;
    }

    PostedMessages window_;
    static inline TempDir* dir_ = nullptr;
    static inline PeerProcess* server_ = nullptr;
    static inline int port_ = 0;
};

TEST_F(Dyndns2Test, ServiceAnswersMapOntoResultCodes) {
    struct Case {
        const char* host;
        int code;
        const char* word;
    };
    const Case cases[] = {
        {"cam1", kDdnsOk, "good"},
        {"ans-nochg", kDdnsOk, "nochg"},
        {"ans-badauth", kDdnsUserNotFound, "badauth"},
        {"ans-nohost", kDdnsUpdateRrFailed, "nohost"},
        {"ans-abuse", kDdnsTooFrequent, "abuse"},
        {"ans-911", kDdnsDbQueryFailed, "911"},
        {"ans-yours", kDdnsAlreadyRegistered, "!yours"},
        {"ans-dnserr", kDdnsUpdateRrFailed, "dnserr"},
        {"ans-numhost", kDdnsUpdateDeviceFailed, "numhost"},
        {"ans-notfqdn", kDdnsBadCharacters, "notfqdn"},
        {"ans-badagent", kDdnsSendFailed, "badagent"},
        {"ans-whatever", kDdnsSendFailed, nullptr},
        {"ans-http500", kDdnsSendFailed, nullptr},
        {"ans-long", kDdnsSendFailed, nullptr},
    };
    auto client = Session(Settings());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        EXPECT_EQ(client->DDNS_RegisterDDNSInfo(c.host, kUser, kPassword, 80, 8080), c.code);
        auto posted = window_.Take();
        ASSERT_EQ(posted.size(), 2u);
        EXPECT_EQ(posted[0].msg, WM_DDNS_UPDATE_RESULT);
        EXPECT_EQ(posted[0].w, static_cast<WPARAM>(c.code));
        const char* word = reinterpret_cast<const char*>(posted[0].l);
        if (c.word == nullptr) {
            EXPECT_EQ(word, nullptr);
        } else {
            ASSERT_NE(word, nullptr);
            EXPECT_STREQ(word, c.word);
        }
        EXPECT_EQ(posted[1].msg, WM_DDNS_RESULT);
        EXPECT_EQ(posted[1].w, c.code == 0 ? 1u : 0u);
    }
    EXPECT_EQ(Requests().size(), std::size(cases));
}

TEST_F(Dyndns2Test, RegistrationSendsNameAgentAndCredentials) {
    auto client = Session(Settings());
    EXPECT_EQ(client->DDNS_RegisterDDNSInfo("Cam1", kUser, kPassword, 80, 8080), 0);
    EXPECT_EQ(client->DDNS_RegisterDDNSInfo("home.example.org", kUser, kPassword, 80, 8080), 0);
    EXPECT_EQ(client->DDNS_RegisterDDNSInfo("cam1", kUser, "wrong", 80, 8080), kDdnsUserNotFound);
    auto req = Requests();
    ASSERT_EQ(req.size(), 3u);
    EXPECT_NE(req[0].find(R"("path": "/nic/update")"), std::string::npos) << req[0];
    EXPECT_NE(req[0].find(R"("query": {"hostname": "cam1.nvr.test"})"), std::string::npos)
        << req[0];
    EXPECT_NE(req[0].find(R"("auth": "nvr-user:pa ss:!<>#|*%'x")"), std::string::npos) << req[0];
    EXPECT_NE(req[0].find(R"("agent": "ZEB - ZEB-NVR - V1.0.0.1")"), std::string::npos) << req[0];
    EXPECT_NE(req[1].find(R"("hostname": "home.example.org")"), std::string::npos) << req[1];
}

TEST_F(Dyndns2Test, RemoveTakesTheLastRegistrationOffline) {
    auto client = Session(Settings());
    ASSERT_EQ(client->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080), 0);
    // A new session, as a stop does it: the registration is still known.
    ASSERT_EQ(client->DDNS_InitDDNSInfo(1, "ZEB-NVR", "V1.0.0.1", &window_), 0);
    ASSERT_EQ(client->DDNS_SetDDNSServer("nvr.test"), 0);
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), 0);
    auto req = Requests();
    ASSERT_EQ(req.size(), 2u);
    EXPECT_NE(req[1].find(R"({"hostname": "cam1.nvr.test", "offline": "YES"})"), std::string::npos)
        << req[1];
    EXPECT_NE(req[1].find(R"("auth": "nvr-user:pa ss:!<>#|*%'x")"), std::string::npos);
    // Nothing left to remove: no request.
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), 0);
    EXPECT_EQ(Requests().size(), 2u);
}

TEST_F(Dyndns2Test, RefusedRemovalKeepsTheRegistrationUntilCleared) {
    auto client = Session(Settings());
    ASSERT_EQ(client->DDNS_RegisterDDNSInfo("ans-offfail", kUser, kPassword, 80, 8080), 0);
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), kDdnsRemoveRrFailed);
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), kDdnsRemoveRrFailed);
    EXPECT_EQ(client->DDNS_ClearDDNSInfo(), 0);
    // Cleared: no session, and nothing remembered.
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), kDdnsNoServer);
    ASSERT_EQ(client->DDNS_InitDDNSInfo(1, "ZEB-NVR", "V1.0.0.1", nullptr), 0);
    ASSERT_EQ(client->DDNS_SetDDNSServer("nvr.test"), 0);
    EXPECT_EQ(client->DDNS_RemoveDDNSInfo(), 0);
    EXPECT_EQ(Requests().size(), 3u);
}

TEST_F(Dyndns2Test, InvalidInputIsRefusedBeforeAnythingIsSent) {
    Dyndns2Client fresh(Settings());
    EXPECT_EQ(fresh.DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080), kDdnsNoServer);
    EXPECT_EQ(fresh.DDNS_SetDDNSServer("nvr.test"), kDdnsNoServer);
    ASSERT_EQ(fresh.DDNS_InitDDNSInfo(1, "ZEB-NVR", "V1.0.0.1", nullptr), 0);
    EXPECT_EQ(fresh.DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080), kDdnsNoServer);
    EXPECT_EQ(fresh.DDNS_SetDDNSServer(""), kDdnsNoServer);
    EXPECT_EQ(fresh.DDNS_SetDDNSServer("bad domain"), kDdnsNoServer);

    auto client = Session(Settings());
    struct Case {
        const char* host;
        const char* user;
        int code;
    };
    const Case cases[] = {
        {"", kUser, kDdnsHostnameEmpty},        {nullptr, kUser, kDdnsHostnameEmpty},
        {"cam_1", kUser, kDdnsBadCharacters},   {"cam1&offline=YES", kUser, kDdnsBadCharacters},
        {"-cam", kUser, kDdnsBadCharacters},    {"cam..example.org", kUser, kDdnsBadCharacters},
        {"cam1", "user:x", kDdnsBadCharacters}, {"cam1", "", kDdnsBadCharacters},
        {"cam1", nullptr, kDdnsBadCharacters},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host ? c.host : "(null)");
        EXPECT_EQ(client->DDNS_RegisterDDNSInfo(c.host, c.user, kPassword, 80, 8080), c.code);
    }
    EXPECT_TRUE(Requests().empty());
}

TEST_F(Dyndns2Test, UntrustedCertificateIsRefused) {
    test::RecordingLog log;
    Dyndns2Settings other = Settings();
    other.caFile = *dir_ / "other.pem";
    EXPECT_EQ(Session(other, &log)->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080),
              kDdnsSendFailed);
    Dyndns2Settings system = Settings();
    system.caFile.clear();
    EXPECT_EQ(Session(system, &log)->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080),
              kDdnsSendFailed);
    Dyndns2Settings byName = Settings();
    byName.updateUrl = "https://localhost:" + std::to_string(port_) + "/nic/update";
    EXPECT_EQ(Session(byName, &log)->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080),
              kDdnsOk);
    EXPECT_EQ(Requests().size(), 1u);
    ASSERT_FALSE(log.Texts().empty());
    EXPECT_NE(log.Texts()[0].find("[hostreg] update of cam1.nvr.test failed: "), std::string::npos);
    for (const auto& line : log.Texts()) EXPECT_EQ(line.find("pa ss"), std::string::npos) << line;
}

TEST_F(Dyndns2Test, CredentialsNeverGoOverPlainHttp) {
    test::RecordingLog log;
    Dyndns2Settings plain = Settings();
    plain.updateUrl = "http://127.0.0.1:" + std::to_string(port_) + "/nic/update";
    EXPECT_EQ(Session(plain, &log)->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080),
              kDdnsNoServer);
    EXPECT_TRUE(Requests().empty());
    EXPECT_TRUE(log.Contains("[hostreg] update URL is not https; nothing sent"));
}

TEST_F(Dyndns2Test, UnreachableServiceMeansDisconnected) {
    Dyndns2Settings s = Settings();
    s.updateUrl = "https://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/nic/update";
    EXPECT_EQ(Session(s)->DDNS_RegisterDDNSInfo("cam1", kUser, kPassword, 80, 8080),
              kDdnsDisconnected);
}

TEST(Dyndns2Answer, FirstWordDecides) {
    EXPECT_EQ(InterpretDyndns2Answer(200, "  GOOD 1.2.3.4\nnochg 1.2.3.4").code, kDdnsOk);
    EXPECT_EQ(InterpretDyndns2Answer(200, "goodness").code, kDdnsSendFailed);
    EXPECT_EQ(InterpretDyndns2Answer(401, "").code, kDdnsUserNotFound);
    EXPECT_EQ(InterpretDyndns2Answer(401, "badauth").code, kDdnsUserNotFound);
    EXPECT_EQ(InterpretDyndns2Answer(500, "good 1.2.3.4").code, kDdnsSendFailed);
    EXPECT_EQ(InterpretDyndns2Answer(200, "").code, kDdnsSendFailed);
}

TEST(Dyndns2HostName, ShortNamesGoBelowTheDomain) {
    std::string fqdn;
    EXPECT_EQ(BuildHostName("MyNvr", "nvr.test", &fqdn), 0);
    EXPECT_EQ(fqdn, "mynvr.nvr.test");
    EXPECT_EQ(BuildHostName("a.b", "nvr.test", &fqdn), 0);
    EXPECT_EQ(fqdn, "a.b");
    EXPECT_EQ(BuildHostName(std::string(64, 'a'), "nvr.test", &fqdn), kDdnsBadCharacters);
    EXPECT_EQ(BuildHostName("host-", "nvr.test", &fqdn), kDdnsBadCharacters);
}

}  // namespace
}  // namespace zeb::hostreg
