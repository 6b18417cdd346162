// The web server over real HTTP on a loopback port, with a fake recorder window.
#include "webserver/web_server.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>

#include <arpa/inet.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/text_rules.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

constexpr const char* kPassword = "correct horse";

class WebServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/client");
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        test::WriteFile(dir_ / "ZEB NVR/Web/client/login.html", "<p>login</p>");
        test::WriteFile(dir_ / "ZEB NVR/Web/client/index.html", "<p>app</p>");
        test::WriteFile(dir_ / "ZEB NVR/Web/DefURL.js", "var DefURL = \"127.0.0.1:80\";");
        test::WriteFile(dir_ / "ZEB NVR/secret.txt", "outside");
        test::WriteFile(
            Xml("device.xml"),
            "<devices><device><ChNo>4</ChNo><CamName>Yard</CamName><CamAddr>10.0.0.4</CamAddr>"
            "<UserID>admin</UserID><UserPW>campw</UserPW></device></devices>");
        test::WriteFile(Xml("storage.xml"),
                        "<storages><storage><DrvName>C</DrvName><DrvEn>1</DrvEn></storage>"
                        "<storage><DrvName>D</DrvName><DrvEn>0</DrvEn></storage></storages>");
        test::WriteFile(Xml("system.xml"),
                        "<system><WebPort>80</WebPort><DDNSName>Cam-Front</DDNSName>"
                        "<DDNSPW>ddpw</DDNSPW></system>");
        WebServerOptions options = test::TestServerOptions(dir_ / "ZEB NVR");
        options.hostNames = {"nvr-box"};
        server_ = std::make_unique<test::RunningWebServer>(options, recorder_, clock_);
        port_ = server_->port();
        ASSERT_GT(port_, 0);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_url_encode(false);
        for (int i = 0; i < 200 && !client_->Get("/api/session"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override { server_.reset(); }
    std::string Xml(const std::string& name) { return dir_ / ("ZEB NVR/Web/xml/" + name); }

    std::string Nvr() { return dir_ / "ZEB NVR"; }
    void LogIn() {
        login_ = test::LogInOverHttp(*client_, kPassword, "/api/setup", test::SetupCodeOf(Nvr()));
    }
    httplib::Headers Auth(bool withToken = true) { return login_.Headers(withToken); }
    httplib::Result Change(const std::string& path, const httplib::Params& params) {
        return client_->Post(path.c_str(), Auth(), params);
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    test::WebLogin login_;
};

TEST_F(WebServerTest, EveryRouteNeedsASession) {
    const char* gets[] = {"/api/status",     "/api/backup",    "/DefURL.js",
                          "/xml/device.xml", "/client/app.js", "/secret.txt"};
    for (const char* path : gets) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
    }
    const char* posts[] = {"/api/device", "/api/storage", "/api/schedule", "/api/system",
                           "/api/search", "/api/restore", "/api/logout",   "/api/password"};
    for (const char* path : posts) {
        auto res = client_->Post(path, httplib::Params{{"Mode", "1"}});
        ASSERT_TRUE(res) << path;
        EXPECT_EQ(res->status, 401) << path;
    }
    auto page = client_->Get("/client/index.html");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 302);
    EXPECT_EQ(page->get_header_value("Location"), "/client/login.html");
    EXPECT_EQ(client_->Get("/client/login.html")->status, 200);
    EXPECT_EQ(client_->Get("/api/session")->body, "{\"setupNeeded\":true,\"loggedIn\":false}");
    EXPECT_TRUE(recorder_.Received().empty());
}

TEST_F(WebServerTest, FirstUseLoginAndRateLimit) {
    LogIn();
    EXPECT_EQ(
        client_->Post("/api/setup", httplib::Params{{"password", "another password"}})->status,
        409);
    EXPECT_EQ(client_->Get("/client/index.html", Auth())->body, "<p>app</p>");
    for (int i = 0; i < LoginLimiter::kFreePerClient; ++i)
        EXPECT_EQ(client_->Post("/api/login", httplib::Params{{"password", "wrong"}})->status, 401);
    // The correct password waits the delay, then gets in.
    auto delayed = client_->Post("/api/login", httplib::Params{{"password", kPassword}});
    EXPECT_EQ(delayed->status, 429);
    EXPECT_EQ(delayed->get_header_value("Retry-After"), "1");
    clock_.Advance(LoginLimiter::kFirstDelayMs);
    test::WebLogin second = test::LogInOverHttp(*client_, kPassword, "/api/login");

    // Changing the password needs the current one and ends every other session.
    EXPECT_EQ(client_
                  ->Post("/api/password", second.Headers(),
                         httplib::Params{{"old", "wrong"}, {"password", "new password"}})
                  ->status,
              401);
    auto changed = client_->Post("/api/password", second.Headers(),
                                 httplib::Params{{"old", kPassword}, {"password", "new password"}});
    EXPECT_EQ(changed->status, 200);
    EXPECT_EQ(client_->Get("/DefURL.js", Auth())->status, 401);
    test::WebLogin third = test::LogInOverHttp(*client_, "new password", "/api/login");
    EXPECT_EQ(client_->Post("/api/logout", third.Headers(), httplib::Params{})->status, 200);
    EXPECT_EQ(client_->Get("/DefURL.js", third.Headers())->status, 401);
}

TEST_F(WebServerTest, FirstUseSetupNeedsTheCodeFromTheServersFolder) {
    std::string code = test::SetupCodeOf(Nvr());
    ASSERT_EQ(code.size(), 12u);
    EXPECT_EQ(code, server_->SetupCode());
    struct stat st {};
    ASSERT_EQ(stat(server_->SetupCodeFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    struct Case {
        const char* name;
        httplib::Params params;
        int status;
    };
    const Case cases[] = {
        {"no code", {{"password", kPassword}}, 403},
        {"empty code", {{"password", kPassword}, {"code", ""}}, 403},
        {"wrong code", {{"password", kPassword}, {"code", "000000000000"}}, 403},
        {"code prefix", {{"password", kPassword}, {"code", code.substr(0, 11)}}, 403},
        {"short password", {{"password", "short"}, {"code", code}}, 400},
    };
    for (const Case& c : cases) {
        auto res = client_->Post("/api/setup", c.params);
        ASSERT_TRUE(res) << c.name;
        EXPECT_EQ(res->status, c.status) << c.name << " " << res->body;
        EXPECT_FALSE(res->has_header("Set-Cookie")) << c.name;
    }
    EXPECT_EQ(client_->Get("/api/session")->body, "{\"setupNeeded\":true,\"loggedIn\":false}");
    LogIn();
    EXPECT_FALSE(login_.cookie.empty());
    EXPECT_FALSE(std::filesystem::exists(server_->SetupCodeFile()));
    EXPECT_EQ(server_->SetupCode(), "");
    auto again =
        client_->Post("/api/setup", httplib::Params{{"password", kPassword}, {"code", code}});
    EXPECT_EQ(again->status, 409);
    std::string audit = test::ReadFile(server_->AuditFile());
    EXPECT_NE(audit.find(" 127.0.0.1 setup refused: wrong code\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find(" 127.0.0.1 administrator password set at first use\n"), std::string::npos)
        << audit;
}

TEST_F(WebServerTest, AForeignHostIsRefusedOnEveryRoute) {
    LogIn();
    std::string port = ":" + std::to_string(port_);
    const char* gets[] = {"/",           "/api/session",       "/api/status",
                          "/api/backup", "/client/index.html", "/client/login.html",
                          "/DefURL.js",  "/xml/device.xml",    "/nothing"};
    const char* posts[] = {"/api/setup",  "/api/login",   "/api/logout",   "/api/password",
                           "/api/device", "/api/storage", "/api/schedule", "/api/system",
                           "/api/search", "/api/restore", "/api/nothing"};
    struct HostCase {
        std::string host;
        bool allowed;
    };
    const HostCase hosts[] = {
        {"127.0.0.1" + port, true},
        {"localhost" + port, true},
        {"LOCALHOST.", true},
        {"[::1]" + port, true},
        {"127.0.0.9", true},
        {"nvr-box" + port, true},
        {"cam-front.dyndns.org" + port, true},
        {"cam-front" + port, false},
        {"cam-front.evil.example", false},
        {"evil.example" + port, false},
        {"127.0.0.1.evil.example", false},
        {"127.evil.example", false},
        {"10.1.2.3" + port, false},
        {"nvr-box.evil.example", false},
        {"", false},
    };
    std::size_t allowed = 0;
    for (const HostCase& h : hosts) {
        allowed += h.allowed ? 1 : 0;
        httplib::Headers headers = Auth(false);
        headers.emplace("Host", h.host);
        for (const char* path : gets) {
            auto res = client_->Get(path, headers);
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status == 421, !h.allowed)
                << h.host << " " << path << " " << res->status;
        }
        for (const char* path : posts) {
            auto res = client_->Post(path, headers, httplib::Params{{"password", kPassword}});
            ASSERT_TRUE(res) << path;
            EXPECT_EQ(res->status == 421, !h.allowed)
                << h.host << " " << path << " " << res->status;
        }
    }
    // Only the status requests of the allowed names reached the recorder.
    auto got = recorder_.Received();
    ASSERT_EQ(got.size(), allowed);
    for (const auto& command : got) EXPECT_EQ(command.code, 701u);
}

// A wrong host is refused before the body is read, so the connection closes after it and
// a kept-alive client's next request is not read from that body.
TEST_F(WebServerTest, AWrongHostsRefusalLeavesAKeptAliveConnectionsNextRequestWhole) {
    LogIn();
    client_->set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        httplib::Headers headers = Auth(true);
        headers.emplace("Host", "evil.example");
        auto refused =
            client_->Post("/api/device", headers, httplib::Params{{"Mode", "3"}, {"ChNo", "4"}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 421);
        EXPECT_EQ(refused->get_header_value("Connection"), "close");
        auto next = client_->Get("/api/status", Auth(false));
        ASSERT_TRUE(next);
        EXPECT_EQ(next->status, 200);
    }
}

TEST_F(WebServerTest, ParallelWrongLoginsAreEachCountedBeforeTheCheck) {
    LogIn();
    constexpr int kTries = 60;
    std::atomic<int> checked{0}, throttled{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kTries; ++i) {
        threads.emplace_back([&] {
            httplib::Client c("127.0.0.1", port_);
            c.set_read_timeout(30, 0);
            // A connection the busy server's backlog dropped, or the gate closed beyond its
            // per-address cap before the request came in, is tried again.
            int status = 0;
            for (int attempt = 0; attempt < 100 && status == 0; ++attempt) {
                if (auto res =
                        c.Post("/api/login", httplib::Params{{"password", "wrong password"}}))
                    status = res->status;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            if (status == 401) ++checked;
            if (status == 429) ++throttled;
        });
    }
    for (std::thread& t : threads) t.join();
    EXPECT_LE(checked.load(), LoginLimiter::kFreePerClient);
    EXPECT_GE(checked.load(), 1);
    EXPECT_EQ(checked.load() + throttled.load(), kTries);
}

TEST_F(WebServerTest, ManySourceAddressesShareTheLimitAndTheOwnerStillGetsIn) {
    LogIn();
    int checked = 0, throttled = 0;
    for (int a = 2; a < 42; ++a) {
        httplib::Client c("127.0.0.1", port_);
        test::FromAddress(c, "127.0.0." + std::to_string(a));
        for (int t = 0; t < 5; ++t) {
            auto res = c.Post("/api/login", httplib::Params{{"password", "wrong password"}});
            ASSERT_TRUE(res);
            checked += res->status == 401 ? 1 : 0;
            throttled += res->status == 429 ? 1 : 0;
        }
    }
    EXPECT_EQ(checked, LoginLimiter::kFreePerAccount);
    EXPECT_EQ(checked + throttled, 200);
    std::string audit = test::ReadFile(server_->AuditFile());
    EXPECT_NE(audit.find(" 127.0.0.41 login refused: too many attempts: admin\n"),
              std::string::npos);
    EXPECT_NE(audit.find(" 127.0.0.2 login failed: admin\n"), std::string::npos);

    auto owner = client_->Post("/api/login", httplib::Params{{"password", kPassword}});
    ASSERT_EQ(owner->status, 429);
    int wait = std::stoi(owner->get_header_value("Retry-After"));
    EXPECT_LE(wait * 1000, LoginLimiter::kMaxAccountDelayMs);
    clock_.Advance(wait * 1000);
    test::WebLogin in = test::LogInOverHttp(*client_, kPassword);
    EXPECT_FALSE(in.cookie.empty());
    EXPECT_NE(test::ReadFile(server_->AuditFile()).find(" 127.0.0.1 login: admin (admin)\n"),
              std::string::npos);
    EXPECT_EQ(client_->Post("/api/logout", in.Headers(), httplib::Params{})->status, 200);
    EXPECT_NE(test::ReadFile(server_->AuditFile()).find(" 127.0.0.1 logout: admin\n"),
              std::string::npos);
}

TEST_F(WebServerTest, CameraOptionsAreSavedWithoutCredentialsAndBadValuesRefused) {
    EXPECT_EQ(client_->Get("/api/camera-options")->status, 401);
    LogIn();
    auto res = client_->Get("/api/camera-options", Auth(false));
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"ok\":true,\"cameras\":[]}");
    const httplib::Params good{
        {"ChNo", "3"}, {"SubStream", "rtsp://admin:s3cret@10.0.0.3:554/sub"}, {"AllowBasic", "1"}};
    EXPECT_EQ(client_->Post("/api/camera-options", Auth(false), good)->status, 403);
    res = Change("/api/camera-options", good);
    ASSERT_EQ(res->status, 200) << res->body;
    const std::string saved =
        "{\"ok\":true,\"cameras\":[{\"ch\":3,\"subStream\":\"rtsp://10.0.0.3:554/sub\","
        "\"allowBasic\":true}]}";
    EXPECT_EQ(res->body, saved);
    EXPECT_EQ(client_->Get("/api/camera-options", Auth(false))->body, saved);
    const std::string file = test::ReadFile(Xml("camera_options.xml"));
    EXPECT_NE(file.find("<SubStream>rtsp://10.0.0.3:554/sub</SubStream>"), std::string::npos)
        << file;
    EXPECT_EQ(file.find("s3cret"), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(Xml("camera_options.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(test::ReadFile(server_->AuditFile()).find("camera options change answered 200"),
              std::string::npos);

    const std::pair<httplib::Params, std::string> bad[] = {
        {{{"ChNo", "33"}, {"SubStream", ""}}, "The channel number must be a number from 1 to 32."},
        {{{"ChNo", "3"}, {"SubStream", "http://10.0.0.3/sub"}},
         "The sub stream address must begin with rtsp://."},
        {{{"ChNo", "3"}, {"SubStream", "rtsp://10.0.0.3:70000/sub"}},
         "The sub stream address needs a host name or address, and a port from 1 to 65535 if it "
         "gives one (rtsp://192.168.1.20:554/stream2)."},
        {{{"ChNo", "3"}, {"SubStream", ""}, {"AllowBasic", "yes"}},
         "Allow Basic credentials must be 0 or 1."},
    };
    for (const auto& [params, message] : bad) {
        SCOPED_TRACE(message);
        res = Change("/api/camera-options", params);
        EXPECT_EQ(res->status, 400);
        EXPECT_EQ(res->body, "{\"ok\":false,\"error\":" + platform::JsonString(message) + "}");
    }
    EXPECT_EQ(client_->Get("/api/camera-options", Auth(false))->body, saved);  // unchanged

    // The camera's removal takes its options along.
    res = Change("/api/device", {{"Mode", "3"}, {"ChNo", "3"}});
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(client_->Get("/api/camera-options", Auth(false))->body,
              "{\"ok\":true,\"cameras\":[]}");
}

TEST_F(WebServerTest, ChangesNeedTheTokenAndTheSameOrigin) {
    LogIn();
    httplib::Params add{
        {"Mode", "1"},           {"ChNo", "3"},      {"CamName", "Gate & \"Door\" =100%"},
        {"CamAddr", "10.0.0.3"}, {"CamPort", "554"}, {"UserID", "u"},
        {"UserPW", "p"}};
    EXPECT_EQ(client_->Post("/api/device", Auth(false), add)->status, 403);
    httplib::Headers evil = Auth();
    evil.emplace("Origin", "http://evil.example");
    EXPECT_EQ(client_->Post("/api/device", evil, add)->status, 403);
    EXPECT_TRUE(recorder_.Received().empty());

    httplib::Headers same = Auth();
    same.emplace("Origin", "http://127.0.0.1:" + std::to_string(port_));
    auto res = client_->Post("/api/device", same, add);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body, "{\"ok\":true,\"code\":101,\"meaning\":\"Camera added and saved.\"}");
    auto got = recorder_.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].window, "ZEB NVR");
    EXPECT_EQ(got[0].code, 101u);
    EXPECT_TRUE(got[0].terminated);
    EXPECT_EQ(got[0].text,
              "act=Device&Mode=1&ChNo=3&CamName=Gate%20%26%20%22Door%22%20%3D100%25&CamAddr=10.0.0."
              "3&CamPort=554"
              "&CamDesc=&CamManufacture=&CamModel=&StreamMethod=&StreamCodec=&UserID=u&UserPW=p");

    recorder_.SetAnswer(101, -105);
    res = Change("/api/device", add);
    EXPECT_NE(res->body.find("\"ok\":false,\"code\":-105"), std::string::npos) << res->body;

    auto bad =
        Change("/api/device", {{"Mode", "1"}, {"ChNo", "3"}, {"CamAddr", "a&b"}, {"CamPort", "1"}});
    EXPECT_EQ(bad->status, 400);
    EXPECT_NE(bad->body.find("may not contain"), std::string::npos);
    EXPECT_EQ(recorder_.Received().size(), 2u);
}

TEST_F(WebServerTest, StoredPasswordsStayOnTheServer) {
    LogIn();
    auto xml = client_->Get("/xml/device.xml", Auth());
    ASSERT_EQ(xml->status, 200);
    EXPECT_EQ(xml->body.find("campw"), std::string::npos);
    EXPECT_NE(xml->body.find("<CamName>Yard</CamName>"), std::string::npos);
    EXPECT_EQ(client_->Get("/xml/system.xml", Auth())->body.find("ddpw"), std::string::npos);
    EXPECT_EQ(client_->Get("/api/backup", Auth())->body.find("campw"), std::string::npos);

    httplib::Params modify{{"Mode", "2"},           {"ChNo", "4"},     {"CamName", "Yard"},
                           {"CamAddr", "10.0.0.4"}, {"CamPort", "80"}, {"UserID", "admin"},
                           {"UserPW", ""}};
    Change("/api/device", modify);
    modify.emplace("ClearUserPW", "1");
    Change("/api/device", modify);
    Change("/api/system",
           {{"WebPort", "8080"}, {"RemotePort", "9000"}, {"DDNSEn", "0"}, {"DDNSPW", ""}});
    auto got = recorder_.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_NE(got[0].text.find("&UserPW=campw"), std::string::npos) << got[0].text;
    EXPECT_TRUE(got[1].text.size() > 7 &&
                got[1].text.compare(got[1].text.size() - 8, 8, "&UserPW=") == 0);
    EXPECT_EQ(got[2].text,
              "act=System&WebPort=8080&RemotePort=9000&DDNSEn=0&DDNSName=&DDNSID=&DDNSPW=ddpw");
}

TEST_F(WebServerTest, FilesOutsideWebAreNeverServed) {
    LogIn();
    const char* paths[] = {"/../secret.txt",
                           "/%2e%2e/secret.txt",
                           "/client/%2E%2E/%2e%2e/secret.txt",
                           "/client/..%2f..%2fsecret.txt",
                           "/%2e%2e%5csecret.txt",
                           "/client/"};
    for (const char* path : paths) {
        auto res = client_->Get(path, Auth());
        ASSERT_TRUE(res) << path;
        EXPECT_TRUE(res->status == 403 || res->status == 404 || res->status == 400 ||
                    res->status == 302)
            << path << " " << res->status;
        EXPECT_EQ(res->body.find("outside"), std::string::npos) << path;
    }
    EXPECT_EQ(client_->Get("/DefURL.js", Auth())->body, "var DefURL = \"127.0.0.1:80\";");
}

TEST_F(WebServerTest, OtherCommandsAndRecorderAbsent) {
    LogIn();
    EXPECT_EQ(
        Change("/api/storage", {{"DrvName", "CD"}, {"DrvEn", "01"}, {"DiskRecyleEn", "1"}})->status,
        200);
    EXPECT_EQ(
        Change("/api/storage", {{"DrvName", "C"}, {"DrvEn", "1"}, {"DiskRecyleEn", "1"}})->status,
        409);
    std::string day(24, '2');
    auto sched = Change("/api/schedule", {{"ChNo", "4"},
                                          {"W1", day},
                                          {"W2", day},
                                          {"W3", day},
                                          {"W4", day},
                                          {"W5", day},
                                          {"W6", day},
                                          {"W7", day},
                                          {"PreEn", "0"},
                                          {"PreValue", "0"},
                                          {"PostEn", "1"},
                                          {"PostValue", "10"}});
    EXPECT_NE(sched->body.find("\"code\":401"), std::string::npos);
    EXPECT_NE(Change("/api/search", {})->body.find("\"code\":1001"), std::string::npos);
    auto got = recorder_.Received();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].text, "act=Storage&DrvName=CD&DrvEn=01&DiskRecyleEn=1");
    EXPECT_EQ(got[1].code, 401u);
    EXPECT_EQ(got[2].text, "act=SearchDevice");
    std::string audit = test::ReadFile(server_->AuditFile());
    EXPECT_NE(audit.find(" 127.0.0.1 drive change answered 200\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find(" 127.0.0.1 drive change answered 409\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find(" 127.0.0.1 schedule change answered 200\n"), std::string::npos);
    EXPECT_EQ(audit.find("search"), std::string::npos) << audit;
    recorder_.SetRunning(false);
    auto absent = Change("/api/search", {});
    EXPECT_EQ(absent->status, 502);
    EXPECT_NE(absent->body.find("not running"), std::string::npos);
}

TEST_F(WebServerTest, BackupThenRestore) {
    LogIn();
    auto backup = client_->Get("/api/backup", Auth());
    ASSERT_EQ(backup->status, 200);
    httplib::MultipartFormDataItems items{
        {"backup", backup->body, "zeb-nvr-backup.xml", "application/xml"}};
    auto res = client_->Post("/api/restore", Auth(), items);
    ASSERT_EQ(res->status, 200) << res->body;
    auto got = recorder_.Received();
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].code, 601u);
    EXPECT_EQ(got[0].text, "act=Restore&Folder=" + PercentEncode(server_->RestoreFolder()));
    EXPECT_NE(
        test::ReadFile(server_->RestoreFolder() + "/device.xml").find("<UserPW>campw</UserPW>"),
        std::string::npos);
    httplib::MultipartFormDataItems bad{{"backup", "<devices/>", "x.xml", "application/xml"}};
    EXPECT_EQ(client_->Post("/api/restore", Auth(), bad)->status, 400);
    std::string audit = test::ReadFile(server_->AuditFile());
    EXPECT_NE(audit.find(" 127.0.0.1 restore answered 200\n"), std::string::npos) << audit;
    EXPECT_NE(audit.find(" 127.0.0.1 restore answered 400\n"), std::string::npos) << audit;
}

// A self-signed certificate for "localhost" and its key, as PEM files.
bool WriteSelfSignedCertificate(const std::string& certPath, const std::string& keyPath) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* cert = X509_new();
    bool ok = key && cert;
    if (ok) {
        X509_set_version(cert, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
        X509_gmtime_adj(X509_getm_notBefore(cert), 0);
        X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
        X509_set_pubkey(cert, key);
        X509_NAME* name = X509_get_subject_name(cert);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                   reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
        X509_set_issuer_name(cert, name);
        ok = X509_sign(cert, key, EVP_sha256()) > 0;
    }
    FILE* c = ok ? std::fopen(certPath.c_str(), "w") : nullptr;
    FILE* k = ok ? std::fopen(keyPath.c_str(), "w") : nullptr;
    ok = c && k && PEM_write_X509(c, cert) == 1 &&
         PEM_write_PrivateKey(k, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (c) std::fclose(c);
    if (k) std::fclose(k);
    X509_free(cert);
    EVP_PKEY_free(key);
    return ok && chmod(keyPath.c_str(), 0600) == 0;
}

// Options of a server below dir with a fresh certificate and its key (mode 0600) there.
bool HttpsOptions(const test::TempDir& dir, WebServerOptions& options) {
    options = test::TestServerOptions(dir / "ZEB NVR");
    options.certFile = dir / "server.crt";
    options.keyFile = dir / "server.key";
    return WriteSelfSignedCertificate(options.certFile, options.keyFile);
}

TEST(WebServerHttps, ServesTlsWithASecureCookieWhenACertificateIsConfigured) {
    test::TempDir dir;
    test::FakeClock clock;
    test::FakeRecorder recorder;
    WebServerOptions options;
    ASSERT_TRUE(HttpsOptions(dir, options));
    test::RunningWebServer server(options, recorder, clock);
    int port = server.port();
    ASSERT_GT(port, 0);
    EXPECT_TRUE(server.IsHttps());
    httplib::Client client("https://127.0.0.1:" + std::to_string(port));
    client.enable_server_certificate_verification(false);
    auto res = client.Post(
        "/api/setup",
        httplib::Params{{"password", kPassword}, {"code", test::SetupCodeOf(dir / "ZEB NVR")}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    const std::string cookie = res->get_header_value("Set-Cookie");
    EXPECT_NE(cookie.find("; Secure"), std::string::npos);
    EXPECT_EQ(cookie.rfind("__Host-zeb_session=", 0), 0u) << cookie;
    EXPECT_EQ(cookie.find("Domain"), std::string::npos) << cookie;
    EXPECT_EQ(res->get_header_value("Strict-Transport-Security"), "max-age=31536000");
    // The session works under its __Host- name.
    httplib::Headers headers{{"Cookie", cookie.substr(0, cookie.find(';'))}};
    auto session = client.Get("/api/session", headers);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->status, 200);
    httplib::Client plain("127.0.0.1", port);
    EXPECT_FALSE(plain.Get("/api/session"));  // no clear-text answer on the TLS port
}

TEST(WebServerHttps, OffersOnlyForwardSecretAeadSuitesAndNoOldTls) {
    test::TempDir dir;
    test::FakeClock clock;
    test::FakeRecorder recorder;
    WebServerOptions options;
    ASSERT_TRUE(HttpsOptions(dir, options));
    test::RunningWebServer server(options, recorder, clock);
    ASSERT_GT(server.port(), 0);
    // A client that offers only a suite without forward secrecy, or only CBC, or TLS 1.1.
    struct Case {
        const char* what;
        const char* ciphers;
        int maxVersion;
        bool accepted;
    };
    const Case cases[] = {
        {"ECDHE with AES-GCM", "ECDHE-ECDSA-AES128-GCM-SHA256", TLS1_2_VERSION, true},
        {"no forward secrecy (static key exchange)", "AES128-GCM-SHA256", TLS1_2_VERSION, false},
        {"CBC mode", "ECDHE-ECDSA-AES128-SHA", TLS1_2_VERSION, false},
        {"TLS 1.1", "ALL:@SECLEVEL=0", TLS1_1_VERSION, false},
        {"TLS 1.3", "", TLS1_3_VERSION, true},
    };
    for (const Case& c : cases) {
        SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
        ASSERT_NE(ctx, nullptr);
        SSL_CTX_set_max_proto_version(ctx, c.maxVersion);
        if (c.maxVersion < TLS1_3_VERSION) SSL_CTX_set_cipher_list(ctx, c.ciphers);
        if (c.maxVersion < TLS1_2_VERSION) SSL_CTX_set_min_proto_version(ctx, c.maxVersion);
        BIO* bio = BIO_new_ssl_connect(ctx);
        BIO_set_conn_hostname(bio, ("127.0.0.1:" + std::to_string(server.port())).c_str());
        EXPECT_EQ(BIO_do_connect(bio) == 1 && BIO_do_handshake(bio) == 1, c.accepted) << c.what;
        BIO_free_all(bio);
        SSL_CTX_free(ctx);
    }
}

TEST(WebServerHttps, AKeyFileOthersCanReadIsRefused) {
    test::TempDir dir;
    test::FakeClock clock;
    test::FakeRecorder recorder;
    WebServerOptions options;
    ASSERT_TRUE(HttpsOptions(dir, options));
    ASSERT_EQ(chmod(options.keyFile.c_str(), 0644), 0);
    std::vector<std::string> logged;
    options.log = [&logged](const std::string& line) { logged.push_back(line); };
    WebServer server(options, recorder, clock);
    EXPECT_EQ(server.Bind(), -1);
    ASSERT_FALSE(logged.empty());
    EXPECT_NE(logged.back().find("can be read by other users"), std::string::npos) << logged.back();
}

}  // namespace
}  // namespace zeb::web
