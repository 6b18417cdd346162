// SSDP over UDP: the M-SEARCH request and the parsing of its answers.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zeb::scout {

// Larger datagrams are not SSDP answers.
inline constexpr std::size_t kMaxSsdpDatagram = 8192;

struct SsdpResponse {
    std::string location;  // http URL of the device description
    std::string usn;
    std::string st;
    std::string server;
};

std::string BuildMSearch(std::string_view hostPort, std::string_view searchTarget, int mx);
// An answer to an M-SEARCH ("HTTP/1.x 200" with an http LOCATION); nullopt for anything else.
std::optional<SsdpResponse> ParseSsdpResponse(std::string_view datagram);
// "uuid:abc::upnp:rootdevice" -> "uuid:abc"; empty when the USN names no device.
std::string UdnFromUsn(std::string_view usn);

}  // namespace zeb::scout
