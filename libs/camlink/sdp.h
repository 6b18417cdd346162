// The parts of a session description (SDP) the RTSP receiver needs: the video
// streams, their payload format, clock, control URL and format parameters.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zeb::camlink {

constexpr std::size_t kMaxSdpLines = 512;

struct SdpVideo {
    int payloadType = -1;
    std::string encoding;  // upper case: "H264", "MP4V-ES", "JPEG", ...
    int clockRate = 90000;
    std::string control;  // as written (relative or absolute)
    std::string fmtp;     // the format parameters after the payload type
    int frameRate = 0;    // a=framerate, 0 when absent
};

struct SessionDescription {
    std::string control;  // session-level a=control
    std::vector<SdpVideo> video;
};

// False when the text is no session description or over the bounds.
bool ParseSdp(std::string_view text, SessionDescription& out);

// The value of one format parameter ("name=value;...") or "" when absent.
std::string FmtpParam(std::string_view fmtp, std::string_view name);

// The URL a stream's requests go to: an absolute control as it stands, "*" or
// none the base, else the control below the base.
std::string ResolveControl(const std::string& base, const std::string& control);

}  // namespace zeb::camlink
