// Which description locations the finder may read: only the device that answered.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zeb::scout {

enum class LocationVerdict {
    kAllowed,
    kNotAnAddress,  // the host is a name or not a plain dotted IPv4 address
    kNotTheSender,  // the host is not the address the answer came from
    kLoopback,      // 127.0.0.0/8 or 0.0.0.0/8, and loopback is not allowed
    kOwnAddress,    // one of this machine's addresses
};

// The reason as a log text ("loopback", "not the sender", ...).
const char* VerdictText(LocationVerdict verdict);

// An http LOCATION (as ParseSsdpResponse accepts it) checked against the dotted
// IPv4 address the answer came from and this machine's own addresses. A loopback
// host passes only when allowLoopback is set and the answer itself came from
// that loopback address; the own-address check does not apply to it then.
LocationVerdict CheckLocation(std::string_view location, std::string_view sender,
                              const std::vector<std::string>& ownAddresses, bool allowLoopback);

// This machine's IPv4 interface addresses (getifaddrs); empty when unknown.
std::vector<std::string> InterfaceAddresses();

}  // namespace zeb::scout
