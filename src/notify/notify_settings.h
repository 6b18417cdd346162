// The notification settings: MQTT and a webhook, both off by default. Kept in a file of their
// own ("ZEB NVR/notify.conf", mode 0600, key=value lines), since the MQTT password and the
// webhook secret must be usable as given; they never reach a log or the web API.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::notify {

inline constexpr const char* kNotifyFileName = "notify.conf";
inline constexpr int kDefaultMqttPort = 1883;
inline constexpr const char* kDefaultTopic = "zeb-nvr";

struct NotifySettings {
    bool mqttEnabled = false;
    std::string mqttHost;
    int mqttPort = kDefaultMqttPort;
    std::string mqttUser;
    std::string mqttPassword;
    // The topic tree's root: <topic>/availability, <topic>/camera/<n>/motion, .../event.
    std::string mqttTopic = kDefaultTopic;
    bool webhookEnabled = false;
    std::string webhookUrl;  // http:// or https://
    std::string webhookSecret;
    // The web server's address as a home-automation system reaches it, for snapshot URLs.
    std::string webUrl;

    bool operator==(const NotifySettings&) const = default;
};

// The text of the file; unknown keys and bad values are left out (their defaults stay).
NotifySettings ParseNotifySettings(const std::string& text);
std::string FormatNotifySettings(const NotifySettings& settings);
// A topic root MQTT takes: 1..128 bytes, no wildcard, no NUL, no leading or trailing '/'.
bool ValidTopic(const std::string& topic);
// An http:// or https:// URL without control characters or spaces (empty is valid: none).
bool ValidHttpUrl(const std::string& url);
// Problems of settings that are to be saved, as one sentence; empty when they are fine.
std::string CheckNotifySettings(const NotifySettings& settings);

// Reads the file (the web server writes it, mode 0600); defaults when it is missing or
// unreadable. mtimeNs: the file's modification time (0 when missing).
NotifySettings LoadNotifySettings(const std::string& path, std::int64_t* mtimeNs = nullptr);

}  // namespace zeb::notify
