#include "onvif/soap.h"

#include <curl/curl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>

namespace zeb::onvif {

namespace {

constexpr char kEnvelopeOpen[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
    "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
    " xmlns:tds=\"http://www.onvif.org/ver10/device/wsdl\""
    " xmlns:trt=\"http://www.onvif.org/ver10/media/wsdl\""
    " xmlns:tr2=\"http://www.onvif.org/ver20/media/wsdl\""
    " xmlns:tt=\"http://www.onvif.org/ver10/schema\""
    " xmlns:tev=\"http://www.onvif.org/ver10/events/wsdl\""
    " xmlns:wsnt=\"http://docs.oasis-open.org/wsn/b-2\""
    " xmlns:wsa=\"http://www.w3.org/2005/08/addressing\">";
constexpr char kSecurityOpen[] =
    "<wsse:Security s:mustUnderstand=\"1\" xmlns:wsse=\"http://docs.oasis-open.org/wss/2004/01/"
    "oasis-200401-wss-wssecurity-secext-1.0.xsd\" xmlns:wsu=\"http://docs.oasis-open.org/wss/"
    "2004/01/oasis-200401-wss-wssecurity-utility-1.0.xsd\">";
constexpr char kDigestType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-username-token-profile-1.0#"
    "PasswordDigest";
constexpr char kNonceType[] =
    "http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-soap-message-security-1.0#"
    "Base64Binary";

std::string Base64(const unsigned char* data, std::size_t size) {
    std::string out(4 * ((size + 2) / 3) + 1, '\0');
    int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
    out.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return out;
}

std::string XmlEscape(std::string_view text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

struct Reply {
    std::string body;
    std::size_t limit = 0;
    bool tooLarge = false;
    const std::atomic<bool>* stop = nullptr;
};

std::size_t OnData(char* data, std::size_t size, std::size_t count, void* user) {
    auto* reply = static_cast<Reply*>(user);
    const std::size_t n = size * count;
    if (reply->body.size() + n > reply->limit) {
        reply->tooLarge = true;
        return 0;
    }
    reply->body.append(data, n);
    return n;
}

int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    const auto* reply = static_cast<const Reply*>(user);
    return reply->stop != nullptr && reply->stop->load() ? 1 : 0;
}

struct CurlFree {
    void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct SlistFree {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};

}  // namespace

std::string PasswordDigest(const std::string& nonce, const std::string& created,
                           const std::string& password) {
    const std::string input = nonce + created + password;
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(input.data(), input.size(), digest, &size, EVP_sha1(), nullptr) != 1) return {};
    return Base64(digest, size);
}

std::string FormatUtc(std::int64_t unixMs) {
    const std::time_t seconds = static_cast<std::time_t>(unixMs / 1000);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char text[80];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900,
                  tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                  static_cast<int>(unixMs % 1000));
    return text;
}

std::optional<std::int64_t> ParseUtc(std::string_view text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0, used = 0;
    const std::string t(text.substr(0, 64));
    if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%n", &y, &mo, &d, &h, &mi, &s, &used) != 6)
        return std::nullopt;
    if (y < 1970 || y > 9999 || mo < 1 || mo > 12 || d < 1 || d > 31 || h > 23 || mi > 59 || s > 60)
        return std::nullopt;
    std::string_view rest = std::string_view(t).substr(static_cast<std::size_t>(used));
    std::int64_t ms = 0;
    if (!rest.empty() && rest.front() == '.') {
        rest.remove_prefix(1);
        int digits = 0;
        while (!rest.empty() && rest.front() >= '0' && rest.front() <= '9') {
            if (digits < 3) ms = ms * 10 + (rest.front() - '0');
            ++digits;
            rest.remove_prefix(1);
        }
        if (digits == 0) return std::nullopt;
        for (; digits < 3; ++digits) ms *= 10;
    }
    std::int64_t zone = 0;
    if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
        int zh = 0, zm = 0;
        if (rest.size() != 6 ||
            std::sscanf(std::string(rest.substr(1)).c_str(), "%2d:%2d", &zh, &zm) != 2)
            return std::nullopt;
        zone = (rest.front() == '+' ? 1 : -1) * (zh * 3600 + zm * 60);
    } else if (rest == "Z") {
    } else if (!rest.empty()) {
        return std::nullopt;
    }
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    return (static_cast<std::int64_t>(timegm(&tm)) - zone) * 1000 + ms;
}

std::string Duration(int seconds) {
    return "PT" + std::to_string(seconds) + "S";
}

std::string SoapClient::BuildEnvelope(const SoapRequest& request) const {
    std::string out = kEnvelopeOpen;
    std::string header;
    if (request.addressing) {
        header += "<wsa:Action>" + XmlEscape(request.action) + "</wsa:Action>";
        header += "<wsa:To s:mustUnderstand=\"1\">" + XmlEscape(request.url) + "</wsa:To>";
    }
    const Credentials& c = target_.credentials;
    if (request.secure && !c.user.empty()) {
        unsigned char raw[16];
        if (RAND_bytes(raw, sizeof(raw)) != 1) return {};
        const std::string nonce(reinterpret_cast<const char*>(raw), sizeof(raw));
        const std::string created = FormatUtc(NowMs() + offsetMs_);
        header += kSecurityOpen;
        header += "<wsse:UsernameToken><wsse:Username>" + XmlEscape(c.user) + "</wsse:Username>";
        header += std::string("<wsse:Password Type=\"") + kDigestType + "\">" +
                  PasswordDigest(nonce, created, c.password) + "</wsse:Password>";
        header += std::string("<wsse:Nonce EncodingType=\"") + kNonceType + "\">" +
                  Base64(raw, sizeof(raw)) + "</wsse:Nonce>";
        header += "<wsu:Created>" + created + "</wsu:Created></wsse:UsernameToken></wsse:Security>";
    }
    if (!header.empty()) out += "<s:Header>" + header + "</s:Header>";
    return out + "<s:Body>" + request.body + "</s:Body></s:Envelope>";
}

namespace {

struct HttpAnswer {
    CURLcode rc = CURLE_OK;
    long status = 0;
    bool tooLarge = false;
    bool digestOffered = false;
    std::string body;
};

std::size_t OnHeader(char* data, std::size_t size, std::size_t count, void* user) {
    const std::size_t n = size * count;
    std::string line(data, n);
    for (char& ch : line) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (line.rfind("www-authenticate:", 0) == 0 && line.find("digest") != std::string::npos)
        static_cast<HttpAnswer*>(user)->digestOffered = true;
    return n;
}

// One POST; with digest set, the credentials answer a Digest challenge.
HttpAnswer Post(const std::string& url, const std::string& type, const std::string& envelope,
                const CameraTarget& target, long timeout, const std::atomic<bool>* stop,
                bool digest) {
    HttpAnswer out;
    std::unique_ptr<CURL, CurlFree> h(curl_easy_init());
    if (!h) {
        out.rc = CURLE_FAILED_INIT;
        return out;
    }
    std::unique_ptr<curl_slist, SlistFree> headers(curl_slist_append(nullptr, type.c_str()));
    Reply reply;
    reply.limit = target.maxEnvelopeBytes;
    reply.stop = stop;
    CURL* c = h.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, std::min(timeout, 3000L));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeout);
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, envelope.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, static_cast<long>(envelope.size()));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &reply);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &out);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &reply);
    if (digest) {
        // Only Digest: the password answers a Digest challenge, never goes in the clear.
        curl_easy_setopt(c, CURLOPT_HTTPAUTH, CURLAUTH_DIGEST);
        curl_easy_setopt(c, CURLOPT_USERNAME, target.credentials.user.c_str());
        curl_easy_setopt(c, CURLOPT_PASSWORD, target.credentials.password.c_str());
    }
    out.rc = curl_easy_perform(c);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &out.status);
    out.tooLarge = reply.tooLarge;
    out.body = std::move(reply.body);
    return out;
}

}  // namespace

Status SoapClient::Call(const SoapRequest& request, Envelope* answer) const {
    const std::string envelope = BuildEnvelope(request);
    if (envelope.empty()) return {kErrNetwork, "no random nonce"};
    const std::string type =
        "Content-Type: application/soap+xml; charset=utf-8; action=\"" + request.action + "\"";
    const long timeout = request.timeoutMs > 0 ? request.timeoutMs : target_.timeoutMs;
    HttpAnswer http = Post(request.url, type, envelope, target_, timeout, stop_, false);
    // HTTP Digest only where the camera asks for it (some want it besides, or instead of, the
    // token).
    if (http.rc == CURLE_OK && http.status == 401 && http.digestOffered &&
        !target_.credentials.user.empty())
        http = Post(request.url, type, envelope, target_, timeout, stop_, true);
    if (http.tooLarge) return {kErrTooLarge, "camera's answer is larger than the limit"};
    if (http.rc == CURLE_ABORTED_BY_CALLBACK) return {kErrStopped, "stopped"};
    if (http.rc == CURLE_OPERATION_TIMEDOUT) return {kErrTimeout, "camera did not answer in time"};
    if (http.rc != CURLE_OK)
        return {kErrNetwork,
                std::string("no answer from the camera (") + curl_easy_strerror(http.rc) + ")"};
    const long status = http.status;
    if (status == 401) return {kErrAuth, "camera refused the credentials (HTTP 401)"};
    if (status != 200 && status != 400 && status != 500)
        return {kErrNetwork, "camera answered HTTP " + std::to_string(status)};
    Envelope parsed;
    std::string why;
    if (int code = ParseEnvelope(http.body, {.maxBytes = target_.maxEnvelopeBytes}, &parsed, &why);
        code != kOk) {
        if (status != 200) return {kErrNetwork, "camera answered HTTP " + std::to_string(status)};
        return {code, "camera's answer refused: " + why};
    }
    SoapFault fault;
    if (FindFault(parsed.body, &fault)) return FaultStatus(fault);
    if (status != 200) return {kErrNetwork, "camera answered HTTP " + std::to_string(status)};
    if (answer != nullptr) *answer = std::move(parsed);
    return {};
}

}  // namespace zeb::onvif
