// Recognition of web command texts and the masking of their secrets.
#pragma once

#include <cstdint>
#include <string>

#include "core/window_ids.h"

namespace zeb::controller {

// The code of the first table prefix standing at position 0, or senderCode.
std::uintptr_t RecognizeWebCommand(const std::string& text, std::uintptr_t senderCode);
// The text with the value of every key naming a password ("PW") replaced by "****"
// and the credentials of a camera address ("CamAddr") by "***".
std::string MaskCommandSecrets(const std::string& text);

}  // namespace zeb::controller
