#include "camlink/auth_check.h"

#include <algorithm>
#include <vector>

#include "camlink/byte_stream.h"
#include "camlink/rtsp_message.h"

namespace zeb::camlink {

bool OffersBasicOnly(const std::string& url, const std::atomic<bool>& stop, int waitMs,
                     std::int64_t deadlineMs) {
    RtspUrl parsed;
    if (!ParseRtspUrl(url, parsed) || parsed.user.empty()) return false;
    TcpStream stream(stop);
    if (stream.Open(parsed.host, parsed.port, waitMs) != NetError::kOk) return false;
    // Without credentials, and the challenge never answered: the camera prepares no
    // stream for it that libavformat's DESCRIBE right after could find being torn down.
    const std::string request = "DESCRIBE " + parsed.request +
                                " RTSP/1.0\r\nCSeq: 1\r\nUser-Agent: camlink\r\n"
                                "Accept: application/sdp\r\n\r\n";
    if (stream.Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                     waitMs) != NetError::kOk)
        return false;
    std::vector<std::uint8_t> buffer(kMaxRtspHeader);
    std::size_t end = 0;
    RtspMessage answer;
    for (;;) {
        const std::int64_t left = std::min<std::int64_t>(deadlineMs - MonotonicMs(), waitMs);
        if (left <= 0 || end == buffer.size()) return false;
        const long n =
            stream.Read(buffer.data() + end, buffer.size() - end, static_cast<int>(left));
        if (n <= 0) return false;
        end += static_cast<std::size_t>(n);
        const long taken = ParseRtspMessage(std::span(buffer).first(end), answer, true);
        if (taken < 0) return false;
        if (taken > 0) break;
    }
    RtspAuth auth;  // Basic not allowed
    auth.SetCredentials(parsed.user, parsed.password);
    return answer.response && answer.status == 401 && !auth.Challenge(answer.authenticate) &&
           auth.RefusedBasic();
}

}  // namespace zeb::camlink
