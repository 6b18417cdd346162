// The notification settings routes: the change checks, secrets kept but never returned, the
// file the recorder reads (mode 0600), and the answers to bad settings.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/stat.h>

#include <filesystem>

#include "notify/notify_settings.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"
#include "webserver/store_server.h"

namespace zeb::test {
namespace {

TEST(NotifyApi, SettingsAreSavedForTheRecorderAndTheirSecretsNeverComeBack) {
    SettingsServer web;
    httplib::Client& client = web.client;
    const WebLogin& login = web.login;
    const std::string file = web.Folder() + "/notify.conf";
    const std::string body = web.Get("/api/notify");
    // Off by default.
    EXPECT_NE(body.find("\"mqttEnabled\":false"), std::string::npos) << body;
    EXPECT_NE(body.find("\"webhookEnabled\":false"), std::string::npos) << body;

    httplib::Params params{{"mqttEnabled", "1"},          {"mqttHost", "broker.lan"},
                           {"mqttPort", "1884"},          {"mqttUser", "nvr"},
                           {"mqttPassword", "mqtt-pw"},   {"mqttTopic", "home/nvr"},
                           {"webhookEnabled", "1"},       {"webhookUrl", "https://hook.lan/x"},
                           {"webhookSecret", "hook-key"}, {"webUrl", "http://nvr.lan:8080"}};
    auto res = client.Post("/api/notify", login.Headers(false), params);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);  // no CSRF token
    res = client.Post("/api/notify", login.Headers(), params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->body.find("mqtt-pw"), std::string::npos);
    EXPECT_EQ(res->body.find("hook-key"), std::string::npos);
    EXPECT_NE(res->body.find("\"mqttPasswordSet\":true"), std::string::npos) << res->body;
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    notify::NotifySettings saved = notify::LoadNotifySettings(file);
    EXPECT_TRUE(saved.mqttEnabled);
    EXPECT_EQ(saved.mqttPort, 1884);
    EXPECT_EQ(saved.mqttPassword, "mqtt-pw");
    EXPECT_EQ(saved.webhookSecret, "hook-key");

    // An empty password keeps the stored one; a clear removes it.
    params = {{"mqttHost", "broker.lan"}, {"mqttPort", "1884"}, {"webhookSecretClear", "1"}};
    res = client.Post("/api/notify", login.Headers(), params);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    saved = notify::LoadNotifySettings(file);
    EXPECT_FALSE(saved.mqttEnabled);
    EXPECT_EQ(saved.mqttPassword, "mqtt-pw");
    EXPECT_EQ(saved.webhookSecret, "");
    res = client.Get("/api/notify", login.Headers(false));
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("mqtt-pw"), std::string::npos);

    const httplib::Params bad[] = {
        {{"mqttEnabled", "1"}, {"mqttPort", "1883"}},  // no host
        {{"mqttPort", "0"}},                           // port
        {{"mqttPort", "1883"}, {"mqttTopic", "a/#"}},  // wildcard
        {{"mqttPort", "1883"}, {"webhookEnabled", "1"}, {"webhookUrl", "ftp://x"}},
    };
    for (const auto& p : bad) {
        res = client.Post("/api/notify", login.Headers(), p);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 400) << res->body;
    }
    EXPECT_EQ(notify::LoadNotifySettings(file).mqttPassword, "mqtt-pw");  // unchanged
}

}  // namespace
}  // namespace zeb::test
