#include "platform_probe.h"
#include <cctype>

#include <curl/curl.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "platform/text_rules.h"

namespace zeb::cameras {

namespace {

constexpr char kQuery[] = "cgi-bin/Param.cgi?action=list&group=sysinfo.platform";
constexpr char kPlatformKey[] = "sysinfo.platform";
constexpr char kModelKey[] = "sysinfo.modelname";
// A camera answer is a short list; more than this is not read.
constexpr std::size_t kMaxBody = 64 * 1024;

bool IsHostChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.';
}

bool IsIpv6Char(char c) {
    return (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || (c >= '0' && c <= '9') || c == ':' ||
           c == '.';
}

bool IsPort(std::string_view text) {
    if (text.empty() || text.size() > 5) return false;
    for (char c : text)
        if (c < '0' || c > '9') return false;
    return true;
}

// The host of a camera address as it goes into the URL, or "" when the address is
// not one. Accepted: a host name or IPv4 address, a bare IPv6 literal, or either
// in the forms "host:port" and "[v6]:port" (the port there is the stream's; the
// probe asks the camera's HTTP port).
std::string UrlHost(std::string_view address) {
    if (!address.empty() && address.front() == '[') {
        const std::size_t close = address.find(']');
        if (close == std::string_view::npos) return "";
        const std::string_view rest = address.substr(close + 1);
        if (!rest.empty() && (rest.front() != ':' || !IsPort(rest.substr(1)))) return "";
        address = address.substr(1, close - 1);
        if (address.find(':') == std::string_view::npos) return "";
    } else if (const std::size_t colon = address.find(':');
               colon != std::string_view::npos && address.find(':', colon + 1) == address.npos) {
        if (!IsPort(address.substr(colon + 1))) return "";
        address = address.substr(0, colon);
    }
    if (address.empty() || address.size() > 253) return "";
    if (address.find(':') != std::string_view::npos) {
        for (char c : address)
            if (!IsIpv6Char(c)) return "";
        return "[" + std::string(address) + "]";
    }
    for (char c : address)
        if (!IsHostChar(c)) return "";
    if (address.front() == '.' || address.front() == '-' ||
        address.find("..") != std::string_view::npos)
        return "";
    return std::string(address);
}

std::size_t CollectBody(char* data, std::size_t size, std::size_t count, void* user) {
    auto* body = static_cast<std::string*>(user);
    const std::size_t n = size * count;
    if (body->size() < kMaxBody) body->append(data, std::min(n, kMaxBody - body->size()));
    return n;
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

}  // namespace

std::string ModelOfProbeBody(std::string_view body, bool& found) {
    found = false;
    std::string model;
    auto rest = [](std::string_view line, std::size_t at) {
        return at < line.size() ? std::string(line.substr(at)) : std::string();
    };
    while (!body.empty()) {
        const std::size_t end = body.find('\n');
        std::string_view line = body.substr(0, end);
        body = end == std::string_view::npos ? std::string_view() : body.substr(end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);

        if (line.find("sysinfo.platform = HERON07T(T1)") != std::string_view::npos) {
            found = true;
            return "HERON07T";
        }
        if (line.find("sysinfo.platform = RAVEN07T(T1)") != std::string_view::npos) {
            found = true;
            return "RAVEN07T";
        }
        if (std::size_t at = line.find(kPlatformKey); at != std::string_view::npos) {
            found = true;
            model = rest(line, at + 19);
            if (model != "A_TYPE") return model;
            continue;
        }
        if (std::size_t at = line.find(kModelKey); at != std::string_view::npos) {
            found = true;
            return rest(line, at + 20);
        }
    }
    return model;
}

// A camera address that is a whole stream URL ("rtsp://user:pw@host:554/path")
// is probed at its host: the authority without its user part.
std::string_view HostPartOfStreamUrl(std::string_view address) {
    for (std::string_view scheme : {"rtsp://", "http://"}) {
        if (address.size() <= scheme.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < scheme.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(address[i])) == scheme[i];
        if (!same) continue;
        std::string_view authority = address.substr(scheme.size());
        authority = authority.substr(0, authority.find_first_of("/?#"));
        if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
            authority = authority.substr(at + 1);
        return authority;
    }
    return address;
}

std::string ProbeUrl(std::string_view address, int port) {
    const std::string host = UrlHost(HostPartOfStreamUrl(address));
    if (host.empty() || port < 1 || port > 65535) return "";
    return "http://" + host + ":" + std::to_string(port) + "/" + kQuery;
}

CurlCameraProber::CurlCameraProber(logging::ILogSink& log, ProbeTimeouts timeouts)
    : log_(log), timeouts_(timeouts) {
    // Made once before any probe thread exists: the global set-up is not thread-safe.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

ProbeResult CurlCameraProber::ProbeCameraPlatform(const std::string& address, int port,
                                                  const std::string& user,
                                                  const std::string& password, bool allowBasic) {
    char line[512];
    ProbeResult result;
    // The address as logged: never with the credentials someone wrote into it.
    const std::string shown = platform::RedactCameraAddress(address);
    auto networkFailure = [&](int code) {
        std::snprintf(line, sizeof(line), "%s:%d (%d)", shown.c_str(), port, -1033);
        log_.WriteLog(line, 1);
        std::snprintf(line, sizeof(line), "Unstable network or invalid address (%d)\n", code);
        log_.WriteLog(line, 1);
        result.status = 0;
        result.modelFound = true;
        result.model = "unknown";
        return result;
    };

    const std::string url = ProbeUrl(address, port);
    if (url.empty()) return networkFailure(CURLE_URL_MALFORMAT);
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return networkFailure(CURLE_FAILED_INIT);

    std::string body;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, "SandpiperHTTPSession");
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, timeouts_.connectMs);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, timeouts_.totalMs);
    // Two methods (or Digest alone): libcurl sends nothing before the camera's challenge.
    curl_easy_setopt(
        c, CURLOPT_HTTPAUTH,
        static_cast<long>(allowBasic ? CURLAUTH_BASIC | CURLAUTH_DIGEST : CURLAUTH_DIGEST));
    curl_easy_setopt(c, CURLOPT_USERNAME, user.c_str());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.c_str());
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, CollectBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);

    const CURLcode rc = curl_easy_perform(c);
    if (rc != CURLE_OK) return networkFailure(static_cast<int>(rc));
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    if (status != 200) {
        std::snprintf(line, sizeof(line), "%s:%d (%d)-(%d)", shown.c_str(), port, -1034,
                      static_cast<int>(status));
        log_.WriteLog(line, 1);
        long offered = 0;
        curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered);
        if (status == 401 && !allowBasic && !user.empty() && (offered & CURLAUTH_BASIC) != 0 &&
            (offered & CURLAUTH_DIGEST) == 0)
            log_.WriteLog(platform::BasicRefusedReason("HTTP"), 1);
    }
    result.status = 1;
    // The camera's text is kept short and free of control characters before anyone
    // stores or logs it.
    result.model = platform::CleanCameraText(ModelOfProbeBody(body, result.modelFound));
    return result;
}

}  // namespace zeb::cameras
