// The fields of a web command text: "key=value" pairs joined by "&".
#pragma once

#include <string_view>
#include <vector>

namespace zeb::recording {

struct CommandField {
    std::string_view key;    // text before the first "="
    std::string_view value;  // text after it ("" when there is none)
};

// Splits text at "&" and each field at its first "="; views point into text.
std::vector<CommandField> SplitCommandFields(std::string_view text);

// True when key occurs in text at a position other than its very start: how the
// schedule command tests for its optional settings.
bool KeyOccursAfterStart(std::string_view text, std::string_view key);

}  // namespace zeb::recording
