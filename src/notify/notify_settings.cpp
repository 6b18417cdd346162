#include "notify/notify_settings.h"

#include <charconv>

#include "platform/small_file.h"
#include "platform/text_rules.h"

namespace zeb::notify {
namespace {

constexpr std::size_t kMaxFileBytes = 16 * 1024;
constexpr std::size_t kMaxValueBytes = 1024;

}  // namespace

bool ValidTopic(const std::string& topic) {
    if (topic.empty() || topic.size() > 128 || topic.front() == '/' || topic.back() == '/')
        return false;
    return platform::IsPrintableText(topic) && topic.find_first_of("#+") == std::string::npos;
}

bool ValidHttpUrl(const std::string& url) {
    if (url.empty()) return true;
    if (url.size() > kMaxValueBytes || !platform::IsPrintableText(url) ||
        url.find(' ') != std::string::npos)
        return false;
    const bool http = url.rfind("http://", 0) == 0 && url.size() > 7;
    const bool https = url.rfind("https://", 0) == 0 && url.size() > 8;
    return http || https;
}

NotifySettings ParseNotifySettings(const std::string& text) {
    NotifySettings s;
    platform::ForEachSetting(
        text, kMaxValueBytes, [&s](const std::string& key, const std::string& value) {
            auto flag = [&value](bool& out) { platform::SettingFlag(value, out); };
            if (key == "mqtt_enabled") {
                flag(s.mqttEnabled);
            } else if (key == "mqtt_host") {
                s.mqttHost = value;
            } else if (key == "mqtt_port") {
                int port = 0;
                const auto [end, ec] =
                    std::from_chars(value.data(), value.data() + value.size(), port);
                if (ec == std::errc() && end == value.data() + value.size() && port > 0 &&
                    port < 65536)
                    s.mqttPort = port;
            } else if (key == "mqtt_user") {
                s.mqttUser = value;
            } else if (key == "mqtt_password") {
                s.mqttPassword = value;
            } else if (key == "mqtt_topic") {
                if (ValidTopic(value)) s.mqttTopic = value;
            } else if (key == "webhook_enabled") {
                flag(s.webhookEnabled);
            } else if (key == "webhook_url") {
                if (ValidHttpUrl(value)) s.webhookUrl = value;
            } else if (key == "webhook_secret") {
                s.webhookSecret = value;
            } else if (key == "web_url") {
                if (ValidHttpUrl(value)) s.webUrl = value;
            }
        });
    return s;
}

std::string FormatNotifySettings(const NotifySettings& s) {
    std::string out;
    auto add = [&out](const char* key, const std::string& value) {
        out += std::string(key) + "=" + value + "\n";
    };
    add("mqtt_enabled", s.mqttEnabled ? "1" : "0");
    add("mqtt_host", s.mqttHost);
    add("mqtt_port", std::to_string(s.mqttPort));
    add("mqtt_user", s.mqttUser);
    add("mqtt_password", s.mqttPassword);
    add("mqtt_topic", s.mqttTopic);
    add("webhook_enabled", s.webhookEnabled ? "1" : "0");
    add("webhook_url", s.webhookUrl);
    add("webhook_secret", s.webhookSecret);
    add("web_url", s.webUrl);
    return out;
}

std::string CheckNotifySettings(const NotifySettings& s) {
    for (const std::string* v : {&s.mqttHost, &s.mqttUser, &s.mqttPassword, &s.webhookSecret})
        if (v->size() > kMaxValueBytes || !platform::IsPrintableText(*v))
            return "A value is too long or holds a control character.";
    if (s.mqttEnabled && s.mqttHost.empty()) return "Give the MQTT broker's host.";
    if (s.mqttPort < 1 || s.mqttPort > 65535) return "Give the MQTT port as 1 to 65535.";
    if (!ValidTopic(s.mqttTopic))
        return "Give the MQTT topic as 1 to 128 characters without '#', '+' or a '/' at either "
               "end.";
    if (!ValidHttpUrl(s.webhookUrl) || (s.webhookEnabled && s.webhookUrl.empty()))
        return "Give the webhook as an http:// or https:// address.";
    if (!ValidHttpUrl(s.webUrl)) return "Give the web address as an http:// or https:// address.";
    return "";
}

NotifySettings LoadNotifySettings(const std::string& path, std::int64_t* mtimeNs) {
    std::string text;
    return platform::ReadSettingsFile(path, kMaxFileBytes, text, mtimeNs)
               ? ParseNotifySettings(text)
               : NotifySettings{};
}

}  // namespace zeb::notify
