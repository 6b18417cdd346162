// The camera stream URL: the path table of camlink.ini, the URL built from an
// address (host, host:port, [v6]:port or a full URL) and credentials, and the
// redaction of what is logged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "camlink/settings.h"
#include "camlink/url.h"

namespace {

// The next line of text (without its '\n'); text loses it.
std::string_view NextLine(std::string_view& text) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    return line;
}

}  // namespace

// Input: one byte of transport and stream type, then the lines address, user,
// password and port; anything after an empty line is a camlink.ini.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    std::string_view text(reinterpret_cast<const char*>(data + 1), size - 1);
    zeb::camlink::ConnectRequest request;
    request.protocol = static_cast<TRANS_PROTOCOL>(data[0] & 0x3);
    request.streamType = static_cast<STREMA_TYPE>((data[0] >> 2) % 6);
    const PLATFORM_TYPE platform = static_cast<PLATFORM_TYPE>((data[0] >> 5) & 0x3);
    request.address = NextLine(text);
    request.user = NextLine(text);
    request.password = NextLine(text);
    request.port =
        static_cast<unsigned>(std::strtoul(std::string(NextLine(text)).c_str(), nullptr, 10));
    const std::size_t blank = text.find("\n\n");
    const zeb::camlink::CamLinkSettings settings = zeb::camlink::ParseSettings(
        blank == std::string_view::npos ? std::string_view() : text.substr(blank + 2));

    const zeb::camlink::StreamTarget target =
        zeb::camlink::BuildStreamTarget(request, settings.TableFor(platform));
    // Credentials the URL got from the request never show in what is logged. They
    // go into the authority (between "://" and the first '/', '?' or '#'), which
    // the redaction replaces; what follows is the camlink.ini path or the caller's
    // own URL, and may spell anything, the credentials too.
    const std::string redacted = target.Redacted();
    const std::size_t scheme = redacted.find("://");
    const std::size_t authorityEnd =
        scheme == std::string::npos ? 0 : redacted.find_first_of("/?#", scheme + 3);
    const std::string_view authority = std::string_view(redacted).substr(0, authorityEnd);
    if (!target.url.empty() && !request.user.empty() &&
        authority.find(zeb::camlink::PercentEncode(request.user) + ":" +
                       zeb::camlink::PercentEncode(request.password) + "@") != std::string::npos)
        __builtin_trap();
    (void)zeb::camlink::RedactUrl(request.address);
    (void)zeb::camlink::PercentEncode(request.password);
    (void)zeb::camlink::PathOf(settings.TableFor(platform), request.streamType);
    return 0;
}
