#include "camlink/url.h"

#include <algorithm>
#include <cctype>
#include <charconv>

namespace zeb::camlink {
namespace {

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    }
    return true;
}

// End of the authority part (user info, host, port) of a URL, from its start.
std::size_t AuthorityEnd(std::string_view url, std::size_t start) {
    const auto end = url.find_first_of("/?#", start);
    return end == std::string_view::npos ? url.size() : end;
}

std::string UserInfo(const ConnectRequest& request) {
    if (request.user.empty()) return {};
    return PercentEncode(request.user) + ":" + PercentEncode(request.password) + "@";
}

struct HostPort {
    std::string host;  // ready for a URL: IPv6 literals in brackets
    int port = 0;      // 0 = the address names none
};

bool ParsePort(std::string_view text, int& port) {
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
    return ec == std::errc() && ptr == text.data() + text.size() && port > 0 && port <= 65535;
}

// Splits "host", "host:port", "[v6]:port" or a bare IPv6 literal. False when the
// text could change more of the URL than its host and port.
bool ParseHostPort(std::string_view address, HostPort& out) {
    if (address.empty()) return false;
    if (address.find_first_of("/?#@ \t\r\n%\\") != std::string_view::npos) return false;
    if (address.front() == '[') {
        const auto close = address.find(']');
        if (close == std::string_view::npos || close == 1) return false;
        out.host = std::string(address.substr(0, close + 1));
        const auto rest = address.substr(close + 1);
        if (rest.empty()) return true;
        return rest.front() == ':' && ParsePort(rest.substr(1), out.port);
    }
    const auto colons = std::count(address.begin(), address.end(), ':');
    if (colons == 0) {
        out.host = std::string(address);
        return true;
    }
    if (colons > 1) {  // a bare IPv6 literal
        out.host = "[" + std::string(address) + "]";
        return true;
    }
    const auto colon = address.find(':');
    out.host = std::string(address.substr(0, colon));
    return !out.host.empty() && ParsePort(address.substr(colon + 1), out.port);
}

Transport RtspTransport(TRANS_PROTOCOL protocol) {
    switch (protocol) {
        case TRANSFER_RTPUDP:
            return Transport::kRtspUdp;
        case TRANSFER_HTTP:
            return Transport::kRtspHttpTunnel;
        default:
            return Transport::kRtspTcp;
    }
}

}  // namespace

std::string PercentEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (std::isalnum(u) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += c;
        } else {
            out += '%';
            out += kHex[u >> 4];
            out += kHex[u & 0x0F];
        }
    }
    return out;
}

std::string StreamTarget::Redacted() const {
    return RedactUrl(url);
}

const std::string& PathOf(const UrlTable& table, STREMA_TYPE type) {
    const auto index = static_cast<std::size_t>(type);
    return table.rtspPaths[index < table.rtspPaths.size() ? index : std::size_t{ST_UNKNOWN}];
}

StreamTarget BuildStreamTarget(const ConnectRequest& request, const UrlTable& table) {
    StreamTarget target;
    target.streamType = request.streamType;
    target.allowBasic = request.allowBasic;
    const std::string address(TrimBlanks(request.address));
    const bool rtspUrl = StartsWithNoCase(address, "rtsp://");
    if (rtspUrl || StartsWithNoCase(address, "http://")) {
        constexpr std::size_t start = 7;  // "rtsp://" and "http://" alike
        const auto end = AuthorityEnd(address, start);
        const bool hasUserInfo = address.substr(start, end - start).find('@') != std::string::npos;
        if (end == start) return target;  // no host
        target.url = hasUserInfo
                         ? address
                         : address.substr(0, start) + UserInfo(request) + address.substr(start);
        target.transport = rtspUrl ? RtspTransport(request.protocol) : Transport::kHttp;
        return target;
    }

    HostPort hp;
    if (!ParseHostPort(address, hp)) return target;
    const bool mjpegOverHttp = request.protocol == TRANSFER_HTTP && request.streamType == ST_MJPEG;
    const int httpPort =
        request.port > 0 && request.port <= 65535 ? static_cast<int>(request.port) : 80;
    if (mjpegOverHttp) {
        const int port = hp.port != 0 ? hp.port : httpPort;
        target.url = "http://" + UserInfo(request) + hp.host + ":" + std::to_string(port) + "/" +
                     table.httpMjpegPath;
        target.transport = Transport::kHttp;
        return target;
    }
    target.transport = RtspTransport(request.protocol);
    const int defaultPort =
        target.transport == Transport::kRtspHttpTunnel ? httpPort : table.rtspPort;
    const int port = hp.port != 0 ? hp.port : defaultPort;
    target.url = "rtsp://" + UserInfo(request) + hp.host + ":" + std::to_string(port) + "/" +
                 PathOf(table, request.streamType);
    return target;
}

}  // namespace zeb::camlink
