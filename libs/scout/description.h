// Device description documents (UPnP device architecture 1.x): the root
// device's names and presentation URL, read with libxml2 without a DTD,
// entities or network access.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "contracts/upnp_finder.h"

namespace zeb::scout {

// Texts longer than this are cut (model names, URLs, ...).
inline constexpr std::size_t kMaxDescriptionText = 512;

// nullopt when the document is not a well-formed device description or carries a DTD.
std::optional<UPnPDeviceInfo> ParseDeviceDescription(std::string_view xml,
                                                     const std::string& location);

// Resolves a presentation URL against a base: absolute http(s) URLs stand; a
// path is placed on the base's scheme and authority; anything else is dropped.
std::string ResolveUrl(std::string_view base, std::string_view ref);

// UTF-8 to wide text; invalid sequences become U+FFFD.
std::wstring Utf8ToWide(std::string_view utf8);

}  // namespace zeb::scout
