// The fields of a web command text: "key=value" pairs joined by "&".
#pragma once

#include <string_view>

#include "config/command_fields.h"

namespace zeb::recording {

using config::CommandField;
using config::SplitCommandFields;

// True when key occurs in text at a position other than its very start: how the
// schedule command tests for its optional settings.
bool KeyOccursAfterStart(std::string_view text, std::string_view key);

}  // namespace zeb::recording
