// Text rules shared by the recorder, its companions and the camera library:
// string literals for scripts, the dynamic-DNS host name, texts that come from
// cameras, and the user information (credentials) of URLs.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeb::platform {

// text as a JSON string literal, quotes included, safe inside JavaScript and an
// HTML script element: quote, backslash, control characters, "<", ">", "&" and
// U+2028/U+2029 (as UTF-8) are escaped; all other bytes pass unchanged.
std::string JsonString(std::string_view text);

// True when text holds no control character (below 0x20, or 0x7f): a value of a settings line.
bool IsPrintableText(std::string_view text);

// The longest dynamic-DNS host name (one DNS label).
inline constexpr std::size_t kMaxHostLabel = 63;
// True when text holds only letters, digits and "-" (the empty text included).
bool IsHostLabelText(std::string_view text);
// IsHostLabelText and at most kMaxHostLabel characters.
bool IsHostLabel(std::string_view text);

// The longest camera model text kept (names from the camera's own answers).
inline constexpr std::size_t kMaxCameraText = 64;
// A text a camera sent, as it may be stored or logged: control characters
// (below 0x20 and 0x7f) dropped, then cut to at most cap bytes without splitting
// a UTF-8 sequence.
std::string CleanCameraText(std::string_view text, std::size_t cap = kMaxCameraText);

// Whether text begins with lowerHead (written in lower case), ASCII letters of text
// compared without case ("RTSP://cam" begins with "rtsp://").
bool StartsWithNoCase(std::string_view text, std::string_view lowerHead);

// %XX sequences decoded ("+" stays as it is); a malformed sequence is kept.
std::string PercentDecode(std::string_view text);

// The credentials of a URL ("scheme://user:password@host..."), split off. The
// user information is everything before the last "@" of the authority (the part
// after "://" up to the first "/", "?" or "#").
struct UrlCredentials {
    std::string url;       // the URL without "user:password@"
    std::string user;      // percent-decoded
    std::string password;  // percent-decoded; "" when the URL has no ":" in its user information
    bool found = false;    // the URL carried user information ("@" in its authority)
};
UrlCredentials SplitUrlCredentials(std::string_view url);

// A camera address with credentials in it, split the way credentials are kept:
// the address loses its user information; the address's user name goes into
// user when that is empty, and its password into password when that is empty
// and user is (now) the address's user. Explicit fields win: a user set to
// another name drops the address's credentials, a password set keeps its value.
// True when the address carried user information (and was changed).
bool MoveUrlCredentials(std::string& address, std::string& user, std::string& password);

// text with the user information of every URL in it replaced by "***": the one
// redaction for log lines, debug output and texts served or stored that may
// carry a camera address.
std::string RedactUrl(std::string_view text);
// A camera address as it may be logged: RedactUrl, and an address without a
// scheme loses what comes before its last "@" ("user:pw@host" -> "***@host").
std::string RedactCameraAddress(std::string_view address);

// Why credentials were kept back from a camera that offers only Basic authentication
// over an unencrypted protocol ("RTSP", "HTTP") and whose settings do not allow it.
std::string BasicRefusedReason(std::string_view protocol);

// An IPv4 loopback address, ::1, or IPv4 loopback mapped into IPv6.
bool IsLoopbackAddress(std::string_view addr);

}  // namespace zeb::platform
