// Text rules shared by the recorder and its companions: string literals for
// scripts, the dynamic-DNS host name, and texts that come from cameras.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zeb::platform {

// text as a JSON string literal, quotes included, safe inside JavaScript and an
// HTML script element: quote, backslash, control characters, "<", ">", "&" and
// U+2028/U+2029 (as UTF-8) are escaped; all other bytes pass unchanged.
std::string JsonString(std::string_view text);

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

}  // namespace zeb::platform
