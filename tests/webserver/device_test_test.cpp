// The camera form's connection test against the test camera over the web server's route.
#include "webserver/device_test.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

#include "support/challenge_server.h"
#include "support/fake_clock.h"
#include "support/loopback_port.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/jpeg_size.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

constexpr const char* kPassword = "correct horse";
constexpr const char* kCamUser = "admin";
constexpr const char* kCamPassword = "s3cr:t@/ü";

TEST(DeviceTestUrl, IsBuiltFromTheFormAsTheRecorderOpensIt) {
    struct Case {
        DeviceTestForm form;
        std::string url;
    };
    const Case cases[] = {
        {{"10.0.0.4", 554, "TRANSFER_RTPTCP", "", ""}, "rtsp://10.0.0.4:554/"},
        {{"10.0.0.4/h264", 8554, "", "", ""}, "rtsp://10.0.0.4:8554/h264"},
        {{"cam", 80, "TRANSFER_HTTP", "", ""}, "http://cam:80/"},
        {{"10.0.0.4", 554, "", "ad min", "p@ss:w/d"},
         "rtsp://ad%20min:p%40ss%3Aw%2Fd@10.0.0.4:554/"},
        {{"rtsp://10.0.0.4:9/x", 80, "TRANSFER_HTTP", "", ""}, "rtsp://10.0.0.4:9/x"},
        {{"RTSP://u:p@10.0.0.4/x", 80, "", "", ""}, "rtsp://u:p@10.0.0.4/x"},
        {{"http://10.0.0.4/video.mjpg", 0, "", "u", "p"}, "http://u:p@10.0.0.4/video.mjpg"},
        {{"", 554, "", "", ""}, ""},
        {{"10.0.0.4", 0, "", "", ""}, ""},
        {{"ftp://10.0.0.4/x", 21, "", "", ""}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(DeviceTestUrl(c.form), c.url) << c.form.address;
}

TEST(DeviceTester, RefusesAThirdTestWhileTwoRun) {
    test::LoopbackPort silent(true);  // accepts and never answers: each test waits its time
    DeviceTester tester(nullptr);
    const DeviceTestForm form{"127.0.0.1/h264", silent.port(), "TRANSFER_RTPTCP", "", ""};
    std::vector<std::thread> waiting;
    for (int i = 0; i < kMaxDeviceTests; ++i)
        waiting.emplace_back([&] { EXPECT_EQ(tester.Test(form).status, 502); });
    while (tester.running() < kMaxDeviceTests)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const DeviceTestAnswer third = tester.Test(form);
    EXPECT_EQ(third.status, 503);
    EXPECT_NE(third.json.find("try again"), std::string::npos) << third.json;
    for (std::thread& t : waiting) t.join();
    EXPECT_EQ(tester.running(), 0);
}

class DeviceTestRoute : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        camera_ = new test::TestCamera();
        ASSERT_TRUE(camera_->Start(kCamUser, kCamPassword)) << camera_->error();
    }
    static void TearDownTestSuite() {
        delete camera_;
        camera_ = nullptr;
    }
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        WebServerOptions options = test::TestServerOptions(dir_ / "ZEB NVR");
        options.log = [this](const std::string& line) {
            std::lock_guard<std::mutex> lock(logMutex_);
            logged_ += line + "\n";
        };
        server_ = std::make_unique<test::RunningWebServer>(options, recorder_, clock_);
        ASSERT_GT(server_->port(), 0);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        client_->set_read_timeout(30, 0);
        for (int i = 0; i < 200 && !client_->Get("/api/session"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        login_ = test::LogInOverHttp(*client_, kPassword, "/api/setup",
                                     test::SetupCodeOf(dir_ / "ZEB NVR"));
    }
    void TearDown() override { server_.reset(); }

    // extra: more form fields ("AllowBasic", "ChNo", "ClearUserPW").
    httplib::Result Test(const std::string& address, int port, const std::string& user,
                         const std::string& password, bool withToken = true,
                         const httplib::Params& extra = {}) {
        httplib::Params params{{"CamAddr", address},
                               {"CamPort", std::to_string(port)},
                               {"StreamMethod", "TRANSFER_RTPTCP"},
                               {"UserID", user},
                               {"UserPW", password}};
        params.insert(extra.begin(), extra.end());
        return client_->Post("/api/device/test", login_.Headers(withToken), params);
    }
    // device.xml with one camera on channel chNo.
    void StoreCamera(int chNo, const std::string& address, int port, const std::string& user,
                     const std::string& password) {
        std::ofstream(dir_ / "ZEB NVR/Web/xml/device.xml")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><device><ChNo>" << chNo
            << "</ChNo><CamAddr>" << address << "</CamAddr><CamPort>" << port
            << "</CamPort><CamProtocol>TRANSFER_RTPTCP</CamProtocol><UserID>" << user
            << "</UserID><UserPW>" << password << "</UserPW></device></devices>\n";
    }
    static std::string HttpUrl(const std::string& path) {
        return "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/" + path;
    }
    std::string Logged() {
        std::lock_guard<std::mutex> lock(logMutex_);
        return logged_;
    }

    static test::TestCamera* camera_;
    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    test::WebLogin login_;
    std::mutex logMutex_;
    std::string logged_;
};

test::TestCamera* DeviceTestRoute::camera_ = nullptr;

TEST_F(DeviceTestRoute, AnswersAJpegOfTheCameraWithTheRightCredentials) {
    struct Case {
        std::string address;
        int port;
        std::string user, password;
        bool allowBasic = false;
    };
    const Case cases[] = {
        {"127.0.0.1/h264", camera_->rtspPort(), "", ""},
        // Digest and Basic offered: Digest answers, Basic need not be allowed.
        {"127.0.0.1/h264", camera_->securePort(), kCamUser, kCamPassword},
        {camera_->RtspUrl("mjpeg"), 80, "", ""},
        {HttpUrl("video.mjpg"), 80, "", ""},
        {HttpUrl("secure/video.mjpg"), 80, kCamUser, kCamPassword, true},
        {HttpUrl("digest/video.mjpg"), 80, kCamUser, kCamPassword},
    };
    for (const Case& c : cases) {
        auto res = Test(c.address, c.port, c.user, c.password, true,
                        {{"AllowBasic", c.allowBasic ? "1" : "0"}});
        ASSERT_TRUE(res) << c.address;
        EXPECT_EQ(res->status, 200) << c.address << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg") << c.address;
        EXPECT_EQ(test::JpegSize(res->body), std::make_pair(kDeviceTestWidth, 240)) << c.address;
    }
    EXPECT_EQ(Logged().find("s3cr"), std::string::npos) << Logged();
}

TEST_F(DeviceTestRoute, SaysWhyThereIsNoPicture) {
    test::LoopbackPort closed(false);
    test::LoopbackPort silent(true);
    struct Case {
        std::string address;
        int port;
        std::string user, password;
        std::string reason;
        bool allowBasic = false;
    };
    const Case cases[] = {
        {"127.0.0.1/h264", camera_->securePort(), kCamUser, "wrong-s3cr",
         "The camera refused the user name or password."},
        {"127.0.0.1/h264", camera_->securePort(), "", "",
         "The camera refused the user name or password."},
        {HttpUrl("secure/video.mjpg"), 80, kCamUser, "wrong-s3cr",
         "The camera refused the user name or password.", true},
        {HttpUrl("secure/video.mjpg"), 80, kCamUser, kCamPassword,
         "The camera asks for Basic authentication over plain HTTP; allow it in the camera's "
         "settings."},
        {HttpUrl("nothing-here"), 80, "", "", "The camera has no stream at that path."},
        {"127.0.0.1/nothing-here", camera_->rtspPort(), "", "",
         "The camera has no stream at that path."},
        {"127.0.0.1/h264", closed.port(), "", "", "Nothing answers at that address and port."},
        {"127.0.0.1/h264", silent.port(), "", "", "Nothing answers at that address and port."},
        {"127.0.0.1/vp8", camera_->rtspPort(), "", "", "The camera sends vp8 video"},
    };
    for (const Case& c : cases) {
        auto res = Test(c.address, c.port, c.user, c.password, true,
                        {{"AllowBasic", c.allowBasic ? "1" : "0"}});
        ASSERT_TRUE(res) << c.address;
        EXPECT_EQ(res->status, 502) << c.address;
        EXPECT_NE(res->body.find(c.reason), std::string::npos) << c.address << ": " << res->body;
        EXPECT_EQ(res->body.find("s3cr"), std::string::npos) << res->body;
    }
    EXPECT_EQ(Logged().find("s3cr"), std::string::npos) << Logged();
}

// A camera whose RTSP port offers Basic alone gets the password only when its settings allow
// it; otherwise the answer says so and nothing was sent.
TEST_F(DeviceTestRoute, BasicOnlyCameraIsTestedOnlyWhenAllowed) {
    test::TestCamera basicOnly;
    basicOnly.SecureAuth("basic");
    ASSERT_TRUE(basicOnly.Start(kCamUser, kCamPassword)) << basicOnly.error();
    auto refused = Test("127.0.0.1/h264", basicOnly.securePort(), kCamUser, kCamPassword);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 502);
    EXPECT_NE(refused->body.find("The camera asks for Basic authentication over plain RTSP; "
                                 "allow it in the camera's settings."),
              std::string::npos)
        << refused->body;
    auto allowed = Test("127.0.0.1/h264", basicOnly.securePort(), kCamUser, kCamPassword, true,
                        {{"AllowBasic", "1"}});
    ASSERT_TRUE(allowed);
    EXPECT_EQ(allowed->status, 200) << allowed->body;
    EXPECT_EQ(test::JpegSize(allowed->body), std::make_pair(kDeviceTestWidth, 240));
    EXPECT_EQ(Logged().find("s3cr"), std::string::npos) << Logged();
}

// Changing a stored camera: a blank password field tests with the stored password, which
// never comes back in the answer; a new camera's blank password is a blank password.
TEST_F(DeviceTestRoute, BlankPasswordOfAStoredCameraIsTheStoredOne) {
    StoreCamera(3, "127.0.0.1/h264", camera_->securePort(), kCamUser, kCamPassword);
    auto stored =
        Test("127.0.0.1/h264", camera_->securePort(), kCamUser, "", true, {{"ChNo", "3"}});
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->status, 200) << stored->body;
    EXPECT_EQ(stored->get_header_value("Content-Type"), "image/jpeg");
    const std::string refused = "The camera refused the user name or password.";
    const httplib::Params newCamera[] = {
        {}, {{"ChNo", "4"}}, {{"ChNo", "3"}, {"ClearUserPW", "1"}}};
    for (const httplib::Params& extra : newCamera) {
        auto res = Test("127.0.0.1/h264", camera_->securePort(), kCamUser, "", true, extra);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 502);
        EXPECT_NE(res->body.find(refused), std::string::npos) << res->body;
        EXPECT_EQ(res->body.find("s3cr"), std::string::npos) << res->body;
    }
    EXPECT_EQ(Logged().find("s3cr"), std::string::npos) << Logged();
}

// The test keeps the credentials until the camera asks for them and answers in the scheme
// it asked for: Digest when offered, Basic only when allowed (else nothing, and the reason).
TEST_F(DeviceTestRoute, CredentialsGoOnlyToTheSchemeTheCameraAsksFor) {
    for (const auto& [challenge, allowBasic, answer] : test::ChallengeCases()) {
        test::ChallengeServer server;
        ASSERT_TRUE(server.Start(challenge)) << server.StdErr();
        for (const std::string scheme : {"rtsp", "http"}) {
            SCOPED_TRACE(scheme + ", challenge " + challenge +
                         (allowBasic ? ", Basic allowed" : ""));
            const std::string address =
                scheme + "://127.0.0.1:" + std::to_string(server.port()) + "/live";
            auto res = Test(address, 80, kCamUser, kCamPassword, true,
                            {{"AllowBasic", allowBasic ? "1" : "0"}});
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 502);
            if (answer == nullptr) {
                EXPECT_NE(res->body.find("asks for Basic authentication over plain " +
                                         std::string(scheme == "rtsp" ? "RTSP" : "HTTP")),
                          std::string::npos)
                    << res->body;
            }
            server.ExpectCredentialsOnlyAfterChallenge(answer);
        }
    }
}

// The stored password goes only to the stored camera's host and user.
TEST(UseStoredPassword, OnlyTowardTheStoredHostAndUser) {
    const DeviceTestForm stored{"10.0.0.4/h264", 554, "TRANSFER_RTPTCP", "admin", "kept"};
    struct Case {
        DeviceTestForm form;
        std::string password;  // after
    };
    const Case cases[] = {
        {{"10.0.0.4/h264", 554, "TRANSFER_RTPTCP", "admin", ""}, "kept"},
        {{"10.0.0.4/other", 8554, "TRANSFER_RTPUDP", "admin", ""}, "kept"},
        {{"rtsp://10.0.0.4:554/x", 0, "", "admin", ""}, "kept"},
        {{"10.0.0.4/h264", 554, "TRANSFER_RTPTCP", "admin", "typed"}, "typed"},
        {{"10.0.0.5/h264", 554, "TRANSFER_RTPTCP", "admin", ""}, ""},
        {{"rtsp://evil.example/x", 0, "", "admin", ""}, ""},
        {{"10.0.0.4/h264", 554, "TRANSFER_RTPTCP", "viewer", ""}, ""},
        {{"rtsp://viewer@10.0.0.4/x", 0, "", "", ""}, ""},
        {{"", 554, "", "admin", ""}, ""},
    };
    for (const Case& c : cases) {
        DeviceTestForm form = c.form;
        UseStoredPassword(form, stored);
        EXPECT_EQ(form.password, c.password) << c.form.address << " " << c.form.user;
    }
}

TEST_F(DeviceTestRoute, IsRefusedWithoutTheChangeToken) {
    auto res = Test("127.0.0.1/h264", camera_->rtspPort(), "", "", false);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    EXPECT_NE(res->body.find("CSRF"), std::string::npos) << res->body;
    EXPECT_EQ(Logged().find("Camera test"), std::string::npos) << Logged();
}

TEST_F(DeviceTestRoute, RefusesABadAddress) {
    auto res = Test("", 554, "", "");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400) << res->body;
}

}  // namespace
}  // namespace zeb::web
