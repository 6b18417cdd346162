// Metrics and health with the whole recorder and a real camera: the web server the recorder
// started serves the recorder's metrics, whose received frames of channel 1 grow between two
// scrapes while the camera records, and /healthz answers 200; a real Prometheus scrapes them
// with the bearer token. Each test runs itself in a network namespace of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <memory>
#include <string>

#include "recorder_home.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"

using namespace zeb::test;

namespace {

// A query of Prometheus's HTTP API: the answer's body, "" without a 200.
std::string PrometheusQuery(httplib::Client& prometheus, const std::string& query) {
    auto res = prometheus.Get("/api/v1/query", httplib::Params{{"query", query}}, {});
    return res && res->status == 200 ? res->body : "";
}

// The value of the first result in a query answer after the text from; "" when there is none.
std::string ResultValue(const std::string& answer, const std::string& from) {
    const std::size_t after = answer.find(from);
    if (after == std::string::npos) return "";
    const std::size_t value = answer.find("\"value\":[", after);
    if (value == std::string::npos) return "";
    const std::size_t open = answer.find('"', answer.find(',', value));
    if (open == std::string::npos) return "";
    const std::size_t close = answer.find('"', open + 1);
    if (close == std::string::npos) return "";
    return answer.substr(open + 1, close - open - 1);
}

}  // namespace

// The recording recorder with its web server, logged in, and a scrape token.
class MetricsEndToEnd : public ::testing::Test {
  protected:
    void StartRecorderWithToken() {
        ASSERT_TRUE(camera.Start()) << camera.error();
        const std::map<std::string, std::string> env = PrepareRecorderHome(home, camera.rtspPort());
        nvr = home / ".local/share/ZEB NVR";
        webPort = WriteCompanionPorts(nvr).web;
        ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
        client = std::make_unique<httplib::Client>("127.0.0.1", webPort);
        client->set_read_timeout(20, 0);
        ASSERT_TRUE(WaitUntil([&] { return !SetupCodeOf(nvr).empty(); }, 60000)) << logs();
        login = LogInOverHttp(*client, "correct horse", "/api/setup", SetupCodeOf(nvr));
        ASSERT_FALSE(login.cookie.empty());

        // The scrape token made through the web client's route.
        auto made = client->Post("/api/metrics-token", login.Headers(), "", "text/plain");
        ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");
        token = made->body.substr(made->body.find("\"token\":\"") + 9, 64);
    }

    void StopRecorder() {
        ASSERT_TRUE(recorder.Signal(SIGTERM));
        int status = 0;
        ASSERT_TRUE(recorder.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs();
    }

    std::string logs() const { return recorder.StdOut() + recorder.StdErr(); }

    TempDir home;
    TestCamera camera;
    std::string nvr;
    int webPort = 0;
    ChildProcess recorder;
    std::unique_ptr<httplib::Client> client;
    WebLogin login;
    std::string token;
};

TEST_F(MetricsEndToEnd, TheWebServerScrapesTheRecordingRecordersMetricsAndHealth) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("MetricsEndToEnd.TheWebServerScrapesTheRecordingRecordersMetricsAndHealth"))
        return;
    StartRecorderWithToken();
    if (HasFatalFailure()) return;
    httplib::Client& web = *client;

    const httplib::Headers bearer{{"Authorization", "Bearer " + token}};
    const std::string received =
        "zeb_nvr_camera_frames_received_total{channel=\"1\",name=\"gate\"} ";
    auto scrape = [&] {
        auto res = web.Get("/metrics", bearer);
        if (!res || res->status != 200) return -1.0;
        EXPECT_EQ(res->get_header_value("Content-Type"), "text/plain; version=0.0.4");
        return SampleValue(res->body, received);
    };

    // The first scrape that sees frames, then one that sees more.
    double first = -1;
    ASSERT_TRUE(WaitUntil(
        [&] {
            first = scrape();
            return first > 0;
        },
        90000))
        << logs();
    double second = first;
    EXPECT_TRUE(WaitUntil(
        [&] {
            second = scrape();
            return second > first;
        },
        30000))
        << first << " then " << second;

    // Healthy once the store writes.
    int health = 0;
    std::string body;
    EXPECT_TRUE(WaitUntil(
        [&] {
            auto res = web.Get("/healthz");
            health = res ? res->status : 0;
            body = res ? res->body : "";
            return health == 200;
        },
        60000))
        << health << " " << body << logs();
    EXPECT_NE(body.find("\"cameras_connected\":1"), std::string::npos) << body;
    EXPECT_EQ(web.Get("/metrics")->status, 401);

    StopRecorder();
}

TEST_F(MetricsEndToEnd, PrometheusScrapesTheRecorderWithTheBearerToken) {
    const std::string binary = "/usr/bin/prometheus";
    if (access(binary.c_str(), X_OK) != 0)
        GTEST_SKIP() << binary << " is missing (Debian package prometheus)";
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("MetricsEndToEnd.PrometheusScrapesTheRecorderWithTheBearerToken")) return;
    StartRecorderWithToken();
    if (HasFatalFailure()) return;

    // Prometheus of its own on a free port, scraping every second with the token.
    TempDir prom;
    WriteFile(prom / "token", token);
    WriteFile(prom / "prometheus.yml",
              "global:\n"
              "  scrape_interval: 1s\n"
              "  scrape_timeout: 1s\n"
              "scrape_configs:\n"
              "  - job_name: zeb\n"
              "    authorization:\n"
              "      type: Bearer\n"
              "      credentials_file: " +
                  (prom / "token") +
                  "\n"
                  "    static_configs:\n"
                  "      - targets: ['127.0.0.1:" +
                  std::to_string(webPort) + "']\n");
    const int port = LoopbackPort(false).port();
    ChildProcess prometheus;
    ASSERT_TRUE(prometheus.Start(
        binary,
        {"--config.file=" + (prom / "prometheus.yml"), "--storage.tsdb.path=" + (prom / "data"),
         "--web.listen-address=127.0.0.1:" + std::to_string(port)},
        {}, prom / "prometheus"));
    auto promLogs = [&] { return prometheus.StdOut() + prometheus.StdErr(); };
    httplib::Client api("127.0.0.1", port);
    api.set_read_timeout(5, 0);

    std::string up;
    EXPECT_TRUE(WaitUntil(
        [&] {
            up = PrometheusQuery(api, "up{job=\"zeb\"}");
            return ResultValue(up, "\"job\":\"zeb\"") == "1";
        },
        20000))
        << up << promLogs() << logs();
    std::string frames;
    EXPECT_TRUE(WaitUntil(
        [&] {
            frames = PrometheusQuery(api, "zeb_nvr_camera_frames_received_total");
            return std::atof(ResultValue(frames, "\"channel\":\"1\"").c_str()) > 0;
        },
        20000))
        << frames << promLogs();

    ASSERT_TRUE(prometheus.Signal(SIGTERM));
    int status = 0;
    EXPECT_TRUE(prometheus.Wait(20000, &status)) << promLogs();
    StopRecorder();
}
