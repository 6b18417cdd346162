// Reading the fields of a web command text: key=value pairs joined by "&", the
// key before the first "=", the value up to a second "=".
#pragma once

#include <string>

namespace zeb::config {

// The value of the first field named key; "" when there is none or it has no "=".
std::string CommandFieldValue(const std::string& text, const std::string& key);

// %XX sequences decoded ("+" stays as it is); a malformed sequence is kept.
std::string PercentDecode(const std::string& text);

}  // namespace zeb::config
