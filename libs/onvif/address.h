// Where the library may send: a camera's own IPv4 address only (never loopback
// or this machine's addresses, unless the policy allows loopback), and every
// address a camera names for its services moved onto that host.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/onvif_client.h"

namespace zeb::onvif {

struct UrlParts {
    std::string scheme;  // "http", "rtsp", ...
    std::string host;    // without brackets
    std::string port;    // digits, or "" for the scheme's default
    std::string rest;    // path, query and fragment ("/" when empty)
};

// scheme://[userinfo@]host[:port][/rest]; the user information is dropped.
std::optional<UrlParts> SplitUrl(std::string_view url);

// True when url starts with "http://" (any case): the UPnP location rule reads the
// host after the scheme without checking the scheme itself.
bool IsHttpUrl(std::string_view url);

// An http device URL the policy allows: a dotted IPv4 host, no user part.
Status CheckDeviceUrl(const std::string& url, const AddressPolicy& policy);

// url (a service, stream or snapshot address the camera gave) with its host
// replaced by the device URL's host and its credentials dropped; nullopt when
// either does not parse.
std::optional<std::string> OnCameraHost(std::string_view url, std::string_view deviceUrl);

}  // namespace zeb::onvif
