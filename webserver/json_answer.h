// JSON answers of the web server's routes.
#pragma once

#include <httplib.h>

#include <string>

#include "platform/text_rules.h"

namespace zeb::web {

inline void SendJson(httplib::Response& res, int status, const std::string& body) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(body, "application/json");
}

inline void SendError(httplib::Response& res, int status, const std::string& message) {
    SendJson(res, status, "{\"ok\":false,\"error\":" + platform::JsonString(message) + "}");
}

}  // namespace zeb::web
