// The HTTP side of SandpiperWebServer: login, the browser client and the files
// below Web/, and the commands that it forwards to the recorder's window.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "media/live_feed.h"
#include "notify/notify_settings.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/text_rules.h"
#include "platform/window_endpoint.h"
#include "webserver/accounts.h"
#include "webserver/auth.h"
#include "webserver/command_text.h"
#include "webserver/stream_users.h"

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace zeb::web {

class ConnectionGate;
class GatedHttpServer;
class LiveHub;
class LogApi;
class StorageApi;
class MetricsApi;
class Recordings;
class EventsApi;
class OnvifApi;
class CameraOptionsApi;
class DeviceTester;
class UsersApi;

// Who may use a route. Public routes check what they need themselves (login, setup, the
// scrape token); Viewer routes take any account's session; Admin routes refuse a viewer's
// session with 403. A request no route names is an Admin one.
enum class Need { Public, Viewer, Admin };

struct RouteRule {
    std::string method;   // "GET" or "POST"
    std::string pattern;  // as registered: matched whole against the path
    Need need = Need::Admin;
};

// Live streams open at once (pages of the Live view); 503 beyond. Each holds a worker of
// its own, on top of the workers for every other request.
inline constexpr int kMaxLiveStreams = 8;

struct WebServerOptions {
    std::string nvrFolder;  // "<application data>/ZEB NVR"
    // The recorder's runtime folder, where it writes its metrics and health; "" answers 503.
    std::string runtimeFolder;
    std::string listenAddress = "127.0.0.1";
    int port = 0;  // 0: any free port (tests)
    std::string recorderWindow = "ZEB NVR";
    int passwordIterations = 310000;  // PBKDF2-HMAC-SHA256
    // HTTPS when both files are given and exist.
    std::string certFile, keyFile;
    // Names besides loopback and the listen address that the Host header may carry
    // (the machine's host name); the DDNS name of system.xml is allowed as well.
    std::vector<std::string> hostNames;
    // Where logs go; empty writes nothing.
    std::function<void(const std::string&)> log;
    // The ONVIF routes may ask cameras on loopback (tests only).
    bool onvifAllowLoopback = false;
};

class WebServer {
  public:
    // liveFeed: the recorder's frames for the Live view; drives: where the recordings are
    // (the recorder's drive table); null answers their routes 503.
    WebServer(WebServerOptions options, platform::IWindowDirectory& recorder,
              platform::IClock& clock, media::ILiveFeed* liveFeed = nullptr,
              platform::IDriveTable* drives = nullptr);
    ~WebServer();
    WebServer(const WebServer&) = delete;
    WebServer& operator=(const WebServer&) = delete;

    // Binds the port: the bound port, or -1 when it cannot be bound.
    int Bind();
    // Serves until Stop (blocking); false when serving failed.
    bool Run();
    // Safe from any thread, also before Run.
    void Stop();
    bool IsHttps() const { return https_; }
    // The session cookie's name: "__Host-zeb_session" under HTTPS, else "zeb_session".
    const char* CookieName() const;

    std::string WebFolder() const { return options_.nvrFolder + "/Web"; }
    std::string XmlFolder() const { return options_.nvrFolder + "/Web/xml"; }
    std::string StateFolder() const { return options_.nvrFolder + "/WebServer"; }
    std::string RestoreFolder() const { return StateFolder() + "/restore"; }
    std::string SetupCodeFile() const { return StateFolder() + "/setup-code"; }
    std::string AuditFile() const { return StateFolder() + "/audit.log"; }
    std::string StreamUsersFile() const { return options_.nvrFolder + "/StreamRelay/users"; }
    // The recorder's notification settings (notify.conf beside its other settings).
    std::string NotifyFile() const { return options_.nvrFolder + "/" + notify::kNotifyFileName; }
    std::string MetricsTokenFile() const { return StateFolder() + "/metrics-token"; }
    std::string AccountsFile() const { return StateFolder() + "/accounts"; }
    // The one-time code that first-use setup needs; empty once a password is set.
    std::string SetupCode() const;
    // Every route in the order registered (and matched), with who may use it; after Bind.
    const std::vector<RouteRule>& RouteTable() const { return routes_; }

  private:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;
    void Routes();
    // Registers a route and its need: the one place that says who may use it.
    void Route(const char* method, const std::string& pattern, Need need, Handler handler);
    // The need of the first route that matches a request (Admin when none does).
    Need NeedOf(const httplib::Request& req) const;
    // Refuses a viewer's session on an Admin route (403, audited); true when it may go on.
    bool RoleAllowed(const httplib::Request& req, httplib::Response& res);
    void Log(const std::string& line) const;

    // Request checks; each writes the refusal into res and returns false.
    std::optional<Session> RequireSession(const httplib::Request& req, httplib::Response& res);
    bool CheckOrigin(const httplib::Request& req, httplib::Response& res) const;
    std::optional<Session> RequireChange(const httplib::Request& req, httplib::Response& res);
    bool HostAllowed(const std::string& host) const;
    // One secret check under the login limits; Throttled has written a 429.
    enum class Checked { Passed, Failed, Throttled };
    Checked LimitedCheck(const httplib::Request& req, httplib::Response& res,
                         const std::string& account, const std::function<bool()>& check);
    void CreateSetupCode();

    void ServeFile(const httplib::Request& req, httplib::Response& res);
    void ServeFavicon(const httplib::Request& req, httplib::Response& res);
    void HandleSession(const httplib::Request& req, httplib::Response& res);
    void HandleSetup(const httplib::Request& req, httplib::Response& res);
    void HandleLogin(const httplib::Request& req, httplib::Response& res);
    void HandleLogout(const httplib::Request& req, httplib::Response& res);
    void HandlePassword(const httplib::Request& req, httplib::Response& res);
    void HandleDevice(const httplib::Request& req, httplib::Response& res);
    void HandleDeviceTest(const httplib::Request& req, httplib::Response& res);
    void HandleStorage(const httplib::Request& req, httplib::Response& res);
    void HandleSchedule(const httplib::Request& req, httplib::Response& res);
    void HandleSystem(const httplib::Request& req, httplib::Response& res);
    void HandleSearch(const httplib::Request& req, httplib::Response& res);
    void HandleStatus(const httplib::Request& req, httplib::Response& res);
    void HandleBackup(const httplib::Request& req, httplib::Response& res);
    void HandleRestore(const httplib::Request& req, httplib::Response& res);
    void HandleLiveChannels(const httplib::Request& req, httplib::Response& res);
    void HandleLiveStream(const httplib::Request& req, httplib::Response& res);
    void HandleSnapshot(const httplib::Request& req, httplib::Response& res);
    void HandleStreamUsers(const httplib::Request& req, httplib::Response& res);
    void HandleStreamUserSet(const httplib::Request& req, httplib::Response& res);
    void HandleStreamUserRemove(const httplib::Request& req, httplib::Response& res);
    void HandleOnvifProfiles(const httplib::Request& req, httplib::Response& res);
    void HandleOnvifCamera(const httplib::Request& req, httplib::Response& res);
    // The live routes' common checks: a session and a feed (503 without).
    bool RequireLive(const httplib::Request& req, httplib::Response& res);

    // Sends one command and writes the answer as JSON.
    void Forward(Command command, const CommandText& text, httplib::Response& res);
    void StartSession(httplib::Response& res, const std::string& user, Role role);

    WebServerOptions options_;
    platform::IWindowDirectory& recorder_;
    AccountStore accounts_;
    SessionTable sessions_;
    LoginLimiter limiter_;
    AuditLog audit_;
    mutable std::mutex setupMutex_;
    std::string setupCode_;
    std::mutex commandMutex_;  // one command at a time, as the recorder takes them
    platform::IClock& clock_;
    StreamUsers streamUsers_;
    // Before http_: a streamed answer's viewer ends while the pool stops, before the hub goes.
    std::unique_ptr<LiveHub> live_;
    std::unique_ptr<Recordings> recordings_;
    std::unique_ptr<EventsApi> events_;
    std::unique_ptr<MetricsApi> metrics_;
    struct SnapshotCache;
    std::unique_ptr<SnapshotCache> snapshots_;
    std::unique_ptr<OnvifApi> onvif_;
    std::unique_ptr<DeviceTester> deviceTests_;
    std::unique_ptr<LogApi> log_;
    std::unique_ptr<StorageApi> storage_;
    std::unique_ptr<UsersApi> users_;
    std::vector<RouteRule> routes_;
    std::vector<std::regex> routeMatchers_;  // one per route
    std::unique_ptr<CameraOptionsApi> cameraOptions_;
    std::unique_ptr<httplib::Server> http_;
    std::unique_ptr<ConnectionGate> gate_;  // plain HTTP: connections pass the gate first
    GatedHttpServer* gated_ = nullptr;      // http_ when it is the gate's
    bool https_ = false;
    std::atomic<bool> stopRequested_{false};
};

// The value of one cookie in a Cookie header ("" when absent).
std::string CookieValue(const std::string& header, const std::string& name);
using platform::IsLoopbackAddress;
// JSON string literal of a text (quotes included).
std::string JsonString(const std::string& text);

}  // namespace zeb::web
