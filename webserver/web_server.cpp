#include "webserver/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "contracts/hostreg_client.h"
#include "onvif/client.h"
#include "platform/text_rules.h"
#include "webserver/archive_api.h"
#include "webserver/camera_options_api.h"
#include "webserver/connection_gate.h"
#include "webserver/device_test.h"
#include "webserver/events_api.h"
#include "webserver/fleet_api.h"
#include "webserver/http_gate.h"
#include "webserver/json_answer.h"
#include "webserver/live_hub.h"
#include "webserver/live_records.h"
#include "webserver/log_api.h"
#include "webserver/metrics_api.h"
#include "webserver/notify_api.h"
#include "webserver/onvif_api.h"
#include "webserver/recordings.h"
#include "webserver/snapshot.h"
#include "webserver/storage_api.h"
#include "webserver/users_api.h"
#include "webserver/web_files.h"
#include "webserver/xml_files.h"

namespace zeb::web {
namespace {

constexpr const char* kPlainCookie = "zeb_session";
// Under HTTPS the cookie is bound to this host and to TLS (RFC 6265bis __Host- prefix).
constexpr const char* kHttpsCookie = "__Host-zeb_session";
// TLS 1.2 suites with forward secrecy and authenticated encryption; TLS 1.3 has only such.
constexpr const char* kTls12Ciphers =
    "ECDHE-ECDSA-AES128-GCM-SHA256:ECDHE-RSA-AES128-GCM-SHA256:ECDHE-ECDSA-AES256-GCM-SHA384:"
    "ECDHE-RSA-AES256-GCM-SHA384:ECDHE-ECDSA-CHACHA20-POLY1305:ECDHE-RSA-CHACHA20-POLY1305";
constexpr const char* kLoginPage = "/client/login.html";
constexpr std::size_t kMaxBody = 2u << 20;  // the largest request: a backup upload
constexpr std::size_t kMaxServedFile = 16u << 20;
constexpr int kIoTimeoutMs = 10000;  // one read or write of a connection
constexpr const char* kLiveStreamPath = "/api/live/stream";
constexpr const char* kPlayPath = "/api/recordings/play";
constexpr const char* kExportPath = "/api/recordings/export";
constexpr int kLiveWaitMs = 1000;              // a live stream looks at its session this often
constexpr int kSnapshotWaitMs = 2000;          // for a channel's first key frame
constexpr std::int64_t kSnapshotAgeMs = 1000;  // a snapshot shows at most this old a picture

// The client's files that load before a login.
bool IsPublicFile(const std::string& path) {
    return path == kLoginPage || path == "/client/login.js" || path == "/client/style.css" ||
           path == "/client/favicon.svg";
}

bool EndsWith(const std::string& s, const std::string& tail) {
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

// The host part of a Host header names this machine by address or as localhost,
// so a page of another site that resolves its own name to us is not served the setup.
bool IsLocalHostHeader(const std::string& host) {
    std::string name = host;
    if (!name.empty() && name[0] == '[') {
        std::size_t close = name.find(']');
        return close != std::string::npos;  // an IPv6 literal
    }
    name = name.substr(0, name.find(':'));
    if (name == "localhost") return true;
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= '0' && c <= '9') || c == '.')) return false;
    return true;
}

// The name of a Host header without its port, lower case, no trailing dot.
std::string HostName(const std::string& host) {
    std::string name;
    if (!host.empty() && host[0] == '[') {
        std::size_t close = host.find(']');
        if (close == std::string::npos) return {};
        name = host.substr(1, close - 1);
    } else {
        name = host.substr(0, host.find(':'));
    }
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (!name.empty() && name.back() == '.') name.pop_back();
    return name;
}

bool IsAddressLiteral(const std::string& name) {
    unsigned char buf[16];
    return inet_pton(AF_INET, name.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, name.c_str(), buf) == 1;
}

bool IsWildcardAddress(const std::string& address) {
    return address.empty() || address == "0.0.0.0" || address == "::";
}

// The audit log's name of a configuration change or restore request, else nullptr.
const char* AuditedChange(const httplib::Request& req) {
    static const std::pair<const char*, const char*> kChanges[] = {
        {"/api/device", "camera change"},
        {"/api/camera-options", "camera options change"},
        {"/api/storage", "drive change"},
        {"/api/schedule", "schedule change"},
        {"/api/system", "system change"},
        {"/api/restore", "restore"},
        {"/api/stream-users", "stream user change"},
        {"/api/stream-users/remove", "stream user removal"},
        {"/api/metrics-token", "metrics token change"},
    };
    if (req.method != "POST") return nullptr;
    for (const auto& [path, name] : kChanges)
        if (req.path == path) return name;
    return nullptr;
}

std::string Seconds(std::int64_t ms) {
    return std::to_string((ms + 999) / 1000);
}

// "1,2,5" as 0-based channels; nullopt for anything but 1..32 separated by commas.
std::optional<std::vector<int>> ParseChannels(const std::string& text) {
    std::vector<int> channels;
    for (const std::string& part : Split(text, ',')) {
        std::optional<int> n = ParseInt(part, 1, 32);
        if (!n) return std::nullopt;
        channels.push_back(*n - 1);
    }
    if (channels.empty()) return std::nullopt;
    return channels;
}

// The codecs a page says it plays as fMP4 ("avc1,hvc1,mp4v"); all when it does not say.
unsigned ParsePlays(const httplib::Request& req) {
    if (!req.has_param("mse")) return kPlaysAll;
    unsigned plays = 0;
    for (const std::string& name : Split(req.get_param_value("mse"), ',')) {
        if (name == "avc1") plays |= kPlaysH264;
        if (name == "hvc1") plays |= kPlaysH265;
        if (name == "mp4v") plays |= kPlaysMpeg4;
    }
    return plays;
}

// Reads form fields, keeping the first error.
class Form {
  public:
    explicit Form(const httplib::Request& req) : req_(req) {}
    std::string Text(const char* key) const { return req_.get_param_value(key); }
    bool Has(const char* key) const { return req_.has_param(key); }
    int Int(const char* key, const char* label, int min, int max) {
        std::optional<int> v = ParseInt(Text(key), min, max);
        if (!v && error_.empty())
            error_ = std::string(label) + " must be a number from " + std::to_string(min) + " to " +
                     std::to_string(max) + ".";
        return v.value_or(min);
    }
    // Answers 400 with the first error, if there was one.
    bool Refused(httplib::Response& res) const {
        if (!error_.empty()) SendError(res, 400, error_);
        return !error_.empty();
    }

  private:
    const httplib::Request& req_;
    std::string error_;
};

// The camera of channel chNo in device.xml (the entry the recorder changes), if there is one.
std::optional<Entry> StoredCamera(const std::string& xmlFolder, int chNo) {
    for (const Entry& e :
         ReadEntries(xmlFolder + "/device.xml", "device").value_or(std::vector<Entry>{})) {
        auto ch = e.find("ChNo");
        if (ch != e.end() && ParseInt(ch->second, -1000000, 1000000) == chNo) return e;
    }
    return std::nullopt;
}

std::string EntryText(const Entry& e, const char* name) {
    auto it = e.find(name);
    return it == e.end() ? std::string() : it->second;
}

}  // namespace

std::string CookieValue(const std::string& header, const std::string& name) {
    for (std::string part : Split(header, ';')) {
        std::size_t first = part.find_first_not_of(' ');
        if (first != std::string::npos) part = part.substr(first);
        if (part.size() > name.size() && part.compare(0, name.size(), name) == 0 &&
            part[name.size()] == '=')
            return part.substr(name.size() + 1);
    }
    return {};
}

std::string JsonString(const std::string& text) {
    return platform::JsonString(text);
}

// Snapshots made in the last second, per channel and width.
struct WebServer::SnapshotCache {
    struct Entry {
        std::int64_t madeMs = 0;
        std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
    };
    std::mutex mutex;
    std::map<std::pair<int, int>, Entry> entries;
};

WebServer::WebServer(WebServerOptions options, platform::IWindowDirectory& recorder,
                     platform::IClock& clock, media::ILiveFeed* liveFeed,
                     platform::IDriveTable* drives)
    : options_(std::move(options)),
      recorder_(recorder),
      accounts_(options_.nvrFolder + "/WebServer/accounts",
                options_.nvrFolder + "/WebServer/admin.pw", options_.passwordIterations),
      sessions_(clock),
      limiter_(clock),
      audit_(options_.nvrFolder + "/WebServer/audit.log", clock),
      clock_(clock),
      streamUsers_(options_.nvrFolder + "/StreamRelay/users"),
      recordings_(std::make_unique<Recordings>(
          drives, XmlFolder(), clock,
          std::make_unique<ArchiveReader>(options_.nvrFolder, StateFolder() + "/archive-cache"))),
      events_(std::make_unique<EventsApi>(*recordings_, clock)),
      metrics_(std::make_unique<MetricsApi>(options_.runtimeFolder, MetricsTokenFile(), clock)),
      snapshots_(std::make_unique<SnapshotCache>()),
      onvif_(std::make_unique<OnvifApi>(onvif::MakeOnvifClient(), XmlFolder(),
                                        onvif::AddressPolicy{options_.onvifAllowLoopback, {}})),
      deviceTests_(std::make_unique<DeviceTester>([this](const std::string& l) { Log(l); })),
      log_(std::make_unique<LogApi>(options_.nvrFolder + "/Log")),
      storage_(std::make_unique<StorageApi>(drives, XmlFolder())),
      users_(std::make_unique<UsersApi>(accounts_, sessions_, audit_)),
      cameraOptions_(std::make_unique<CameraOptionsApi>(XmlFolder())) {
    LiveHubLimits limits;
    limits.maxViewers = kMaxLiveStreams;
    if (liveFeed) live_ = std::make_unique<LiveHub>(*liveFeed, clock_, limits);
}

WebServer::~WebServer() {
    Stop();
}

void WebServer::Log(const std::string& line) const {
    if (options_.log) options_.log(line);
}

const char* WebServer::CookieName() const {
    return https_ ? kHttpsCookie : kPlainCookie;
}

int WebServer::Bind() {
    std::error_code ec;
    std::filesystem::create_directories(StateFolder(), ec);
    chmod(StateFolder().c_str(), 0700);
    std::filesystem::create_directories(XmlFolder(), ec);
    CreateSetupCode();
    struct stat st {};
    bool haveCert = !options_.certFile.empty() && !options_.keyFile.empty() &&
                    stat(options_.certFile.c_str(), &st) == 0 &&
                    stat(options_.keyFile.c_str(), &st) == 0;
    if (haveCert) {
        auto ssl = std::make_unique<httplib::SSLServer>(options_.certFile.c_str(),
                                                        options_.keyFile.c_str());
        if (!ssl->is_valid()) {
            Log("The certificate or key could not be loaded.");
            return -1;
        }
        if ((st.st_mode & 0077) != 0) {
            Log("The key file " + options_.keyFile +
                " can be read by other users: HTTPS is not started (chmod 600 it).");
            return -1;
        }
        SSL_CTX* ctx = ssl->ssl_context();
        if (SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION) != 1 ||
            SSL_CTX_set_cipher_list(ctx, kTls12Ciphers) != 1) {
            Log("TLS could not be set up.");
            return -1;
        }
        ssl->new_task_queue = [] {
            return new httplib::ThreadPool(GateLimits{}.workers + kMaxLiveStreams +
                                           kMaxRecordingStreams);
        };
        http_ = std::move(ssl);
        https_ = true;
    } else {
        auto plain = std::make_unique<GatedHttpServer>(clock_, kIoTimeoutMs);
        GatedHttpServer* serve = plain.get();
        for (const char* path : {kLiveStreamPath, kPlayPath, kExportPath})
            plain->AddOpenEndedPath(path);
        plain->SetServing(true);
        GateLimits limits;
        limits.workers += kMaxLiveStreams + kMaxRecordingStreams;
        gate_ = std::make_unique<ConnectionGate>(
            limits, clock_, [serve](GateConnection& c) { return serve->Serve(c); });
        gated_ = serve;
        http_ = std::move(plain);
    }
    if (live_) live_->StartSweeping();
    http_->set_payload_max_length(kMaxBody);
    http_->set_read_timeout(kIoTimeoutMs / 1000, 0);
    http_->set_write_timeout(kIoTimeoutMs / 1000, 0);
    http_->set_keep_alive_max_count(100);
    http_->set_socket_options(SetExclusiveListenOptions);
    Routes();
    if (gate_) return gate_->Bind(options_.listenAddress, options_.port);
    if (options_.port == 0) return http_->bind_to_any_port(options_.listenAddress);
    return http_->bind_to_port(options_.listenAddress, options_.port) ? options_.port : -1;
}

bool WebServer::Run() {
    if (!http_ || stopRequested_) return !stopRequested_ ? false : true;
    return gate_ ? gate_->Run() : http_->listen_after_bind();
}

void WebServer::Stop() {
    stopRequested_ = true;
    if (live_) live_->Close();
    if (gated_) gated_->SetServing(false);
    if (gate_) gate_->Stop();
    if (http_) http_->stop();
}

void WebServer::Routes() {
    using httplib::Request;
    using httplib::Response;
    auto bind = [this](void (WebServer::*fn)(const Request&, Response&)) {
        return [this, fn](const Request& req, Response& res) { (this->*fn)(req, res); };
    };
    http_->set_post_routing_handler([this](const Request& req, Response& res) {
        if (const char* change = AuditedChange(req); change)
            audit_.Write(req.remote_addr,
                         std::string(change) + " answered " + std::to_string(res.status));
        res.set_header("X-Content-Type-Options", "nosniff");
        res.set_header("X-Frame-Options", "DENY");
        res.set_header("Referrer-Policy", "no-referrer");
        if (https_) res.set_header("Strict-Transport-Security", "max-age=31536000");
        res.set_header("Content-Security-Policy",
                       "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; "
                       "frame-ancestors 'none'; form-action 'self'");
    });
    http_->set_pre_routing_handler([this](const Request& req, Response& res) {
        if (!HostAllowed(req.get_header_value("Host"))) {
            SendError(res, 421, "This server does not answer to that host name.");
            // Refused before its body was read: the connection cannot take another request.
            res.set_header("Connection", "close");
            return httplib::Server::HandlerResponse::Handled;
        }
        return RoleAllowed(req, res) ? httplib::Server::HandlerResponse::Unhandled
                                     : httplib::Server::HandlerResponse::Handled;
    });
    http_->set_exception_handler([](const Request&, Response& res, std::exception_ptr) {
        SendError(res, 500, "Internal error.");
    });
    constexpr Need kPublic = Need::Public, kViewer = Need::Viewer, kAdmin = Need::Admin;
    Route("GET", "/api/session", kPublic, bind(&WebServer::HandleSession));
    Route("GET", "/api/status", kViewer, bind(&WebServer::HandleStatus));
    Route("GET", "/api/backup", kAdmin, bind(&WebServer::HandleBackup));
    Route("GET", "/api/live/channels", kViewer, bind(&WebServer::HandleLiveChannels));
    Route("GET", kLiveStreamPath, kViewer, bind(&WebServer::HandleLiveStream));
    Route("GET", R"(/api/live/(\d+)\.jpg)", kViewer, bind(&WebServer::HandleSnapshot));
    Route("GET", "/api/recordings/day", kViewer, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) recordings_->HandleDay(req, res);
    });
    for (const char* path : {kPlayPath, kExportPath}) {
        Route("GET", path, kViewer, [this, path](const Request& req, Response& res) {
            if (!RequireSession(req, res)) return;
            // A logout or an expired session ends the answer.
            const std::string token = CookieValue(req.get_header_value("Cookie"), CookieName());
            auto alive = [this, token] { return !stopRequested_ && sessions_.Find(token); };
            if (path == kPlayPath)
                recordings_->HandlePlay(req, res, alive);
            else
                recordings_->HandleExport(req, res, alive);
        });
    }
    Route("GET", "/api/events", kViewer, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) events_->HandleList(req, res);
    });
    Route("GET", "/api/events/snapshot", kViewer, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) events_->HandleSnapshot(req, res);
    });
    Route("GET", "/api/notify", kAdmin, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) HandleNotifyGet(NotifyFile(), res);
    });
    Route("POST", "/api/notify", kAdmin, [this](const Request& req, Response& res) {
        if (RequireChange(req, res)) HandleNotifySet(NotifyFile(), req, res);
    });
    Route("GET", "/api/archive", kAdmin, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) HandleArchiveGet(options_.nvrFolder, res);
    });
    Route("POST", "/api/archive", kAdmin, [this](const Request& req, Response& res) {
        if (RequireChange(req, res)) HandleArchiveSet(options_.nvrFolder, req, res);
    });
    Route("POST", "/api/archive/test", kAdmin, [this](const Request& req, Response& res) {
        if (RequireChange(req, res)) HandleArchiveTest(options_.nvrFolder, req, res);
    });
    Route("GET", "/api/fleet", kViewer, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) HandleFleet(options_.nvrFolder, res);
    });
    Route("GET", "/api/log", kAdmin, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) log_->Handle(req, res);
    });
    Route("GET", "/api/camera-options", kAdmin, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) cameraOptions_->HandleGet(res);
    });
    Route("POST", "/api/camera-options", kAdmin, [this](const Request& req, Response& res) {
        if (RequireChange(req, res)) cameraOptions_->HandleSet(req, res);
    });
    Route("GET", "/api/storage/drives", kViewer, [this](const Request& req, Response& res) {
        if (RequireSession(req, res)) storage_->Handle(req, res);
    });
    Route("GET", "/favicon.ico", kPublic, bind(&WebServer::ServeFavicon));
    Route("GET", kMetricsPath, kPublic, [this](const Request& req, Response& res) {
        const bool session =
            sessions_.Find(CookieValue(req.get_header_value("Cookie"), CookieName())).has_value();
        metrics_->HandleMetrics(req, res, session);
    });
    Route("GET", kHealthPath, kPublic,
          [this](const Request& req, Response& res) { metrics_->HandleHealth(req, res); });
    Route("POST", kMetricsTokenPath, kAdmin, [this](const Request& req, Response& res) {
        if (RequireChange(req, res)) metrics_->HandleNewToken(req, res);
    });
    Route("GET", "/api/stream-users", kAdmin, bind(&WebServer::HandleStreamUsers));
    Route("POST", "/api/stream-users", kAdmin, bind(&WebServer::HandleStreamUserSet));
    Route("POST", "/api/stream-users/remove", kAdmin, bind(&WebServer::HandleStreamUserRemove));
    Route("GET", "/api/users", kAdmin, [this](const Request& req, Response& res) {
        if (auto s = RequireSession(req, res)) users_->HandleList(*s, res);
    });
    using UsersChange = void (UsersApi::*)(const Session&, const Request&, Response&);
    for (const auto& users :
         {std::pair<const char*, UsersChange>{"/api/users/add", &UsersApi::HandleAdd},
          {"/api/users/role", &UsersApi::HandleRole},
          {"/api/users/password", &UsersApi::HandleReset},
          {"/api/users/remove", &UsersApi::HandleRemove}}) {
        const UsersChange change = users.second;
        Route("POST", users.first, kAdmin, [this, change](const Request& req, Response& res) {
            if (auto s = RequireChange(req, res)) (users_.get()->*change)(*s, req, res);
        });
    }
    Route("POST", "/api/setup", kPublic, bind(&WebServer::HandleSetup));
    Route("POST", "/api/login", kPublic, bind(&WebServer::HandleLogin));
    // A viewer ends its own session and changes its own password.
    Route("POST", "/api/logout", kViewer, bind(&WebServer::HandleLogout));
    Route("POST", "/api/password", kViewer, bind(&WebServer::HandlePassword));
    Route("POST", "/api/device", kAdmin, bind(&WebServer::HandleDevice));
    Route("POST", "/api/device/test", kAdmin, bind(&WebServer::HandleDeviceTest));
    Route("POST", "/api/storage", kAdmin, bind(&WebServer::HandleStorage));
    Route("POST", "/api/schedule", kAdmin, bind(&WebServer::HandleSchedule));
    Route("POST", "/api/system", kAdmin, bind(&WebServer::HandleSystem));
    Route("POST", "/api/search", kAdmin, bind(&WebServer::HandleSearch));
    Route("POST", "/api/onvif/profiles", kAdmin, bind(&WebServer::HandleOnvifProfiles));
    Route("POST", "/api/onvif/camera", kAdmin, bind(&WebServer::HandleOnvifCamera));
    Route("POST", "/api/restore", kAdmin, bind(&WebServer::HandleRestore));
    Route("GET", "/api/.*", kAdmin,
          [](const Request&, Response& res) { SendError(res, 404, "No such request."); });
    Route("POST", ".*", kAdmin,
          [](const Request&, Response& res) { SendError(res, 404, "No such request."); });
    // Files: the configuration a viewer's pages read (its credentials emptied for a viewer),
    // no other configuration file, and the client.
    Route("GET", R"(/xml/(device|system|status)\.xml)", kViewer, bind(&WebServer::ServeFile));
    Route("GET", "/xml/.*", kAdmin, bind(&WebServer::ServeFile));
    Route("GET", ".*", kViewer, bind(&WebServer::ServeFile));
}

void WebServer::Route(const char* method, const std::string& pattern, Need need, Handler handler) {
    routes_.push_back({method, pattern, need});
    routeMatchers_.emplace_back(pattern);
    if (routes_.back().method == "GET")
        http_->Get(pattern, std::move(handler));
    else
        http_->Post(pattern, std::move(handler));
}

Need WebServer::NeedOf(const httplib::Request& req) const {
    // HEAD is answered by the GET routes.
    const std::string method = req.method == "HEAD" ? "GET" : req.method;
    for (std::size_t i = 0; i < routes_.size(); ++i)
        if (routes_[i].method == method && std::regex_match(req.path, routeMatchers_[i]))
            return routes_[i].need;
    return Need::Admin;
}

bool WebServer::RoleAllowed(const httplib::Request& req, httplib::Response& res) {
    if (NeedOf(req) != Need::Admin) return true;
    std::optional<Session> s =
        sessions_.Find(CookieValue(req.get_header_value("Cookie"), CookieName()));
    // Without a session the route answers 401 (or the login page) itself.
    if (!s || s->role == Role::Admin) return true;
    audit_.Write(req.remote_addr, "refused for viewer " + s->user + ": " + req.method + " " +
                                      req.path.substr(0, 200));
    SendError(res, 403,
              "This is a viewer account: it may watch live and recorded video, but not change "
              "settings or read them. Log in as an administrator for this.");
    // Refused before its body was read: the connection cannot take another request.
    res.set_header("Connection", "close");
    return false;
}

std::string WebServer::SetupCode() const {
    std::lock_guard<std::mutex> lock(setupMutex_);
    return setupCode_;
}

void WebServer::CreateSetupCode() {
    std::lock_guard<std::mutex> lock(setupMutex_);
    setupCode_.clear();
    std::remove(SetupCodeFile().c_str());
    if (!accounts_.Empty()) return;
    setupCode_ = RandomHex(6);
    if (setupCode_.empty() || !WriteFileAtomic(SetupCodeFile(), setupCode_ + "\n")) {
        Log("The first-use setup code could not be made.");
        return;
    }
    Log("First-use setup code: " + setupCode_ + " (also in " + SetupCodeFile() + ").");
}

// Loopback, the listen address, the configured names and the DDNS name. With a
// wildcard listen address any address literal passes: rebinding needs a name.
bool WebServer::HostAllowed(const std::string& host) const {
    std::string name = HostName(host);
    if (name.empty()) return false;
    if (name == "localhost" || (IsAddressLiteral(name) && IsLoopbackAddress(name)) ||
        name == options_.listenAddress)
        return true;
    if (IsAddressLiteral(name)) return IsWildcardAddress(options_.listenAddress);
    for (const std::string& allowed : options_.hostNames)
        if (name == HostName(allowed)) return true;
    // DDNSName is the label registered under the service's domain, as DefURL.js names it.
    std::optional<std::string> ddns = FirstElementText(XmlFolder() + "/system.xml", "DDNSName");
    if (!ddns || ddns->empty()) return false;
    const std::string label = HostName(*ddns);
    return name == label + "." + hostreg::kDefaultDdnsServiceDomain;
}

WebServer::Checked WebServer::LimitedCheck(const httplib::Request& req, httplib::Response& res,
                                           const std::string& account,
                                           const std::function<bool()>& check) {
    if (std::int64_t wait = limiter_.Begin(req.remote_addr, account); wait > 0) {
        res.set_header("Retry-After", Seconds(wait));
        SendError(res, 429, "Too many failed logins; try again in " + Seconds(wait) + " s.");
        return Checked::Throttled;
    }
    bool passed = check();
    limiter_.End(req.remote_addr, passed, account);
    return passed ? Checked::Passed : Checked::Failed;
}

std::optional<Session> WebServer::RequireSession(const httplib::Request& req,
                                                 httplib::Response& res) {
    std::optional<Session> s =
        sessions_.Find(CookieValue(req.get_header_value("Cookie"), CookieName()));
    if (!s) SendError(res, 401, "Please log in.");
    return s;
}

bool WebServer::CheckOrigin(const httplib::Request& req, httplib::Response& res) const {
    std::string expected =
        std::string(https_ ? "https://" : "http://") + req.get_header_value("Host");
    bool ok = true;
    if (req.has_header("Origin")) {
        ok = req.get_header_value("Origin") == expected;
    } else if (req.has_header("Referer")) {
        std::string referer = req.get_header_value("Referer");
        ok = referer == expected || referer.rfind(expected + "/", 0) == 0;
    }
    if (req.get_header_value("Sec-Fetch-Site") == "cross-site") ok = false;
    if (!ok) SendError(res, 403, "Cross-site request refused.");
    return ok;
}

std::optional<Session> WebServer::RequireChange(const httplib::Request& req,
                                                httplib::Response& res) {
    std::optional<Session> s = RequireSession(req, res);
    if (!s || !CheckOrigin(req, res)) return std::nullopt;
    if (!SameSecret(req.get_header_value("X-CSRF-Token"), s->csrf)) {
        SendError(res, 403, "The request lacks a valid CSRF token; reload the page.");
        return std::nullopt;
    }
    return s;
}

void WebServer::StartSession(httplib::Response& res, const std::string& user, Role role) {
    Session s = sessions_.Create(user, role);
    if (s.token.empty()) {
        SendError(res, 500, "No session could be made.");
        return;
    }
    res.set_header("Set-Cookie", std::string(CookieName()) + "=" + s.token +
                                     "; Path=/; HttpOnly; SameSite=Strict; Max-Age=" +
                                     std::to_string(SessionTable::kMaxAgeMs / 1000) +
                                     (https_ ? "; Secure" : ""));
    SendJson(res, 200, "{\"ok\":true,\"csrf\":" + JsonString(s.csrf) + "}");
}

void WebServer::ServeFile(const httplib::Request& req, httplib::Response& res) {
    if (req.path == "/" || req.path == "/client" || req.path == "/client/") {
        res.set_redirect("/client/index.html");
        return;
    }
    const std::optional<Session> session =
        sessions_.Find(CookieValue(req.get_header_value("Cookie"), CookieName()));
    if (!IsPublicFile(req.path) && !session) {
        if (EndsWith(req.path, ".html")) {
            res.set_redirect(kLoginPage);
        } else {
            SendError(res, 401, "Please log in.");
        }
        return;
    }
    ResolvedFile file = ResolveWebFile(WebFolder(), req.path);
    if (file.status != FileStatus::Ok) {
        res.status = file.status == FileStatus::Forbidden ? 403 : 404;
        res.set_content(file.status == FileStatus::Forbidden ? "Forbidden\n" : "Not found\n",
                        "text/plain");
        return;
    }
    std::string content;
    if (EndsWith(file.path, ".xml")) {
        // A viewer does not get the accounts the recorder uses elsewhere either.
        std::optional<std::string> xml =
            SanitizedXmlFile(file.path, !session || session->role != Role::Admin);
        if (!xml) {
            SendError(res, 500, "The file is not well-formed XML.");
            return;
        }
        content = std::move(*xml);
    } else if (!ReadRegularFile(file.path, kMaxServedFile, &content)) {
        res.status = 404;
        res.set_content("Not found\n", "text/plain");
        return;
    }
    res.set_header("Cache-Control", IsPublicFile(req.path) || req.path.rfind("/client/", 0) == 0
                                        ? "no-cache"
                                        : "no-store");
    res.set_content(content, ContentTypeFor(file.path));
}

// Browsers ask for /favicon.ico before any login: the client's icon.
void WebServer::ServeFavicon(const httplib::Request&, httplib::Response& res) {
    ResolvedFile file = ResolveWebFile(WebFolder(), "/client/favicon.svg");
    std::string content;
    if (file.status != FileStatus::Ok || !ReadRegularFile(file.path, kMaxServedFile, &content)) {
        res.status = 404;
        res.set_content("Not found\n", "text/plain");
        return;
    }
    res.set_header("Cache-Control", "no-cache");
    res.set_content(content, "image/svg+xml");
}

void WebServer::HandleSession(const httplib::Request& req, httplib::Response& res) {
    std::optional<Session> s =
        sessions_.Find(CookieValue(req.get_header_value("Cookie"), CookieName()));
    SendJson(res, 200,
             std::string("{\"setupNeeded\":") + (accounts_.Empty() ? "true" : "false") +
                 ",\"loggedIn\":" + (s ? "true" : "false") +
                 (s ? ",\"csrf\":" + JsonString(s->csrf) + ",\"user\":" + JsonString(s->user) +
                          ",\"role\":\"" + RoleName(s->role) + "\""
                    : "") +
                 "}");
}

void WebServer::HandleSetup(const httplib::Request& req, httplib::Response& res) {
    if (!CheckOrigin(req, res)) return;
    if (!IsLoopbackAddress(req.remote_addr) || !IsLocalHostHeader(req.get_header_value("Host"))) {
        SendError(res, 403,
                  "Set the first password on the recorder's own computer (http://127.0.0.1:" +
                      std::to_string(options_.port) + "/).");
        return;
    }
    if (!accounts_.Empty()) {
        SendError(res, 409, "A password is already set; log in.");
        return;
    }
    std::string code = req.get_param_value("code");
    switch (LimitedCheck(req, res, kFirstAdmin, [&] {
        std::string expected = SetupCode();
        return !expected.empty() && SameSecret(code, expected);
    })) {
        case Checked::Throttled:
            audit_.Write(req.remote_addr, "setup refused: too many attempts");
            return;
        case Checked::Failed:
            audit_.Write(req.remote_addr, "setup refused: wrong code");
            SendError(res, 403,
                      "The setup code is wrong. The web server prints it to its log when it "
                      "starts and keeps it in " +
                          SetupCodeFile() + ".");
            return;
        case Checked::Passed:
            break;
    }
    switch (accounts_.Add(kFirstAdmin, Role::Admin, req.get_param_value("password"), true)) {
        case AccountStore::kOk:
            Log("Administrator password set.");
            audit_.Write(req.remote_addr, "administrator password set at first use");
            CreateSetupCode();
            StartSession(res, kFirstAdmin, Role::Admin);
            return;
        case AccountStore::kBadPassword:
            SendError(res, 400, "The password must have 8 to 256 characters.");
            return;
        case AccountStore::kExists:
            SendError(res, 409, "A password is already set; log in.");
            return;
        default:
            SendError(res, 500, "The password could not be stored.");
            return;
    }
}

void WebServer::HandleLogin(const httplib::Request& req, httplib::Response& res) {
    if (!CheckOrigin(req, res)) return;
    if (accounts_.Empty()) {
        SendError(res, 409, "No password is set yet.");
        return;
    }
    // Without a user name the login is the first administrator's, as before accounts.
    std::string user = req.get_param_value("user");
    if (user.empty()) user = kFirstAdmin;
    const std::string named = IsAccountName(user) ? user : "(invalid name)";
    std::optional<Role> role;
    switch (LimitedCheck(req, res, named, [&] {
        role = accounts_.Verify(user, req.get_param_value("password"));
        return role.has_value();
    })) {
        case Checked::Throttled:
            audit_.Write(req.remote_addr, "login refused: too many attempts: " + named);
            return;
        case Checked::Failed:
            Log("Failed web login from " + req.remote_addr + ".");
            audit_.Write(req.remote_addr, "login failed: " + named);
            SendError(res, 401, "Wrong password.");
            return;
        case Checked::Passed:
            audit_.Write(req.remote_addr, "login: " + user + " (" + RoleName(*role) + ")");
            StartSession(res, user, *role);
            return;
    }
}

void WebServer::HandleLogout(const httplib::Request& req, httplib::Response& res) {
    std::optional<Session> s = RequireChange(req, res);
    if (!s) return;
    sessions_.Remove(s->token);
    audit_.Write(req.remote_addr, "logout: " + s->user);
    res.set_header("Set-Cookie",
                   std::string(CookieName()) + "=; Path=/; HttpOnly; SameSite=Strict; Max-Age=0");
    SendJson(res, 200, "{\"ok\":true}");
}

// Any account changes its own password; its other sessions end.
void WebServer::HandlePassword(const httplib::Request& req, httplib::Response& res) {
    std::optional<Session> s = RequireChange(req, res);
    if (!s) return;
    std::optional<Role> role;
    switch (LimitedCheck(req, res, s->user, [&] {
        role = accounts_.Verify(s->user, req.get_param_value("old"));
        return role.has_value();
    })) {
        case Checked::Throttled:
            audit_.Write(req.remote_addr, "password change refused: too many attempts: " + s->user);
            return;
        case Checked::Failed:
            audit_.Write(req.remote_addr,
                         "password change refused: wrong current password: " + s->user);
            SendError(res, 401, "The current password is wrong.");
            return;
        case Checked::Passed:
            break;
    }
    if (accounts_.SetPassword(s->user, req.get_param_value("password")) != AccountStore::kOk) {
        SendError(res, 400, "The new password must have 8 to 256 characters.");
        return;
    }
    audit_.Write(req.remote_addr, "password changed: " + s->user);
    sessions_.RemoveUser(s->user);
    StartSession(res, s->user, *role);
}

void WebServer::Forward(Command command, const CommandText& text, httplib::Response& res) {
    if (!text.ok()) {
        SendError(res, 400, text.error);
        return;
    }
    std::lock_guard<std::mutex> lock(commandMutex_);
    Log("Command: " + MaskSecrets(text.text));
    bool sent = false;
    // The text travels with its terminating NUL, as the recorder expects.
    LRESULT answer =
        recorder_.SendCopyData(options_.recorderWindow, static_cast<std::uintptr_t>(command),
                               text.text + std::string(1, '\0'), &sent);
    if (!sent) {
        Log("The recorder did not answer.");
        SendError(res, 502, "The recorder is not running or did not answer.");
        return;
    }
    Log("Answer: " + std::to_string(answer));
    SendJson(res, 200,
             std::string("{\"ok\":") + (AnswerIsSuccess(command, answer) ? "true" : "false") +
                 ",\"code\":" + std::to_string(answer) +
                 ",\"meaning\":" + JsonString(AnswerMeaning(command, answer)) + "}");
}

void WebServer::HandleOnvifProfiles(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    OnvifAnswer a = onvif_->Profiles(req.get_param_value("Address"), req.get_param_value("UserID"),
                                     req.get_param_value("UserPW"));
    SendJson(res, a.status, a.json);
}

void WebServer::HandleOnvifCamera(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    OnvifAnswer a =
        onvif_->SaveCamera(req.get_param_value("ChNo"), req.get_param_value("DeviceUrl"),
                           req.get_param_value("Profile"), req.get_param_value("Events"));
    SendJson(res, a.status, a.json);
}

void WebServer::HandleDeviceTest(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Form form(req);
    DeviceTestForm f{
        form.Text("CamAddr"),      ParseInt(form.Text("CamPort"), 1, 65535).value_or(0),
        form.Text("StreamMethod"), form.Text("UserID"),
        form.Text("UserPW"),       form.Text("AllowBasic") == "1"};
    // A stored camera's test with the password left blank uses the stored one; it stays here.
    const std::optional<int> chNo = ParseInt(form.Text("ChNo"), 1, 32);
    if (chNo && f.password.empty() && form.Text("ClearUserPW") != "1") {
        if (const std::optional<Entry> stored = StoredCamera(XmlFolder(), *chNo))
            UseStoredPassword(
                f, DeviceTestForm{EntryText(*stored, "CamAddr"),
                                  ParseInt(EntryText(*stored, "CamPort"), 1, 65535).value_or(0),
                                  EntryText(*stored, "CamProtocol"), EntryText(*stored, "UserID"),
                                  EntryText(*stored, "UserPW")});
    }
    DeviceTestAnswer a = deviceTests_->Test(f);
    if (!a.jpeg.empty()) {
        res.set_header("Cache-Control", "no-store");
        res.set_content(std::string(a.jpeg.begin(), a.jpeg.end()), "image/jpeg");
        return;
    }
    SendJson(res, a.status, a.json);
}

void WebServer::HandleDevice(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Form form(req);
    DeviceFields f;
    f.mode = form.Int("Mode", "Mode", 1, 3);
    f.chNo = form.Int("ChNo", "The channel number", 1, 32);
    if (f.mode != 3) {
        f.camPort = form.Int("CamPort", "The camera port", 1, 65535);
        f.camName = form.Text("CamName");
        f.camAddr = form.Text("CamAddr");
        f.camDesc = form.Text("CamDesc");
        f.camManufacture = form.Text("CamManufacture");
        f.camModel = form.Text("CamModel");
        f.streamMethod = form.Text("StreamMethod");
        f.streamCodec = form.Text("StreamCodec");
        f.userID = form.Text("UserID");
        f.userPW = form.Text("UserPW");
    }
    if (form.Refused(res)) return;
    // A change with the password left empty keeps the stored one (the entry the recorder changes).
    if (f.mode == 2 && f.userPW.empty() && form.Text("ClearUserPW") != "1") {
        if (const std::optional<Entry> stored = StoredCamera(XmlFolder(), f.chNo))
            f.userPW = EntryText(*stored, "UserPW");
    }
    Forward(Command::Device, BuildDeviceCommand(f), res);
    // A removed camera's options go with it: a camera added later on the channel starts anew.
    if (f.mode == 3 && res.status == 200 && res.body.rfind("{\"ok\":true", 0) == 0 &&
        !cameraOptions_->Remove(f.chNo))
        Log("The options of camera " + std::to_string(f.chNo) + " could not be removed.");
}

void WebServer::HandleStorage(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Form form(req);
    StorageFields f;
    f.drvName = form.Text("DrvName");
    f.drvEn = form.Text("DrvEn");
    f.diskRecyleEn = form.Int("DiskRecyleEn", "Drive recycling", 0, 1);
    if (form.Refused(res)) return;
    // The recorder sets the drives by position: the letters must be those of storage.xml now.
    std::string present;
    for (const Entry& e :
         ReadEntries(XmlFolder() + "/storage.xml", "storage").value_or(std::vector<Entry>{})) {
        auto name = e.find("DrvName");
        present += name == e.end() ? "?" : name->second;
    }
    if (present != f.drvName) {
        SendError(res, 409, "The list of drives has changed; reload the page.");
        return;
    }
    Forward(Command::Storage, BuildStorageCommand(f), res);
}

void WebServer::HandleSchedule(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Form form(req);
    ScheduleFields f;
    f.chNo = form.Int("ChNo", "The channel number", 0, 32);
    for (int d = 0; d < 7; ++d) f.days[d] = form.Text(kDayKeys[d]);
    f.withEventTimes = form.Has("PreEn");
    if (f.withEventTimes) {
        f.preEn = form.Int("PreEn", "Pre-event recording", 0, 1);
        f.preValue = form.Int("PreValue", "The pre-event time", 0, 3600);
        f.postEn = form.Int("PostEn", "Post-event recording", 0, 1);
        f.postValue = form.Int("PostValue", "The post-event time", 0, 3600);
    }
    if (form.Refused(res)) return;
    Forward(Command::Schedule, BuildScheduleCommand(f), res);
}

void WebServer::HandleSystem(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Form form(req);
    SystemFields f;
    f.webPort = form.Int("WebPort", "The web port", 1, 65535);
    f.remotePort = form.Int("RemotePort", "The remote port", 1, 65535);
    f.ddnsEn = form.Int("DDNSEn", "Dynamic DNS", 0, 1);
    f.ddnsName = form.Text("DDNSName");
    f.ddnsID = form.Text("DDNSID");
    f.ddnsPW = form.Text("DDNSPW");
    if (form.Refused(res)) return;
    if (f.ddnsPW.empty() && form.Text("ClearDDNSPW") != "1")
        f.ddnsPW = FirstElementText(XmlFolder() + "/system.xml", "DDNSPW").value_or("");
    Forward(Command::System, BuildSystemCommand(f), res);
}

void WebServer::HandleSearch(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    Forward(Command::SearchDevice, BuildSearchCommand(), res);
}

void WebServer::HandleStatus(const httplib::Request& req, httplib::Response& res) {
    if (!RequireSession(req, res)) return;
    Forward(Command::Status, BuildStatusCommand(), res);
}

void WebServer::HandleBackup(const httplib::Request& req, httplib::Response& res) {
    if (!RequireSession(req, res)) return;
    std::optional<std::string> backup = BuildBackup(XmlFolder());
    if (!backup) {
        SendError(res, 500, "The configuration files could not be read.");
        return;
    }
    res.set_header("Cache-Control", "no-store");
    res.set_header("Content-Disposition", "attachment; filename=\"zeb-nvr-backup.xml\"");
    res.set_content(*backup, "application/xml");
}

void WebServer::HandleRestore(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    if (!req.is_multipart_form_data() || !req.has_file("backup")) {
        SendError(res, 400, "Choose a backup file to restore.");
        return;
    }
    std::string error;
    if (UnpackBackup(req.get_file_value("backup").content, RestoreFolder(), XmlFolder(), &error) !=
        0) {
        SendError(res, 400, error);
        return;
    }
    Forward(Command::Restore, BuildRestoreCommand(RestoreFolder()), res);
}

bool WebServer::RequireLive(const httplib::Request& req, httplib::Response& res) {
    if (!RequireSession(req, res)) return false;
    if (!live_) {
        SendError(res, 503,
                  "Live view is not available: the web server has no feed from the recorder.");
        return false;
    }
    return true;
}

void WebServer::HandleLiveChannels(const httplib::Request& req, httplib::Response& res) {
    if (!RequireLive(req, res)) return;
    std::vector<media::LiveChannel> channels;
    if (!live_->ListChannels(channels)) {
        SendError(res, 502, "The recorder is not running or did not answer.");
        return;
    }
    std::string list;
    for (const media::LiveChannel& c : channels) {
        if (!c.configured && !c.streaming) continue;
        if (!list.empty()) list += ",";
        list += "{\"ch\":" + std::to_string(c.channel + 1) + ",\"name\":" + JsonString(c.name) +
                ",\"streaming\":" + (c.streaming ? "true" : "false") +
                ",\"codec\":" + JsonString(c.streaming ? LiveCodecName(c.stream.codec) : "") +
                ",\"width\":" + std::to_string(c.stream.width) +
                ",\"height\":" + std::to_string(c.stream.height) +
                ",\"sub\":" + (c.subStreaming ? "true" : "false") + "}";
    }
    SendJson(res, 200, "{\"ok\":true,\"channels\":[" + list + "]}");
}

void WebServer::HandleLiveStream(const httplib::Request& req, httplib::Response& res) {
    if (!RequireLive(req, res)) return;
    std::optional<std::vector<int>> channels = ParseChannels(req.get_param_value("ch"));
    if (!channels) {
        SendError(res, 400, "Give the channels as ch=1,2,5 (numbers from 1 to 32).");
        return;
    }
    // sub=1,5: of those channels, the sub feed (the camera's smaller stream, for tiles).
    if (req.has_param("sub")) {
        std::optional<std::vector<int>> sub = ParseChannels(req.get_param_value("sub"));
        if (!sub) {
            SendError(res, 400, "Give the sub streams as sub=1,2 (numbers from 1 to 32).");
            return;
        }
        for (int& c : *channels)
            if (std::find(sub->begin(), sub->end(), c) != sub->end()) c += kLiveSubFeed;
    }
    std::shared_ptr<LiveViewer> viewer = live_->OpenViewer(*channels, ParsePlays(req));
    if (!viewer) {
        res.set_header("Retry-After", "5");
        SendError(res, 503,
                  "Too many live views are open (at most " + std::to_string(kMaxLiveStreams) +
                      "); close one and try again.");
        return;
    }
    const std::string token = CookieValue(req.get_header_value("Cookie"), CookieName());
    res.set_header("Cache-Control", "no-store");
    res.set_chunked_content_provider(
        "application/octet-stream", [this, viewer, token](std::size_t, httplib::DataSink& sink) {
            std::string out;
            // A logout or an expired session ends the stream.
            if (stopRequested_ || !sessions_.Find(token) || !viewer->Take(out, kLiveWaitMs)) {
                sink.done();
                return true;
            }
            return out.empty() || sink.write(out.data(), out.size());
        });
}

void WebServer::HandleSnapshot(const httplib::Request& req, httplib::Response& res) {
    if (!RequireLive(req, res)) return;
    std::optional<int> channel = ParseInt(req.matches[1], 1, 32);
    if (!channel) {
        SendError(res, 404, "No such channel.");
        return;
    }
    int width = 0;
    if (req.has_param("width")) {
        std::optional<int> w =
            ParseInt(req.get_param_value("width"), kMinSnapshotWidth, kMaxSnapshotWidth);
        if (!w) {
            SendError(res, 400,
                      "The width must be a number from " + std::to_string(kMinSnapshotWidth) +
                          " to " + std::to_string(kMaxSnapshotWidth) + ".");
            return;
        }
        width = *w;
    }
    const auto key = std::make_pair(*channel, width);
    std::shared_ptr<const std::vector<std::uint8_t>> jpeg;
    {
        std::lock_guard lock(snapshots_->mutex);
        auto it = snapshots_->entries.find(key);
        if (it != snapshots_->entries.end() &&
            clock_.MonotonicMs() - it->second.madeMs < kSnapshotAgeMs)
            jpeg = it->second.jpeg;
    }
    if (!jpeg) {
        LatestFrames latest;
        if (!live_->Latest(*channel - 1, kSnapshotWaitMs, kSnapshotAgeMs, latest)) {
            std::vector<media::LiveChannel> channels;
            if (live_->ListChannels(channels) &&
                !channels[static_cast<std::size_t>(*channel - 1)].configured) {
                SendError(res, 404,
                          "No camera is set on channel " + std::to_string(*channel) + ".");
                return;
            }
            SendError(res, 503, "No stream from channel " + std::to_string(*channel) + " now.");
            return;
        }
        auto made = std::make_shared<std::vector<std::uint8_t>>();
        std::string error;
        if (!EncodeSnapshot(latest, width, *made, error)) {
            SendError(res, 503, error);
            return;
        }
        jpeg = made;
        std::lock_guard lock(snapshots_->mutex);
        const std::int64_t now = clock_.MonotonicMs();
        std::erase_if(snapshots_->entries,
                      [&](const auto& e) { return now - e.second.madeMs >= kSnapshotAgeMs; });
        snapshots_->entries[key] = {now, jpeg};
    }
    res.set_header("Cache-Control", "no-store");
    res.set_content(reinterpret_cast<const char*>(jpeg->data()), jpeg->size(), "image/jpeg");
}

namespace {

std::string UsersJson(const std::vector<std::string>& names) {
    std::string list;
    for (const std::string& n : names) list += (list.empty() ? "" : ",") + JsonString(n);
    return "{\"ok\":true,\"users\":[" + list + "]}";
}

}  // namespace

void WebServer::HandleStreamUsers(const httplib::Request& req, httplib::Response& res) {
    if (!RequireSession(req, res)) return;
    SendJson(res, 200, UsersJson(streamUsers_.Names()));
}

void WebServer::HandleStreamUserSet(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    switch (streamUsers_.Set(req.get_param_value("user"), req.get_param_value("password"))) {
        case StreamUsers::kOk:
            SendJson(res, 200, UsersJson(streamUsers_.Names()));
            return;
        case StreamUsers::kBadName:
            SendError(res, 400,
                      "The user name must have 1 to " + std::to_string(StreamUsers::kMaxName) +
                          " characters, without ':' or control characters.");
            return;
        case StreamUsers::kBadPassword:
            SendError(res, 400,
                      "The password must have 1 to " + std::to_string(StreamUsers::kMaxPassword) +
                          " characters.");
            return;
        default:
            SendError(res, 500, "The stream users could not be stored.");
            return;
    }
}

void WebServer::HandleStreamUserRemove(const httplib::Request& req, httplib::Response& res) {
    if (!RequireChange(req, res)) return;
    switch (streamUsers_.Remove(req.get_param_value("user"))) {
        case StreamUsers::kOk:
            SendJson(res, 200, UsersJson(streamUsers_.Names()));
            return;
        case StreamUsers::kUnknown:
            SendError(res, 404, "No such stream user.");
            return;
        default:
            SendError(res, 500, "The stream users could not be stored.");
            return;
    }
}

}  // namespace zeb::web
