#include "webserver/notify_api.h"

#include <httplib.h>

#include "notify/notify_settings.h"
#include "webserver/command_text.h"
#include "webserver/json_answer.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

std::string SettingsJson(const notify::NotifySettings& s) {
    auto flag = [](bool b) { return b ? "true" : "false"; };
    using platform::JsonString;
    return std::string("{\"ok\":true,\"mqttEnabled\":") + flag(s.mqttEnabled) +
           ",\"mqttHost\":" + JsonString(s.mqttHost) +
           ",\"mqttPort\":" + std::to_string(s.mqttPort) +
           ",\"mqttUser\":" + JsonString(s.mqttUser) +
           ",\"mqttPasswordSet\":" + flag(!s.mqttPassword.empty()) +
           ",\"mqttTopic\":" + JsonString(s.mqttTopic) +
           ",\"webhookEnabled\":" + flag(s.webhookEnabled) +
           ",\"webhookUrl\":" + JsonString(s.webhookUrl) +
           ",\"webhookSecretSet\":" + flag(!s.webhookSecret.empty()) +
           ",\"webUrl\":" + JsonString(s.webUrl) + "}";
}

}  // namespace

void HandleNotifyGet(const std::string& settingsPath, httplib::Response& res) {
    SendJson(res, 200, SettingsJson(notify::LoadNotifySettings(settingsPath)));
}

void HandleNotifySet(const std::string& settingsPath, const httplib::Request& req,
                     httplib::Response& res) {
    notify::NotifySettings s = notify::LoadNotifySettings(settingsPath);
    auto text = [&req](const char* name) { return req.get_param_value(name); };
    s.mqttEnabled = text("mqttEnabled") == "1";
    s.mqttHost = text("mqttHost");
    const std::optional<int> port = ParseInt(text("mqttPort"), 1, 65535);
    s.mqttPort = port.value_or(0);
    s.mqttUser = text("mqttUser");
    if (!text("mqttPassword").empty()) s.mqttPassword = text("mqttPassword");
    if (text("mqttPasswordClear") == "1") s.mqttPassword.clear();
    s.mqttTopic = text("mqttTopic").empty() ? notify::kDefaultTopic : text("mqttTopic");
    s.webhookEnabled = text("webhookEnabled") == "1";
    s.webhookUrl = text("webhookUrl");
    if (!text("webhookSecret").empty()) s.webhookSecret = text("webhookSecret");
    if (text("webhookSecretClear") == "1") s.webhookSecret.clear();
    s.webUrl = text("webUrl");
    if (const std::string problem = notify::CheckNotifySettings(s); !problem.empty()) {
        SendError(res, 400, problem);
        return;
    }
    if (!WriteFileAtomic(settingsPath, notify::FormatNotifySettings(s))) {
        SendError(res, 500, "The notification settings could not be stored.");
        return;
    }
    SendJson(res, 200, SettingsJson(s));
}

}  // namespace zeb::web
