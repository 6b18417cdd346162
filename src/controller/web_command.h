// Recognition of web command texts and the masking of their secrets.
#pragma once

#include <cstdint>
#include <string>

namespace zeb::controller {

enum WebCommandCode : int {
    WEB_CMD_DEVICE = 101,
    WEB_CMD_STORAGE = 201,
    WEB_CMD_SECURITY = 301,
    WEB_CMD_SCHEDULE = 401,
    WEB_CMD_SYSTEM = 501,
    WEB_CMD_SEARCH_DEVICE = 1001,
    // Added for the web server; never recognised by prefix, only by the sender's code.
    WEB_CMD_RESTORE = 601,
    WEB_CMD_STATUS = 701,
};

// The code of the first table prefix standing at position 0, or senderCode.
std::uintptr_t RecognizeWebCommand(const std::string& text, std::uintptr_t senderCode);
// The text with the value of every key naming a password ("PW") replaced by "****".
std::string MaskCommandSecrets(const std::string& text);

}  // namespace zeb::controller
