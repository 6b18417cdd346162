#include "scout/location_check.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstdint>
#include <optional>

namespace zeb::scout {

namespace {

// A strict dotted quad (inet_pton refuses "127.1", decimal and hexadecimal forms
// that a URL parser might still take as loopback); host byte order.
std::optional<std::uint32_t> ParseIpv4(std::string_view text) {
    if (text.empty() || text.size() > 15) return std::nullopt;
    std::string s(text);
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    return ntohl(a.s_addr);
}

bool IsLoopback(std::uint32_t a) {
    return (a >> 24) == 127 || (a >> 24) == 0;
}

// The host of "http://HOST[:PORT][/...]" when the authority is exactly that:
// no user part, no brackets, no percent escapes, a port of digits only.
std::optional<std::uint32_t> LocationHost(std::string_view location) {
    constexpr std::string_view kScheme = "http://";
    if (location.size() <= kScheme.size()) return std::nullopt;
    std::string_view authority = location.substr(kScheme.size());
    authority = authority.substr(0, authority.find_first_of("/?#"));
    std::string_view host = authority.substr(0, authority.find(':'));
    if (host.size() < authority.size()) {
        std::string_view port = authority.substr(host.size() + 1);
        if (port.empty() || port.size() > 5) return std::nullopt;
        for (char c : port)
            if (c < '0' || c > '9') return std::nullopt;
    }
    return ParseIpv4(host);
}

}  // namespace

const char* VerdictText(LocationVerdict verdict) {
    switch (verdict) {
        case LocationVerdict::kAllowed:
            return "allowed";
        case LocationVerdict::kNotAnAddress:
            return "host is not an IPv4 address";
        case LocationVerdict::kNotTheSender:
            return "not the sender";
        case LocationVerdict::kLoopback:
            return "loopback";
        case LocationVerdict::kOwnAddress:
            return "own address";
    }
    return "?";
}

LocationVerdict CheckLocation(std::string_view location, std::string_view sender,
                              const std::vector<std::string>& ownAddresses, bool allowLoopback) {
    auto host = LocationHost(location);
    if (!host) return LocationVerdict::kNotAnAddress;
    const bool loopback = IsLoopback(*host);
    if (loopback && !(allowLoopback && (*host >> 24) == 127)) return LocationVerdict::kLoopback;
    auto from = ParseIpv4(sender);
    if (!from || *from != *host) return LocationVerdict::kNotTheSender;
    if (!loopback)
        for (const auto& own : ownAddresses)
            if (ParseIpv4(own) == host) return LocationVerdict::kOwnAddress;
    return LocationVerdict::kAllowed;
}

std::vector<std::string> InterfaceAddresses() {
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
        char text[INET_ADDRSTRLEN];
        const auto* a = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
        if (inet_ntop(AF_INET, &a->sin_addr, text, sizeof(text)) != nullptr) out.emplace_back(text);
    }
    freeifaddrs(list);
    return out;
}

}  // namespace zeb::scout
