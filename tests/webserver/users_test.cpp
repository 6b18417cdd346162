// Accounts and roles: the accounts file, the route table by role over real HTTP, the last
// administrator, a viewer's own password and the login limits per account.
#include "webserver/accounts.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <sys/stat.h>

#include <filesystem>
#include <regex>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

constexpr const char* kAdminPassword = "correct horse";
constexpr const char* kViewerPassword = "viewer password";

TEST(AccountStore, AnOlderAdministratorPasswordIsTheAccountAdminUntilTheFirstChange) {
    test::TempDir dir;
    const std::string legacy = dir / "admin.pw", file = dir / "accounts";
    ASSERT_EQ(PasswordStore(legacy, 1000).Set(kAdminPassword, true), 0);
    AccountStore store(file, legacy, 1000);
    EXPECT_FALSE(store.Empty());
    EXPECT_EQ(store.Verify("admin", kAdminPassword), Role::Admin);
    EXPECT_EQ(store.Verify("admin", "wrong password"), std::nullopt);

    ASSERT_EQ(store.Add("anna", Role::Viewer, kViewerPassword), AccountStore::kOk);
    EXPECT_FALSE(std::filesystem::exists(legacy));
    EXPECT_EQ(store.Verify("admin", kAdminPassword), Role::Admin);
    EXPECT_EQ(store.Verify("anna", kViewerPassword), Role::Viewer);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    const std::string content = test::ReadFile(file);
    EXPECT_EQ(content.find(kViewerPassword), std::string::npos);
    EXPECT_EQ(content.find(kAdminPassword), std::string::npos);
    EXPECT_TRUE(std::regex_search(content, std::regex("^admin:admin:pbkdf2-sha256\\$1000\\$")));
    EXPECT_NE(content.find("\nanna:viewer:pbkdf2-sha256$1000$"), std::string::npos);
    ASSERT_EQ(store.List().size(), 2u);
    EXPECT_EQ(store.List()[1].name, "anna");
}

TEST(AccountStore, NamesAndPasswordsAreChecked) {
    test::TempDir dir;
    AccountStore store(dir / "accounts", dir / "admin.pw", 1000);
    EXPECT_TRUE(store.Empty());
    const struct {
        const char* name;
        bool ok;
    } kNames[] = {{"a", true},
                  {"Anna.B_2-x", true},
                  {"9lives", true},
                  {"", false},
                  {".hidden", false},
                  {"-x", false},
                  {"a:b", false},
                  {"a b", false},
                  {"a\nb", false},
                  {"émile", false},
                  {"a/b", false},
                  {"0123456789012345678901234567890", true},
                  {"01234567890123456789012345678901", true},
                  {"012345678901234567890123456789012", false}};
    for (const auto& c : kNames) {
        EXPECT_EQ(IsAccountName(c.name), c.ok) << c.name;
        EXPECT_EQ(store.Add(c.name, Role::Viewer, kViewerPassword) == AccountStore::kOk, c.ok)
            << c.name;
    }
    EXPECT_EQ(store.Add("a", Role::Viewer, kViewerPassword), AccountStore::kExists);
    EXPECT_EQ(store.Add("short", Role::Viewer, "1234567"), AccountStore::kBadPassword);
    EXPECT_EQ(store.Add("long", Role::Viewer, std::string(257, 'x')), AccountStore::kBadPassword);
    EXPECT_EQ(store.Add("first", Role::Admin, kAdminPassword, true), AccountStore::kExists);
    EXPECT_EQ(store.SetPassword("nobody", kAdminPassword), AccountStore::kUnknown);
    EXPECT_EQ(store.Verify("nobody", kViewerPassword), std::nullopt);
}

TEST(AccountStore, TheLastAdministratorCannotBeRemovedOrDemoted) {
    test::TempDir dir;
    AccountStore store(dir / "accounts", dir / "admin.pw", 1000);
    ASSERT_EQ(store.Add("admin", Role::Admin, kAdminPassword, true), AccountStore::kOk);
    EXPECT_EQ(store.Remove("admin"), AccountStore::kLastAdmin);
    EXPECT_EQ(store.SetRole("admin", Role::Viewer), AccountStore::kLastAdmin);
    ASSERT_EQ(store.Add("boss", Role::Viewer, kAdminPassword), AccountStore::kOk);
    ASSERT_EQ(store.SetRole("boss", Role::Admin), AccountStore::kOk);
    EXPECT_EQ(store.SetRole("admin", Role::Viewer), AccountStore::kOk);
    EXPECT_EQ(store.SetRole("boss", Role::Viewer), AccountStore::kLastAdmin);
    EXPECT_EQ(store.Remove("boss"), AccountStore::kLastAdmin);
    EXPECT_EQ(store.Remove("admin"), AccountStore::kOk);
    EXPECT_EQ(store.Remove("admin"), AccountStore::kUnknown);
    EXPECT_EQ(store.Verify("boss", kAdminPassword), Role::Admin);
}

std::int64_t Fail(LoginLimiter& limiter, const std::string& client, const std::string& account) {
    std::int64_t wait = limiter.Begin(client, account);
    if (wait == 0) limiter.End(client, false, account);
    return wait;
}

TEST(LoginLimiter, EachAccountHasItsOwnLimitAndAllShareAnOverallOne) {
    test::FakeClock clock;
    LoginLimiter limiter(clock);
    // One account guessed from many addresses: only its own free attempts pass.
    int checked = 0;
    for (int a = 0; a < 40; ++a)
        checked += Fail(limiter, "10.0.1." + std::to_string(a), "anna") == 0;
    EXPECT_EQ(checked, LoginLimiter::kFreePerAccount);
    // Another account is not held up by it.
    EXPECT_EQ(limiter.Begin("10.0.2.1", "admin"), 0);
    limiter.End("10.0.2.1", true, "admin");

    // Many accounts from many addresses: the overall count stops the spray.
    checked = 0;
    for (int a = 0; a < 100; ++a)
        checked += Fail(limiter, "10.0.3." + std::to_string(a), "user" + std::to_string(a)) == 0;
    EXPECT_EQ(checked, LoginLimiter::kFreeOverall - LoginLimiter::kFreePerAccount);
    std::int64_t wait = limiter.Begin("10.0.4.1", "admin");
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, LoginLimiter::kMaxOverallDelayMs);
    // A success does not clear the overall count: the next failure waits again.
    clock.Advance(wait);
    ASSERT_EQ(limiter.Begin("10.0.4.1", "admin"), 0);
    limiter.End("10.0.4.1", true, "admin");
    EXPECT_EQ(Fail(limiter, "10.0.4.2", "user1000"), 0);
    EXPECT_GT(limiter.Begin("10.0.4.3", "admin"), 0);
}

// A server with an administrator and a viewer logged in.
class UsersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(Nvr() + "/Web/client");
        std::filesystem::create_directories(Nvr() + "/Web/xml");
        test::WriteFile(Nvr() + "/Web/client/index.html", "<p>app</p>");
        test::WriteFile(Nvr() + "/Web/xml/device.xml",
                        "<devices><device><ChNo>4</ChNo><CamName>Yard</CamName>"
                        "<UserID>camuser</UserID><UserPW>campw</UserPW></device></devices>");
        test::WriteFile(Nvr() + "/Web/xml/system.xml",
                        "<system><WebPort>80</WebPort><DDNSID>ddnsuser</DDNSID></system>");
        test::WriteFile(Nvr() + "/Web/xml/schedule.xml", "<schedules/>");
        Start();
        admin_ =
            test::LogInOverHttp(*client_, kAdminPassword, "/api/setup", test::SetupCodeOf(Nvr()));
        auto added = client_->Post("/api/users/add", admin_.Headers(),
                                   httplib::Params{{"name", "anna"},
                                                   {"role", "viewer"},
                                                   {"password", kViewerPassword},
                                                   {"repeat", kViewerPassword}});
        ASSERT_TRUE(added);
        ASSERT_EQ(added->status, 200) << added->body;
        viewer_ = LogInViewer(kViewerPassword);
    }
    void Start() {
        server_ = std::make_unique<test::RunningWebServer>(test::TestServerOptions(Nvr()),
                                                           recorder_, clock_);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
    }
    std::string Nvr() { return dir_ / "ZEB NVR"; }
    test::WebLogin LogInViewer(const std::string& password) {
        return test::LogInOverHttp(*client_, password, "/api/login", {}, "anna");
    }
    httplib::Result Post(const test::WebLogin& as, const std::string& path,
                         const httplib::Params& params = {}) {
        return client_->Post(path.c_str(), as.Headers(), params);
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    test::WebLogin admin_, viewer_;
};

// A path the route's pattern matches.
std::string SamplePath(std::string pattern) {
    for (auto [from, to] : {std::pair<const char*, const char*>{"(\\d+)", "1"},
                            {"(device|system|status)", "device"},
                            {"\\.", "."},
                            {".*", "x"}}) {
        for (std::size_t at; (at = pattern.find(from)) != std::string::npos;)
            pattern.replace(at, std::string(from).size(), to);
    }
    return pattern[0] == '/' ? pattern : "/" + pattern;
}

constexpr const char* kViewerRefusal = "This is a viewer account";

TEST_F(UsersTest, EveryRouteOfTheTableAnswersEachRoleAsItsNeedSays) {
    const std::vector<RouteRule>& routes = server_->RouteTable();
    ASSERT_GT(routes.size(), 40u);
    int admins = 0, viewers = 0;
    for (const RouteRule& r : routes) {
        const std::string path = SamplePath(r.pattern);
        ASSERT_TRUE(std::regex_match(path, std::regex(r.pattern))) << r.pattern;
        // Logging out would end the session the walk uses; it has a test of its own.
        if (path == "/api/logout") continue;
        auto ask = [&](const test::WebLogin& as) {
            return r.method == "GET" ? client_->Get(path.c_str(), as.Headers(false))
                                     : client_->Post(path.c_str(), as.Headers(), httplib::Params{});
        };
        auto byViewer = ask(viewer_);
        ASSERT_TRUE(byViewer) << r.method << " " << path;
        if (r.need == Need::Admin) {
            ++admins;
            EXPECT_EQ(byViewer->status, 403) << r.method << " " << path;
            EXPECT_NE(byViewer->body.find(kViewerRefusal), std::string::npos) << path;
        } else {
            ++viewers;
            EXPECT_NE(byViewer->status, 403) << r.method << " " << path << " " << byViewer->body;
            if (path != "/api/password" && path != "/api/login") {
                EXPECT_NE(byViewer->status, 401) << r.method << " " << path;
            }
        }
        auto byAdmin = ask(admin_);
        ASSERT_TRUE(byAdmin) << r.method << " " << path;
        EXPECT_EQ(byAdmin->body.find(kViewerRefusal), std::string::npos) << path;
        EXPECT_NE(byAdmin->status, 403) << r.method << " " << path << " " << byAdmin->body;
    }
    EXPECT_GT(admins, 20);
    EXPECT_GT(viewers, 10);
    // The viewing routes a viewer's pages use answer it.
    for (const char* path : {"/api/status", "/api/session", "/xml/device.xml", "/xml/system.xml",
                             "/client/index.html"})
        EXPECT_EQ(client_->Get(path, viewer_.Headers(false))->status, 200) << path;
    // No refusal reached the recorder (the administrator's empty camera change was refused too).
    for (const auto& m : recorder_.Received()) EXPECT_NE(m.code, 101u);
    // A request no route names is an administrator's.
    EXPECT_EQ(Post(viewer_, "/api/not-yet-made")->status, 403);
    EXPECT_EQ(client_->Get("/api/not-yet-made", viewer_.Headers(false))->status, 403);
    EXPECT_EQ(client_->Get("/api/not-yet-made", admin_.Headers(false))->status, 404);
    const std::string audit = test::ReadFile(server_->AuditFile());
    EXPECT_NE(audit.find(" 127.0.0.1 refused for viewer anna: POST /api/device\n"),
              std::string::npos);
    EXPECT_NE(audit.find(" 127.0.0.1 login: anna (viewer)\n"), std::string::npos);
    EXPECT_NE(audit.find(" 127.0.0.1 account added: anna (viewer) by admin\n"), std::string::npos);
}

// The refusal comes before the body is read, so the connection closes after it.
TEST_F(UsersTest, ARefusedChangeLeavesAKeptAliveConnectionsNextRequestWhole) {
    client_->set_keep_alive(true);
    for (int i = 0; i < 3; ++i) {
        auto refused = Post(viewer_, "/api/device", {{"Mode", "3"}, {"ChNo", "4"}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->status, 403);
        EXPECT_EQ(refused->get_header_value("Connection"), "close");
        EXPECT_EQ(client_->Get("/api/status", viewer_.Headers(false))->status, 200);
    }
}

TEST_F(UsersTest, AViewerReadsNoCredentialsAndNoAnswerHoldsAHashOrPassword) {
    const std::string device = client_->Get("/xml/device.xml", viewer_.Headers(false))->body;
    EXPECT_NE(device.find("Yard"), std::string::npos);
    EXPECT_EQ(device.find("camuser"), std::string::npos);
    EXPECT_EQ(device.find("campw"), std::string::npos);
    EXPECT_EQ(client_->Get("/xml/system.xml", viewer_.Headers(false))->body.find("ddnsuser"),
              std::string::npos);
    EXPECT_NE(client_->Get("/xml/device.xml", admin_.Headers(false))->body.find("camuser"),
              std::string::npos);
    EXPECT_EQ(client_->Get("/xml/schedule.xml", viewer_.Headers(false))->status, 403);

    auto session = client_->Get("/api/session", viewer_.Headers(false));
    EXPECT_NE(session->body.find("\"user\":\"anna\",\"role\":\"viewer\""), std::string::npos);
    auto list = client_->Get("/api/users", admin_.Headers(false));
    ASSERT_EQ(list->status, 200);
    EXPECT_EQ(list->body,
              "{\"ok\":true,\"users\":[{\"name\":\"admin\",\"role\":\"admin\"},{\"name\":"
              "\"anna\",\"role\":\"viewer\"}],\"me\":\"admin\"}");
    for (const std::string& body :
         {session->body, list->body,
          Post(admin_, "/api/users/role", {{"name", "anna"}, {"role", "viewer"}})->body}) {
        EXPECT_EQ(body.find("pbkdf2"), std::string::npos) << body;
        EXPECT_EQ(body.find(kViewerPassword), std::string::npos) << body;
    }
    struct stat st {};
    ASSERT_EQ(stat(server_->AccountsFile().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(test::ReadFile(server_->AuditFile()).find(kViewerPassword), std::string::npos);
}

TEST_F(UsersTest, TheLastAdministratorStaysAndAChangedAccountsSessionsEnd) {
    EXPECT_EQ(Post(admin_, "/api/users/remove", {{"name", "admin"}})->status, 409);
    EXPECT_EQ(Post(admin_, "/api/users/role", {{"name", "admin"}, {"role", "viewer"}})->status,
              409);
    EXPECT_EQ(Post(admin_, "/api/users/role", {{"name", "anna"}, {"role", "boss"}})->status, 400);
    EXPECT_EQ(
        Post(
            admin_, "/api/users/add",
            {{"name", "bob"}, {"role", "viewer"}, {"password", "12345678"}, {"repeat", "87654321"}})
            ->status,
        400);
    EXPECT_EQ(Post(admin_, "/api/users/add",
                   {{"name", "a:b"}, {"role", "viewer"}, {"password", "12345678"}})
                  ->status,
              400);
    EXPECT_EQ(Post(admin_, "/api/users/add",
                   {{"name", "anna"}, {"role", "viewer"}, {"password", "12345678"}})
                  ->status,
              409);
    // Made an administrator, the viewer logs in again and may then demote the first one.
    EXPECT_EQ(Post(admin_, "/api/users/role", {{"name", "anna"}, {"role", "admin"}})->status, 200);
    EXPECT_EQ(client_->Get("/api/status", viewer_.Headers(false))->status, 401);
    test::WebLogin anna = LogInViewer(kViewerPassword);
    EXPECT_EQ(Post(anna, "/api/users/role", {{"name", "admin"}, {"role", "viewer"}})->status, 200);
    EXPECT_EQ(Post(anna, "/api/users/remove", {{"name", "anna"}})->status, 409);
    // A reset password ends the account's sessions; removal ends them too.
    test::WebLogin old = test::LogInOverHttp(*client_, kAdminPassword);
    EXPECT_EQ(Post(old, "/api/users/add", {{"name", "x"}, {"role", "viewer"}})->status, 403);
    EXPECT_EQ(
        Post(anna, "/api/users/password",
             {{"name", "admin"}, {"password", "reset password"}, {"repeat", "reset password"}})
            ->status,
        200);
    EXPECT_EQ(client_->Get("/api/status", old.Headers(false))->status, 401);
    test::WebLogin reset = test::LogInOverHttp(*client_, "reset password");
    EXPECT_EQ(Post(anna, "/api/users/remove", {{"name", "admin"}})->status, 200);
    EXPECT_EQ(client_->Get("/api/status", reset.Headers(false))->status, 401);
    EXPECT_EQ(client_->Post("/api/login", httplib::Params{{"password", "reset password"}})->status,
              401);
    const std::string audit = test::ReadFile(server_->AuditFile());
    for (const char* line :
         {" account role changed: admin to viewer refused by admin\n",
          " account role changed: anna to admin by admin\n",
          " account password reset: admin by anna\n", " account removed: admin by anna\n",
          " account removed: anna refused by anna\n"})
        EXPECT_NE(audit.find(line), std::string::npos) << line << audit;
}

TEST_F(UsersTest, AViewerChangesItsOwnPasswordWithTheCurrentOne) {
    EXPECT_EQ(Post(viewer_, "/api/password", {{"old", "wrong password"}, {"password", "new one!"}})
                  ->status,
              401);
    auto changed =
        Post(viewer_, "/api/password", {{"old", kViewerPassword}, {"password", "new viewer pw"}});
    ASSERT_EQ(changed->status, 200) << changed->body;
    // Its old session ended, the new one is a viewer's; the administrator's went on.
    EXPECT_EQ(client_->Get("/api/status", viewer_.Headers(false))->status, 401);
    EXPECT_EQ(client_->Get("/api/status", admin_.Headers(false))->status, 200);
    EXPECT_EQ(
        client_
            ->Post("/api/login", httplib::Params{{"user", "anna"}, {"password", kViewerPassword}})
            ->status,
        401);
    test::WebLogin again = LogInViewer("new viewer pw");
    EXPECT_EQ(Post(again, "/api/device", {{"Mode", "3"}, {"ChNo", "4"}})->status, 403);
    EXPECT_NE(test::ReadFile(server_->AuditFile()).find(" password changed: anna\n"),
              std::string::npos);
}

TEST_F(UsersTest, WrongPasswordsOfOneAccountDoNotHoldUpAnother) {
    for (int a = 2; a < 22; ++a) {
        httplib::Client c("127.0.0.1", server_->port());
        test::FromAddress(c, "127.0.0." + std::to_string(a));
        c.Post("/api/login", httplib::Params{{"user", "anna"}, {"password", "wrong password"}});
    }
    auto held = client_->Post("/api/login",
                              httplib::Params{{"user", "anna"}, {"password", kViewerPassword}});
    EXPECT_EQ(held->status, 429);
    EXPECT_NE(
        test::ReadFile(server_->AuditFile()).find(" login refused: too many attempts: anna\n"),
        std::string::npos);
    httplib::Client other("127.0.0.1", server_->port());
    test::FromAddress(other, "127.0.0.30");
    EXPECT_FALSE(test::LogInOverHttp(other, kAdminPassword).cookie.empty());
    clock_.Advance(LoginLimiter::kMaxAccountDelayMs);
    EXPECT_FALSE(LogInViewer(kViewerPassword).cookie.empty());
}

TEST_F(UsersTest, AnOlderAdministratorPasswordLogsInAsAdmin) {
    server_.reset();
    std::filesystem::remove(Nvr() + "/WebServer/accounts");
    ASSERT_EQ(PasswordStore(Nvr() + "/WebServer/admin.pw", 1000).Set("older password", true), 0);
    Start();
    EXPECT_EQ(client_->Get("/api/session")->body, "{\"setupNeeded\":false,\"loggedIn\":false}");
    test::WebLogin in = test::LogInOverHttp(*client_, "older password");
    EXPECT_NE(client_->Get("/api/session", in.Headers(false))->body.find("\"role\":\"admin\""),
              std::string::npos);
    EXPECT_EQ(client_->Get("/api/backup", in.Headers(false))->status, 200);
}

}  // namespace
}  // namespace zeb::web
