// Metrics and health with the whole recorder and a real camera: the web server the recorder
// started serves the recorder's metrics, whose received frames of channel 1 grow between two
// scrapes while the camera records, and /healthz answers 200. The test runs itself in a
// network namespace of its own.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <cstdlib>
#include <string>

#include "recorder_home.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"

using namespace zeb::test;

namespace {

// The value of the first sample line that begins with prefix; -1 when there is none.
double SampleValue(const std::string& text, const std::string& prefix) {
    const std::size_t at = text.find("\n" + prefix);
    if (at == std::string::npos) return -1;
    const std::size_t end = text.find('\n', at + 1);
    const std::string line = text.substr(at + 1, end - at - 1);
    return std::atof(line.c_str() + line.rfind(' ') + 1);
}

}  // namespace

TEST(MetricsEndToEnd, TheWebServerScrapesTheRecordingRecordersMetricsAndHealth) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("MetricsEndToEnd.TheWebServerScrapesTheRecordingRecordersMetricsAndHealth"))
        return;

    TempDir home;
    TestCamera camera;
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::map<std::string, std::string> env = PrepareRecorderHome(home, camera.rtspPort());
    const std::string nvr = home / ".local/share/ZEB NVR";
    const int webPort = WriteCompanionPorts(nvr).web;

    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    auto logs = [&] { return recorder.StdOut() + recorder.StdErr(); };
    httplib::Client web("127.0.0.1", webPort);
    web.set_read_timeout(20, 0);
    ASSERT_TRUE(WaitUntil([&] { return !SetupCodeOf(nvr).empty(); }, 60000)) << logs();
    const WebLogin login = LogInOverHttp(web, "correct horse", "/api/setup", SetupCodeOf(nvr));
    ASSERT_FALSE(login.cookie.empty());

    // The scrape token made through the web client's route.
    auto made = web.Post("/api/metrics-token", login.Headers(), "", "text/plain");
    ASSERT_TRUE(made && made->status == 200) << (made ? made->body : "no answer");
    const std::string token = made->body.substr(made->body.find("\"token\":\"") + 9, 64);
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

    ASSERT_TRUE(recorder.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(recorder.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs();
}
