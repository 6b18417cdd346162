// Dynamic DNS with the real client against a local HTTPS dyndns2 server whose
// self-signed certificate is trusted through the client's settings; time runs
// on the virtual clock.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <sstream>

#include "configside_fixture.h"
#include "hostreg/dyndns2_client.h"
#include "hostreg/peer_process.h"

using namespace zeb;
using Names = std::vector<std::string>;

namespace {

constexpr char kUser[] = "nvr-user";
constexpr char kPassword[] = "pa55word!x";

struct DdnsServiceTest : test::ConfigSideFixture {
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const std::string d = dir_->path();
        if (test::RunProgram(
                {"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                 d + "/server.key", "-out", d + "/server.pem", "-days", "2", "-subj",
                 "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"},
                30000) != 0)
            return;
        server_ = new test::PeerProcess();
        if (!server_->Start({"/usr/bin/python3", test::TestDataDir() + "/hostreg/dyndns2_server.py",
                             "--cert", d + "/server.pem", "--key", d + "/server.key", "--user",
                             kUser, "--password", kPassword, "--requests", d + "/requests.jsonl"}))
            return;
        if (auto line = server_->WaitForLine("PORT ", 20000)) port_ = std::stoi(line->substr(5));
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
        delete dir_;
        dir_ = nullptr;
    }
    static hostreg::Dyndns2Settings Settings() {
        hostreg::Dyndns2Settings s;
        s.updateUrl = "https://127.0.0.1:" + std::to_string(port_) + "/nic/update";
        s.caFile = dir_->path() + "/server.pem";
        return s;
    }

    hostreg::IHostRegClient& DdnsClient() override { return client; }
    void SetUp() override {
        ASSERT_GT(port_, 0) << "the test server did not start";
        test::WriteFile(*dir_ / "requests.jsonl", "");
        ConfigSideFixture::SetUp();
        folder.Write("storage.xml", "<storages/>");
    }
    static Names Requests() {
        Names lines;
        std::istringstream in(test::ReadFile(*dir_ / "requests.jsonl"));
        for (std::string l; std::getline(in, l);)
            if (!l.empty()) lines.push_back(l);
        return lines;
    }
    int System(int enabled, const std::string& name, const std::string& password = kPassword) {
        return sub->SystemCommand(
            "act=System&WebPort=8080&RemotePort=8554&DDNSEn=" + std::to_string(enabled) +
            "&DDNSName=" + name + "&DDNSID=" + kUser + "&DDNSPW=" + password);
    }

    hostreg::Dyndns2Client client{Settings()};
    static inline test::TempDir* dir_ = nullptr;
    static inline test::PeerProcess* server_ = nullptr;
    static inline int port_ = 0;
};

TEST_F(DdnsServiceTest, RegistersRefreshesEveryFiveMinutesAndRemovesOnDdnsOff) {
    ASSERT_EQ(System(1, "cam1"), 501);
    ASSERT_EQ(Requests().size(), 1u);
    EXPECT_NE(Requests()[0].find(R"("hostname": "cam1.dyndns.org")"), std::string::npos)
        << Requests()[0];
    ASSERT_EQ(System(1, "cam1"), 501);
    Run(300000);
    // Two registrations and one refresh: one timer.
    EXPECT_EQ(Requests().size(), 3u);
    Run(300000);
    ASSERT_EQ(Requests().size(), 4u);
    EXPECT_NE(Requests()[3].find(R"("auth": "nvr-user:pa55word!x")"), std::string::npos);

    ASSERT_EQ(System(0, "cam1"), 501);
    ASSERT_EQ(Requests().size(), 5u);
    EXPECT_NE(Requests()[4].find(R"("offline": "YES")"), std::string::npos) << Requests()[4];
    EXPECT_FALSE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
    Run(600000);
    EXPECT_EQ(Requests().size(), 5u);
    // The library's notifications were answered on the loop and logged nothing.
    EXPECT_TRUE(Screen().empty()) << Screen().front();
}

TEST_F(DdnsServiceTest, RefusedRemovalWritesTheKoreanLineAndStillStopsTheTimer) {
    ASSERT_EQ(System(1, "ans-offfail"), 501);
    ASSERT_EQ(System(0, "ans-offfail"), 501);
    EXPECT_EQ(Screen(), (Names{"DDNS_RemoveDDNSInfo() failed: Failed Remove rr (12)",
                               "DDNS Service에서 호스트 정보를 삭제하지 못했습니다."}));
    EXPECT_EQ(sub->Ddns().TimerRunning(), 0);
}

TEST_F(DdnsServiceTest, WrongPasswordStartsNoTimerAndNeverReachesTheLog) {
    ASSERT_EQ(System(1, "cam1", "wrong-secret"), 501);
    EXPECT_FALSE(loop.HasTimer(core::TIMER_DDNS_REFRESH));
    Run(1000);
    const Names screen = Screen();
    ASSERT_FALSE(screen.empty());
    EXPECT_EQ(screen[0], "DDNS_RegisterDDNSInfo() failed: Not found user (2)");
    for (const auto& line : screen) EXPECT_EQ(line.find("wrong-secret"), std::string::npos) << line;
}

}  // namespace
