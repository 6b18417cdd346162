#include "hostreg/dyndns2_client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "contracts/log_sink.h"
#include "platform/message_loop.h"
#include "platform/text_rules.h"

namespace zeb::hostreg {

namespace {

// The service answers with one word per host; more than this is not an answer.
constexpr std::size_t kMaxAnswerBytes = 4096;

struct AnswerWord {
    const char* word;
    int code;
};

constexpr AnswerWord kAnswers[] = {
    {"good", kDdnsOk},
    {"nochg", kDdnsOk},
    {"badauth", kDdnsUserNotFound},
    {"nohost", kDdnsUpdateRrFailed},
    {"!yours", kDdnsAlreadyRegistered},
    {"notfqdn", kDdnsBadCharacters},
    {"numhost", kDdnsUpdateDeviceFailed},
    {"abuse", kDdnsTooFrequent},
    {"dnserr", kDdnsUpdateRrFailed},
    {"911", kDdnsDbQueryFailed},
    {"badagent", kDdnsSendFailed},
    {"!donator", kDdnsSendFailed},
};

// A DNS name: labels of letters, digits and '-', not starting or ending with '-'.
bool IsHostName(std::string_view name) {
    if (name.empty() || name.size() > 253) return false;
    std::size_t label = 0;
    char prev = '.';
    for (char c : name) {
        if (c == '.') {
            if (label == 0 || prev == '-') return false;
            label = 0;
        } else if (std::isalnum(static_cast<unsigned char>(c)) || c == '-') {
            if (label == 0 && c == '-') return false;
            if (++label > 63) return false;
        } else {
            return false;
        }
        prev = c;
    }
    return label > 0 && prev != '-';
}

// A user id for basic credentials: no colon and no control characters.
bool IsUserId(std::string_view user) {
    if (user.empty()) return false;
    return std::none_of(user.begin(), user.end(), [](char c) {
        return c == ':' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    });
}

void Wipe(std::string& secret) {
    std::fill(secret.begin(), secret.end(), '\0');
    secret.clear();
}

bool EnsureCurl() {
    static std::once_flag once;
    static bool ok = false;
    std::call_once(once, [] { ok = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK; });
    return ok;
}

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    std::size_t n = size * count;
    if (body->size() + n > kMaxAnswerBytes) return 0;  // ends the transfer with a write error
    body->append(data, n);
    return n;
}

struct CurlDeleter {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};

}  // namespace

Dyndns2Answer InterpretDyndns2Answer(long httpStatus, std::string_view body) {
    std::size_t start = body.find_first_not_of(" \t\r\n");
    std::string_view first =
        start == std::string_view::npos ? std::string_view{} : body.substr(start);
    first = first.substr(0, first.find_first_of(" \t\r\n"));
    const bool ok = httpStatus >= 200 && httpStatus < 300;
    for (const auto& a : kAnswers) {
        if (first.size() != std::strlen(a.word) || !platform::StartsWithNoCase(first, a.word))
            continue;
        // Success needs a successful status too; a refusal counts whatever the status.
        if (a.code == kDdnsOk && !ok) break;
        return {a.code, a.word};
    }
    if (httpStatus == 401 || httpStatus == 403) return {kDdnsUserNotFound, nullptr};
    return {kDdnsSendFailed, nullptr};
}

int TransferErrorToResult(int curlCode) {
    switch (static_cast<CURLcode>(curlCode)) {
        case CURLE_OK:
            return kDdnsOk;
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return kDdnsResolveFailed;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT:
            return kDdnsDisconnected;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT:
            return kDdnsNoServer;
        default:  // TLS refused, connection dropped, answer too long, ...
            return kDdnsSendFailed;
    }
}

int BuildHostName(std::string_view host, std::string_view domain, std::string* fqdn) {
    if (host.empty()) return kDdnsHostnameEmpty;
    std::string name(host);
    if (name.find('.') == std::string::npos) {
        if (domain.empty()) return kDdnsNoServer;
        name += '.';
        name.append(domain);
    }
    if (!IsHostName(name)) return kDdnsBadCharacters;
    std::transform(name.begin(), name.end(), name.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    *fqdn = std::move(name);
    return kDdnsOk;
}

Dyndns2Client::Dyndns2Client(Dyndns2Settings settings, logging::ILogSink* log)
    : settings_(std::move(settings)), log_(log) {}

Dyndns2Client::~Dyndns2Client() {
    ForgetRegistration();
}

int Dyndns2Client::DDNS_InitDDNSInfo(int /*nType*/, const char* szProduct, const char* szVersion,
                                     HWND hWnd) {
    if (szProduct == nullptr || szVersion == nullptr || *szProduct == '\0')
        return kDdnsBadCharacters;
    if (!EnsureCurl()) return kDdnsDbQueryFailed;
    // The service asks clients to name themselves as "maker - model - version".
    userAgent_ = std::string("ZEB - ") + szProduct + " - " + szVersion;
    window_ = hWnd;
    domain_.clear();
    initialised_ = true;
    return kDdnsOk;
}

int Dyndns2Client::DDNS_SetDDNSServer(const char* szDomain) {
    if (!initialised_) return kDdnsNoServer;
    if (szDomain == nullptr || !IsHostName(szDomain)) return kDdnsNoServer;
    domain_ = szDomain;
    return kDdnsOk;
}

int Dyndns2Client::DDNS_RegisterDDNSInfo(const char* szHostName, const char* szUserId,
                                         const char* szPassword, int /*nWebPort*/,
                                         int /*nRemotePort*/) {
    // dyndns2 carries addresses only; the ports are not part of the record.
    auto registerOnce = [&]() -> Dyndns2Answer {
        if (!initialised_ || domain_.empty()) return {kDdnsNoServer, nullptr};
        std::string fqdn;
        int rc = BuildHostName(szHostName ? szHostName : "", domain_, &fqdn);
        if (rc != kDdnsOk) return {rc, nullptr};
        if (szUserId == nullptr || !IsUserId(szUserId)) return {kDdnsBadCharacters, nullptr};
        std::string password = szPassword ? szPassword : "";
        Dyndns2Answer answer = Update(fqdn, szUserId, password, false);
        if (answer.code == kDdnsOk) {
            ForgetRegistration();
            fqdn_ = std::move(fqdn);
            user_ = szUserId;
            password_ = std::move(password);
            registered_ = true;
        }
        Wipe(password);
        return answer;
    };
    Dyndns2Answer answer = registerOnce();
    Notify(answer);
    return answer.code;
}

int Dyndns2Client::DDNS_RemoveDDNSInfo() {
    if (!initialised_ || domain_.empty()) return kDdnsNoServer;
    if (!registered_) return kDdnsOk;  // nothing of ours is on the service
    Dyndns2Answer answer = Update(fqdn_, user_, password_, true);
    if (answer.code == kDdnsUpdateRrFailed || answer.code == kDdnsUpdateDeviceFailed)
        answer.code = kDdnsRemoveRrFailed;
    if (answer.code == kDdnsOk) ForgetRegistration();
    Notify(answer);
    return answer.code;
}

int Dyndns2Client::DDNS_ClearDDNSInfo() {
    ForgetRegistration();
    initialised_ = false;
    window_ = nullptr;
    domain_.clear();
    return kDdnsOk;
}

void Dyndns2Client::ForgetRegistration() {
    registered_ = false;
    fqdn_.clear();
    user_.clear();
    Wipe(password_);
}

Dyndns2Answer Dyndns2Client::Update(const std::string& fqdn, const std::string& user,
                                    const std::string& password, bool offline) {
    if (!platform::StartsWithNoCase(settings_.updateUrl, "https://")) {
        if (log_) log_->WriteLog("[hostreg] update URL is not https; nothing sent", 0);
        return {kDdnsNoServer, nullptr};
    }
    std::unique_ptr<CURL, CurlDeleter> h(curl_easy_init());
    if (!h) return {kDdnsSendFailed, nullptr};
    std::unique_ptr<char, decltype(&curl_free)> escaped(
        curl_easy_escape(h.get(), fqdn.c_str(), static_cast<int>(fqdn.size())), &curl_free);
    if (!escaped) return {kDdnsSendFailed, nullptr};
    std::string url = settings_.updateUrl;
    url += url.find('?') == std::string::npos ? '?' : '&';
    url += "hostname=";
    url += escaped.get();
    if (offline) url += "&offline=YES";

    std::string body;
    char error[CURL_ERROR_SIZE] = {};
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!settings_.caFile.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, settings_.caFile.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, userAgent_.c_str());
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, settings_.connectTimeoutMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, settings_.totalTimeoutMs);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

    CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) {
        // The error buffer names the host and the TLS reason, never the credentials.
        if (log_)
            log_->WriteLog("[hostreg] update of " + fqdn +
                               " failed: " + (error[0] ? error : curl_easy_strerror(rc)),
                           0);
        return {TransferErrorToResult(rc), nullptr};
    }
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    Dyndns2Answer answer = InterpretDyndns2Answer(status, body);
    if (answer.code != kDdnsOk && log_)
        log_->WriteLog("[hostreg] update of " + fqdn + " refused: " +
                           (answer.word ? answer.word : "HTTP " + std::to_string(status)),
                       0);
    return answer;
}

void Dyndns2Client::Notify(const Dyndns2Answer& answer) {
    if (window_ == nullptr) return;
    window_->PostMessage(WM_DDNS_UPDATE_RESULT, static_cast<WPARAM>(answer.code),
                         reinterpret_cast<LPARAM>(answer.word));
    window_->PostMessage(WM_DDNS_RESULT, answer.code == kDdnsOk ? 1 : 0, 0);
}

}  // namespace zeb::hostreg
