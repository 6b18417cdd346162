#include "webserver/metrics_api.h"

#include <httplib.h>

#include <cstdlib>
#include <optional>

#include "platform/small_file.h"
#include "webserver/auth.h"
#include "webserver/json_answer.h"

namespace zeb::web {

namespace {

constexpr std::size_t kMaxMetricsBytes = 4u << 20;
constexpr std::size_t kMaxHealthBytes = 4096;
constexpr std::size_t kTokenBytes = 32;

// The number after "key": in a flat JSON object; nullopt when absent.
std::optional<long long> JsonNumber(const std::string& json, const std::string& key) {
    const std::string field = "\"" + key + "\":";
    const std::size_t at = json.find(field);
    if (at == std::string::npos) return std::nullopt;
    const char* start = json.c_str() + at + field.size();
    char* end = nullptr;
    const long long value = std::strtoll(start, &end, 10);
    if (end == start) return std::nullopt;
    return value;
}

bool JsonTrue(const std::string& json, const std::string& key) {
    return json.find("\"" + key + "\":true") != std::string::npos;
}

void Unhealthy(httplib::Response& res, const std::string& reason) {
    SendJson(res, 503,
             "{\"ok\":false,\"status\":\"fail\",\"reason\":" + platform::JsonString(reason) + "}");
}

}  // namespace

MetricsApi::MetricsApi(std::string runtimeFolder, std::string tokenFile, platform::IClock& clock)
    : runtimeFolder_(std::move(runtimeFolder)), tokenFile_(std::move(tokenFile)), clock_(clock) {}

std::string MetricsApi::StoredToken() const {
    std::string token;
    platform::FileFacts facts;
    // A token file others could read is not trusted.
    if (!platform::ReadSmallFile(tokenFile_, 256, token, &facts) || (facts.mode & 077) != 0)
        return {};
    while (!token.empty() && (token.back() == '\n' || token.back() == '\r')) token.pop_back();
    return token;
}

void MetricsApi::HandleMetrics(const httplib::Request& req, httplib::Response& res, bool session) {
    if (!session) {
        const std::string header = req.get_header_value("Authorization");
        const std::string scheme = "Bearer ";
        if (header.rfind(scheme, 0) != 0) {
            res.set_header("WWW-Authenticate", "Bearer");
            SendError(res, 401, "Please log in or send the scrape token.");
            return;
        }
        std::lock_guard lock(tokenMutex_);
        const std::string token = StoredToken();
        if (token.empty() || !SameSecret(header.substr(scheme.size()), token)) {
            SendError(res, 403, "The scrape token is not valid.");
            return;
        }
    }
    std::string text;
    if (runtimeFolder_.empty() ||
        !platform::ReadSmallFile(runtimeFolder_ + "/metrics.prom", kMaxMetricsBytes, text)) {
        SendError(res, 503, "The recorder has written no metrics.");
        return;
    }
    res.status = 200;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, kMetricsContentType);
}

void MetricsApi::HandleHealth(const httplib::Request&, httplib::Response& res) {
    std::string json;
    if (runtimeFolder_.empty() ||
        !platform::ReadSmallFile(runtimeFolder_ + "/health.json", kMaxHealthBytes, json)) {
        Unhealthy(res, "the recorder is not running");
        return;
    }
    const std::optional<long long> written = JsonNumber(json, "written_ms");
    const std::int64_t age = written ? clock_.UnixMs() - *written : kHealthFreshMs;
    if (!written || age >= kHealthFreshMs || age <= -kHealthFreshMs) {
        Unhealthy(res, "the recorder's health is stale");
        return;
    }
    if (!JsonTrue(json, "store_ok")) {
        Unhealthy(res, "the record store does not write");
        return;
    }
    const long long configured = JsonNumber(json, "cameras_configured").value_or(0);
    const long long connected = JsonNumber(json, "cameras_connected").value_or(0);
    SendJson(res, 200,
             "{\"ok\":true,\"status\":\"ok\",\"cameras_configured\":" + std::to_string(configured) +
                 ",\"cameras_connected\":" + std::to_string(connected) + "}");
}

void MetricsApi::HandleNewToken(const httplib::Request&, httplib::Response& res) {
    const std::string token = RandomHex(kTokenBytes);
    std::lock_guard lock(tokenMutex_);
    if (token.empty() || !platform::ReplaceSmallFile(tokenFile_, token + "\n", 0600)) {
        SendError(res, 500, "No scrape token could be made.");
        return;
    }
    SendJson(res, 200, "{\"ok\":true,\"token\":" + platform::JsonString(token) + "}");
}

}  // namespace zeb::web
