// Reading the fields of a web command text: key=value pairs joined by "&", the
// key before the first "=", the value up to a second "=".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/text_rules.h"

namespace zeb::config {

struct CommandField {
    std::string_view key;    // text before the first "="
    std::string_view value;  // text after it ("" when there is none)
};

// Splits text at "&" and each field at its first "="; views point into text.
std::vector<CommandField> SplitCommandFields(std::string_view text);
// A field's value up to a second "=", as the device and system handlers take it.
inline std::string_view UpToSecondEquals(std::string_view value) {
    return value.substr(0, value.find('='));
}

// The value of the first field named key; "" when there is none or it has no "=".
std::string CommandFieldValue(const std::string& text, const std::string& key);

// %XX sequences decoded ("+" stays as it is); a malformed sequence is kept.
using platform::PercentDecode;

}  // namespace zeb::config
