// What a camera answers in text: RTSP messages (as they arrive, one after
// another), the SDP of a DESCRIBE, the WWW-Authenticate challenges and the
// Authorization header built from them, stream URLs, and an MJPEG stream's
// multipart body with the JPEG frame headers in it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>

#include "camlink/http_mjpeg.h"
#include "camlink/rtsp_message.h"
#include "camlink/sdp.h"

using namespace zeb::camlink;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view line = text.substr(0, text.find('\n'));
    for (const auto parse : {&ParseRtspUrl, &ParseHttpUrl}) {
        RtspUrl url;
        if (!parse(line, url)) continue;
        // What requests name never carries the credentials: no user part is left
        // in its authority.
        const std::string_view request = url.request;
        const std::string_view authority = request.substr(7, request.find_first_of("/?#", 7) - 7);
        if (authority.find('@') != std::string_view::npos) std::abort();
    }
    RtspMessage answer;
    if (ParseRtspMessage({data, size}, answer, true) > 0 && !answer.body.empty()) std::abort();
    // The body as an MJPEG stream, split at a few block ends.
    MultipartReader reader(size > 0 && data[0] == '-' ? "--frame" : "frame");
    for (std::size_t pos = 0; pos < size;) {
        const std::size_t block = 1 + (pos * 7919 + size) % 4096;
        const std::size_t take = std::min(block, size - pos);
        reader.Feed({data + pos, take}, [](std::span<const std::uint8_t> part) {
            if (part.size() > kMaxMjpegPart) std::abort();
            int width = 0, height = 0;
            if (JpegSize(part, width, height) && (width <= 0 || height <= 0)) std::abort();
        });
        pos += take;
    }
    std::span<const std::uint8_t> rest(data, size);
    RtspAuth auth;
    auth.SetCredentials("user", "pass\"word");
    auth.AllowBasic(size % 2 == 0);  // Basic answered, or refused
    for (int n = 0; n < 16 && !rest.empty(); ++n) {
        RtspMessage message;
        const long used = ParseRtspMessage(rest, message);
        if (used <= 0) break;
        if (static_cast<std::size_t>(used) > rest.size()) std::abort();
        rest = rest.subspan(static_cast<std::size_t>(used));
        SessionDescription sdp;
        if (ParseSdp(message.body, sdp)) {
            for (const SdpVideo& video : sdp.video) {
                // A control URL goes into a request line: no control character in it.
                if (HasControlChar(ResolveControl(message.contentBase, video.control)))
                    std::abort();
                (void)FmtpParam(video.fmtp, "sprop-parameter-sets");
            }
        }
        if (auth.Challenge(message.authenticate)) {
            // The header is one line: nothing a camera sends splits it.
            const std::string header = auth.Header("DESCRIBE", "rtsp://127.0.0.1/x");
            if (header.find('\r') != header.size() - 2 || header.find('\n') != header.size() - 1)
                std::abort();
        }
    }
    return 0;
}
