// The stream relay's users: the htdigest file, its mode, refusals, and the routes.
#include "webserver/stream_users.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

int ModeOf(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

TEST(StreamUsers, HtdigestLinesOwnerOnly) {
    test::TempDir dir;
    StreamUsers users(dir / "StreamRelay/users");
    EXPECT_EQ(users.Set("viewer", "secret"), StreamUsers::kOk);
    EXPECT_EQ(users.Set("guard", "other"), StreamUsers::kOk);
    EXPECT_EQ(users.Set("viewer", "changed"), StreamUsers::kOk);
    EXPECT_EQ(test::ReadFile(dir / "StreamRelay/users"),
              StreamUserLine("guard", "other") + "\n" + StreamUserLine("viewer", "changed") + "\n");
    EXPECT_EQ(ModeOf(dir / "StreamRelay/users"), 0600);
    EXPECT_EQ(ModeOf(dir / "StreamRelay"), 0700);
    EXPECT_EQ(users.Names(), (std::vector<std::string>{"guard", "viewer"}));
    EXPECT_EQ(users.Remove("guard"), StreamUsers::kOk);
    EXPECT_EQ(users.Remove("guard"), StreamUsers::kUnknown);
    EXPECT_EQ(users.Names(), (std::vector<std::string>{"viewer"}));
}

TEST(StreamUsers, KnownDigest) {
    // printf 'viewer:ZEB NVR:secret' | md5sum
    EXPECT_EQ(StreamUserLine("viewer", "secret"),
              "viewer:ZEB NVR:a781a10348558c2d29030897ca8b5838");
}

TEST(StreamUsers, RefusesBadNamesAndPasswords) {
    test::TempDir dir;
    StreamUsers users(dir / "StreamRelay/users");
    struct Case {
        std::string user, password;
        StreamUsers::Result result;
    };
    const Case cases[] = {
        {"", "pw", StreamUsers::kBadName},
        {"a:b", "pw", StreamUsers::kBadName},
        {"tab\tname", "pw", StreamUsers::kBadName},
        {"line\nbreak", "pw", StreamUsers::kBadName},
        {std::string(65, 'u'), "pw", StreamUsers::kBadName},
        {"user", "", StreamUsers::kBadPassword},
        {"user", std::string(257, 'p'), StreamUsers::kBadPassword},
        {std::string(64, 'u'), std::string(256, 'p'), StreamUsers::kOk},
        {"Jürgen Müller", "pw:with:colons", StreamUsers::kOk},
    };
    for (const Case& c : cases) EXPECT_EQ(users.Set(c.user, c.password), c.result) << c.user;
    EXPECT_EQ(users.Names().size(), 2u);
}

TEST(StreamUsers, RoutesNeedTheChangeChecksAndNeverReturnAHash) {
    test::TempDir dir;
    std::filesystem::create_directories(dir / "ZEB NVR/Web/xml");
    test::FakeClock clock;
    test::FakeRecorder recorder;
    test::RunningWebServer server(test::TestServerOptions(dir / "ZEB NVR"), recorder, clock);
    httplib::Client client("127.0.0.1", server.port());
    test::WebLogin login = test::LogInOverHttp(client, "correct horse", "/api/setup",
                                               test::SetupCodeOf(dir / "ZEB NVR"));
    const httplib::Params params{{"user", "viewer"}, {"password", "secret"}};

    auto res = client.Get("/api/stream-users");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 401);
    res = client.Post("/api/stream-users", login.Headers(false), params);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);  // no CSRF token
    res = client.Post("/api/stream-users", login.Headers(), params);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->body, "{\"ok\":true,\"users\":[\"viewer\"]}");
    const std::string file = dir / "ZEB NVR/StreamRelay/users";
    EXPECT_EQ(test::ReadFile(file), StreamUserLine("viewer", "secret") + "\n");
    EXPECT_EQ(ModeOf(file), 0600);

    res = client.Get("/api/stream-users", login.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"ok\":true,\"users\":[\"viewer\"]}");
    res = client.Post("/api/stream-users", login.Headers(),
                      httplib::Params{{"user", "a:b"}, {"password", "x"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_NE(res->body.find("without ':' or control characters"), std::string::npos);
    res = client.Post("/api/stream-users/remove", login.Headers(),
                      httplib::Params{{"user", "nobody"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 404);
    res = client.Post("/api/stream-users/remove", login.Headers(),
                      httplib::Params{{"user", "viewer"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"ok\":true,\"users\":[]}");
    EXPECT_EQ(test::ReadFile(file), "");
    EXPECT_EQ(test::ReadFile(dir / "ZEB NVR/WebServer/audit.log").find("secret"),
              std::string::npos);
}

}  // namespace
}  // namespace zeb::web
