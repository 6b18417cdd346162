#include "scout/ssdp.h"

#include <cctype>

namespace zeb::scout {

namespace {

constexpr std::size_t kMaxUrl = 1024;

std::string_view Trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) !=
            std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

bool IsPrintableUrl(std::string_view url) {
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

}  // namespace

std::string BuildMSearch(std::string_view hostPort, std::string_view searchTarget, int mx) {
    std::string m = "M-SEARCH * HTTP/1.1\r\nHOST: ";
    m.append(hostPort);
    m += "\r\nMAN: \"ssdp:discover\"\r\nMX: ";
    m += std::to_string(mx);
    m += "\r\nST: ";
    m.append(searchTarget);
    m += "\r\n\r\n";
    return m;
}

std::optional<SsdpResponse> ParseSsdpResponse(std::string_view datagram) {
    if (datagram.empty() || datagram.size() > kMaxSsdpDatagram) return std::nullopt;
    std::size_t eol = datagram.find('\n');
    std::string_view status = Trim(datagram.substr(0, eol));
    // "HTTP/1.1 200 OK": version, then the code as its own word.
    if (status.size() < 12 || !EqualsNoCase(status.substr(0, 7), "HTTP/1.") ||
        (status.substr(8, 5) != " 200 " && status.substr(8) != " 200"))
        return std::nullopt;
    SsdpResponse r;
    while (eol != std::string_view::npos) {
        std::size_t start = eol + 1;
        eol = datagram.find('\n', start);
        std::string_view line = Trim(datagram.substr(
            start, eol == std::string_view::npos ? std::string_view::npos : eol - start));
        if (line.empty()) break;  // end of the header
        std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view name = Trim(line.substr(0, colon));
        std::string value(Trim(line.substr(colon + 1)));
        if (EqualsNoCase(name, "LOCATION"))
            r.location = value;
        else if (EqualsNoCase(name, "USN"))
            r.usn = value;
        else if (EqualsNoCase(name, "ST"))
            r.st = value;
        else if (EqualsNoCase(name, "SERVER"))
            r.server = value;
    }
    if (r.location.size() > kMaxUrl || !IsPrintableUrl(r.location) ||
        !EqualsNoCase(std::string_view(r.location).substr(0, 7), "http://") ||
        r.location.size() <= 7)
        return std::nullopt;
    return r;
}

std::string UdnFromUsn(std::string_view usn) {
    if (usn.size() < 5 || !EqualsNoCase(usn.substr(0, 5), "uuid:")) return {};
    std::size_t end = usn.find("::");
    std::string udn(usn.substr(0, end));
    return udn.size() > 5 ? udn : std::string();
}

}  // namespace zeb::scout
