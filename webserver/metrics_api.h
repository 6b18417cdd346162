// The recorder's metrics and health over HTTP, read from the files the recorder writes in the
// runtime folder (nothing is computed here): GET /metrics (Prometheus text) for a session or a
// scrape token, GET /healthz without login, and the route that makes or replaces the token.
// docs/design/metrics.md.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "platform/clock.h"
#include "webserver/httplib_fwd.h"

namespace zeb::web {

inline constexpr const char* kMetricsPath = "/metrics";
inline constexpr const char* kHealthPath = "/healthz";
inline constexpr const char* kMetricsTokenPath = "/api/metrics-token";
inline constexpr const char* kMetricsContentType = "text/plain; version=0.0.4";
// A health file older than this says the recorder no longer gathers.
inline constexpr std::int64_t kHealthFreshMs = 15000;

class MetricsApi {
  public:
    // runtimeFolder: where the recorder writes metrics.prom and health.json ("" answers 503);
    // tokenFile: the scrape token, mode 0600.
    MetricsApi(std::string runtimeFolder, std::string tokenFile, platform::IClock& clock);

    // GET /metrics; session: the request carries a logged-in session. Else it needs
    // "Authorization: Bearer <token>" (401 without, 403 with a wrong one).
    void HandleMetrics(const httplib::Request& req, httplib::Response& res, bool session);
    // GET /healthz: 200 while the health file is fresh and the store writes, else 503 with
    // the reason.
    void HandleHealth(const httplib::Request& req, httplib::Response& res);
    // POST /api/metrics-token, after the change checks: a new token replaces the old one and
    // is answered once.
    void HandleNewToken(const httplib::Request& req, httplib::Response& res);

  private:
    // The stored token; "" when none was made.
    std::string StoredToken() const;

    const std::string runtimeFolder_;
    const std::string tokenFile_;
    platform::IClock& clock_;
    mutable std::mutex tokenMutex_;  // a rotation against a check
};

}  // namespace zeb::web
