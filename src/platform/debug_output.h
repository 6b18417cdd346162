// The platform's debugger output: one line to standard error. Never carries secrets:
// the user information of any URL in it is written as "***".
#pragma once

#include <string_view>

namespace zeb::platform {

void OutputDebugLine(std::string_view text);

}  // namespace zeb::platform
