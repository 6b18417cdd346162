// The stream URL of a camera: a full rtsp:// or http:// address is used as it
// stands (credentials added when it has none); otherwise the URL is built from
// the host, the ports, the transport and the stream type by the path table.
#pragma once

#include <string>
#include <string_view>

#include "camlink/settings.h"
#include "contracts/net_open_sdk.h"
#include "platform/text_rules.h"

namespace zeb::camlink {

// How libavformat is to open the URL.
enum class Transport { kRtspUdp, kRtspTcp, kRtspHttpTunnel, kHttp };

struct StreamTarget {
    std::string url;  // carries the credentials: never log it, log Redacted() instead
    Transport transport = Transport::kRtspTcp;
    STREMA_TYPE streamType = ST_H264;  // what the recorder asked for
    bool allowBasic = false;           // Basic authentication answered over plain RTSP/HTTP
    std::string Redacted() const;
};

struct ConnectRequest {
    std::string address;  // host, host:port, [v6]:port, or a full URL
    unsigned port = 0;    // the camera's HTTP port
    std::string user;
    std::string password;
    TRANS_PROTOCOL protocol = TRANSFER_RTPTCP;
    STREMA_TYPE streamType = ST_H264;
    bool allowBasic = false;
};

// Percent-encodes everything but the unreserved characters (A-Z a-z 0-9 - . _ ~).
std::string PercentEncode(std::string_view text);
// The URL with any user name and password replaced by "***" (the platform's one redaction).
using platform::RedactUrl;
// The stream target of a request under the given path table.
StreamTarget BuildStreamTarget(const ConnectRequest& request, const UrlTable& table);
// The path of a stream type in a table ("" = the root).
const std::string& PathOf(const UrlTable& table, STREMA_TYPE type);

}  // namespace zeb::camlink
