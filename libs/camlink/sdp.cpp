#include "camlink/sdp.h"

#include "camlink/rtsp_message.h"
#include "camlink/settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

namespace zeb::camlink {
namespace {

bool ToInt(std::string_view text, int& value) {
    text = TrimBlanks(text);
    const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    return ec == std::errc() && ptr == text.data() + text.size();
}

std::string Upper(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// "<pt> <rest>" of an a=rtpmap or a=fmtp line: false when the payload type differs.
bool ForPayload(std::string_view value, int payloadType, std::string_view& rest) {
    const auto sp = value.find(' ');
    int pt = -1;
    if (sp == std::string_view::npos || !ToInt(value.substr(0, sp), pt) || pt != payloadType)
        return false;
    rest = TrimBlanks(value.substr(sp + 1));
    return true;
}

}  // namespace

bool ParseSdp(std::string_view text, SessionDescription& out) {
    out = SessionDescription{};
    enum class Section { kSession, kVideo, kOther } section = Section::kSession;
    std::size_t lines = 0;
    bool sawVersion = false;
    while (!text.empty()) {
        const auto eol = text.find('\n');
        const std::string_view line = TrimBlanks(text.substr(0, eol));
        text.remove_prefix(eol == std::string_view::npos ? text.size() : eol + 1);
        if (line.empty()) continue;
        if (++lines > kMaxSdpLines) return false;
        if (HasControlChar(line)) continue;  // its control URL could split a request
        if (line.size() < 2 || line[1] != '=') continue;
        const std::string_view value = line.substr(2);
        if (line[0] == 'v') sawVersion = true;
        if (line[0] == 'm') {
            // m=video <port> RTP/AVP <pt> [<pt>...]: the first payload type counts.
            section = Section::kOther;
            if (!value.starts_with("video ")) continue;
            const auto profile = value.find(' ', 6);
            const auto fmt =
                profile == std::string_view::npos ? profile : value.find(' ', profile + 1);
            if (fmt == std::string_view::npos) continue;
            std::string_view formats = TrimBlanks(value.substr(fmt + 1));
            SdpVideo video;
            if (!ToInt(formats.substr(0, formats.find(' ')), video.payloadType) ||
                video.payloadType < 0 || video.payloadType > 127)
                continue;
            if (video.payloadType == 26) video.encoding = "JPEG";  // static payload types
            if (video.payloadType == 32) video.encoding = "MPV";
            out.video.push_back(std::move(video));
            section = Section::kVideo;
            continue;
        }
        if (line[0] != 'a') continue;
        if (section == Section::kSession) {
            if (value.starts_with("control:"))
                out.control = std::string(TrimBlanks(value.substr(8)));
            continue;
        }
        if (section != Section::kVideo) continue;
        SdpVideo& video = out.video.back();
        std::string_view rest;
        if (value.starts_with("control:")) {
            video.control = std::string(TrimBlanks(value.substr(8)));
        } else if (value.starts_with("rtpmap:") &&
                   ForPayload(value.substr(7), video.payloadType, rest)) {
            // <encoding>/<clock>[/<params>]
            const auto slash = rest.find('/');
            video.encoding = Upper(rest.substr(0, slash));
            int clock = 0;
            if (slash != std::string_view::npos) {
                const std::string_view after = rest.substr(slash + 1);
                if (ToInt(after.substr(0, after.find('/')), clock) && clock > 0)
                    video.clockRate = clock;
            }
        } else if (value.starts_with("fmtp:") &&
                   ForPayload(value.substr(5), video.payloadType, rest)) {
            video.fmtp = std::string(rest);
        } else if (value.starts_with("framerate:")) {
            double rate = 0;
            const std::string_view number = TrimBlanks(value.substr(10));
            const auto [ptr, ec] =
                std::from_chars(number.data(), number.data() + number.size(), rate);
            if (ec == std::errc() && rate > 0 && rate <= 1000)
                video.frameRate = static_cast<int>(std::lround(rate));
        }
    }
    return sawVersion;
}

std::string FmtpParam(std::string_view fmtp, std::string_view name) {
    while (!fmtp.empty()) {
        const auto semi = fmtp.find(';');
        const std::string_view item = TrimBlanks(fmtp.substr(0, semi));
        fmtp.remove_prefix(semi == std::string_view::npos ? fmtp.size() : semi + 1);
        const auto eq = item.find('=');
        if (eq == std::string_view::npos) continue;
        if (EqualNoCase(TrimBlanks(item.substr(0, eq)), name))
            return std::string(TrimBlanks(item.substr(eq + 1)));
    }
    return {};
}

std::string ResolveControl(const std::string& base, const std::string& control) {
    if (control.empty() || control == "*") return base;
    if (control.size() > 7 &&
        (control.compare(0, 7, "rtsp://") == 0 || control.compare(0, 7, "RTSP://") == 0))
        return control;
    if (!base.empty() && base.back() == '/') return base + control;
    return base + "/" + control;
}

}  // namespace zeb::camlink
