// GET /metrics, GET /healthz and the scrape token over real HTTP: the web server reads the
// files the recorder writes in its runtime folder.
#include "webserver/metrics_api.h"

#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::web {
namespace {

constexpr const char* kMetricsText =
    "# HELP zeb_nvr_uptime_seconds Seconds since the recorder started.\n"
    "# TYPE zeb_nvr_uptime_seconds gauge\nzeb_nvr_uptime_seconds 12\n";

class MetricsApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        std::filesystem::create_directories(dir_ / "run");
        WebServerOptions options = test::TestServerOptions(dir_ / "ZEB NVR");
        options.runtimeFolder = dir_ / "run";
        server_ = std::make_unique<test::RunningWebServer>(options, recorder_, clock_);
        ASSERT_GT(server_->port(), 0);
        client_ = std::make_unique<httplib::Client>("127.0.0.1", server_->port());
        for (int i = 0; i < 200 && !client_->Get("/api/session"); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    void TearDown() override { server_.reset(); }

    std::string Run(const std::string& name) { return dir_ / ("run/" + name); }
    void WriteHealth(std::int64_t writtenMs, bool storeOk) {
        test::WriteFile(Run("health.json"),
                        "{\"started_ms\":1,\"written_ms\":" + std::to_string(writtenMs) +
                            ",\"store_ok\":" + (storeOk ? "true" : "false") +
                            ",\"cameras_configured\":2,\"cameras_connected\":1,"
                            "\"last_write_age_ms\":40}\n");
    }
    test::WebLogin LogIn() {
        return test::LogInOverHttp(*client_, "correct horse", "/api/setup",
                                   test::SetupCodeOf(dir_ / "ZEB NVR"));
    }
    // A new scrape token made through the web client's route.
    std::string NewToken(const test::WebLogin& login) {
        auto res = client_->Post(kMetricsTokenPath, login.Headers(), "", "text/plain");
        EXPECT_TRUE(res && res->status == 200) << (res ? res->body : "no answer");
        if (!res) return {};
        const std::size_t at = res->body.find("\"token\":\"");
        return at == std::string::npos ? std::string() : res->body.substr(at + 9, 64);
    }
    httplib::Result Scrape(const std::string& token) {
        return client_->Get(kMetricsPath, {{"Authorization", "Bearer " + token}});
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
};

TEST_F(MetricsApiTest, ASessionScrapesTheRecordersTextAsPrometheusText) {
    test::WriteFile(Run("metrics.prom"), kMetricsText);
    ASSERT_EQ(client_->Get(kMetricsPath)->status, 401);
    const test::WebLogin login = LogIn();
    auto res = client_->Get(kMetricsPath, login.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4");
    EXPECT_EQ(res->body, kMetricsText);
    // Without the recorder's file there is nothing to serve.
    std::filesystem::remove(Run("metrics.prom"));
    EXPECT_EQ(client_->Get(kMetricsPath, login.Headers(false))->status, 503);
}

TEST_F(MetricsApiTest, TheScrapeTokenIsMadeOnRequestStoredPrivatelyAndReplacedOnRotation) {
    test::WriteFile(Run("metrics.prom"), kMetricsText);
    // No token yet: any bearer is refused.
    EXPECT_EQ(Scrape("0123")->status, 403);
    const test::WebLogin login = LogIn();
    // The change checks apply: no CSRF token, no new scrape token.
    EXPECT_EQ(client_->Post(kMetricsTokenPath, login.Headers(false), "", "text/plain")->status,
              403);
    const std::string first = NewToken(login);
    ASSERT_EQ(first.size(), 64u);
    struct stat st {};
    ASSERT_EQ(stat((dir_ / "ZEB NVR/WebServer/metrics-token").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    struct Case {
        const char* what;
        httplib::Headers headers;
        int status;
    };
    const Case cases[] = {
        {"right token", {{"Authorization", "Bearer " + first}}, 200},
        {"wrong token", {{"Authorization", "Bearer " + std::string(64, '0')}}, 403},
        {"token cut short", {{"Authorization", "Bearer " + first.substr(0, 63)}}, 403},
        {"empty token", {{"Authorization", "Bearer "}}, 401},  // "Bearer": no token given
        {"other scheme", {{"Authorization", "Basic " + first}}, 401},
        {"no token", {}, 401},
    };
    for (const Case& c : cases) {
        auto res = client_->Get(kMetricsPath, c.headers);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what;
        if (c.status == 200) {
            EXPECT_EQ(res->body, kMetricsText) << c.what;
        }
        if (c.status == 401) {
            EXPECT_EQ(res->get_header_value("WWW-Authenticate"), "Bearer") << c.what;
        }
    }

    const std::string second = NewToken(login);
    ASSERT_EQ(second.size(), 64u);
    EXPECT_NE(second, first);
    EXPECT_EQ(Scrape(first)->status, 403);
    EXPECT_EQ(Scrape(second)->status, 200);
    // A token file others may read is not trusted.
    chmod((dir_ / "ZEB NVR/WebServer/metrics-token").c_str(), 0644);
    EXPECT_EQ(Scrape(second)->status, 403);
}

TEST_F(MetricsApiTest, HealthAnswersWithoutLoginFromTheRecordersHealthFile) {
    struct Case {
        const char* what;
        bool present;
        std::int64_t ageMs;
        bool storeOk;
        int status;
        const char* says;
    };
    const Case cases[] = {
        {"fresh", true, 4000, true, 200, "\"status\":\"ok\""},
        {"just written", true, 0, true, 200, "\"cameras_connected\":1"},
        {"stale", true, 15000, true, 503, "stale"},
        {"from the future", true, -20000, true, 503, "stale"},
        {"store not writing", true, 1000, false, 503, "the record store does not write"},
        {"absent", false, 0, true, 503, "not running"},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(Run("health.json"));
        if (c.present) WriteHealth(clock_.UnixMs() - c.ageMs, c.storeOk);
        auto res = client_->Get(kHealthPath);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body;
        EXPECT_NE(res->body.find(c.says), std::string::npos) << c.what << ": " << res->body;
        EXPECT_EQ(res->get_header_value("Content-Type"), "application/json") << c.what;
    }
}

TEST_F(MetricsApiTest, AServerWithoutARuntimeFolderAnswersUnavailable) {
    server_.reset();
    WebServerOptions options = test::TestServerOptions(dir_ / "ZEB NVR");
    server_ = std::make_unique<test::RunningWebServer>(options, recorder_, clock_);
    httplib::Client client("127.0.0.1", server_->port());
    for (int i = 0; i < 200 && !client.Get("/api/session"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto res = client.Get(kHealthPath);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 503);
}

}  // namespace
}  // namespace zeb::web
