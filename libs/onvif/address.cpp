#include "onvif/address.h"

#include <cctype>

#include "scout/location_check.h"

namespace zeb::onvif {

std::optional<UrlParts> SplitUrl(std::string_view url) {
    const auto sep = url.find("://");
    if (sep == std::string_view::npos || sep == 0) return std::nullopt;
    UrlParts parts;
    parts.scheme = std::string(url.substr(0, sep));
    for (char c : parts.scheme)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.')
            return std::nullopt;
    std::string_view rest = url.substr(sep + 3);
    const auto end = rest.find_first_of("/?#");
    std::string_view authority = rest.substr(0, end);
    parts.rest = end == std::string_view::npos ? "/" : std::string(rest.substr(end));
    if (auto at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::string_view host = authority;
    std::string_view port;
    if (!authority.empty() && authority.front() == '[') {
        const auto close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        host = authority.substr(1, close - 1);
        std::string_view after = authority.substr(close + 1);
        if (!after.empty()) {
            if (after.front() != ':') return std::nullopt;
            port = after.substr(1);
        }
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    if (host.empty() || port.size() > 5) return std::nullopt;
    for (char c : port)
        if (c < '0' || c > '9') return std::nullopt;
    parts.host = std::string(host);
    parts.port = std::string(port);
    return parts;
}

bool IsHttpUrl(std::string_view url) {
    constexpr std::string_view kHttp = "http://";
    if (url.size() < kHttp.size()) return false;
    for (std::size_t i = 0; i < kHttp.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != kHttp[i]) return false;
    return true;
}

Status CheckDeviceUrl(const std::string& url, const AddressPolicy& policy) {
    auto parts = SplitUrl(url);
    if (!parts || !IsHttpUrl(url)) return {kErrRefused, "not an http device address"};
    const std::vector<std::string> own =
        policy.ownAddresses ? *policy.ownAddresses : scout::InterfaceAddresses();
    // The device URL is checked as if its own host had answered: the same rules as
    // a UPnP location (dotted IPv4, not loopback, not ours).
    auto verdict = scout::CheckLocation(url, parts->host, own, policy.allowLoopback);
    if (verdict != scout::LocationVerdict::kAllowed)
        return {kErrRefused, std::string("address refused (") + scout::VerdictText(verdict) + ")"};
    return {};
}

std::optional<std::string> OnCameraHost(std::string_view url, std::string_view deviceUrl) {
    auto parts = SplitUrl(url);
    auto device = SplitUrl(deviceUrl);
    if (!parts || !device) return std::nullopt;
    std::string out = parts->scheme + "://" + device->host;
    if (!parts->port.empty()) out += ":" + parts->port;
    return out + parts->rest;
}

}  // namespace zeb::onvif
