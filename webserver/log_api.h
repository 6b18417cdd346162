// The recorder's daily logs for the Log page: "<ZEB NVR>/Log/YYYYMMDD.txt", each line
// "<MM-DD hh:mm:ss> message". Read newest first, filtered by time, level and text, in
// pages. Only files of that folder named by a date are read, never a link.
#pragma once

#include <string>
#include <string_view>

#include "webserver/httplib_fwd.h"

namespace zeb::web {

// What a log line is about, by its words (the recorder writes no level):
//   trace   - blank lines and the reconnect pass's state dumps ("bChkReconnect is TRUE***",
//             "#01 : bCameraToken=…"): internal, hidden unless asked for;
//   warning - something refused or went wrong: "fail", "error", "(-" (a negative result
//             code), "lost", "refused", "disconnect", "cannot", "could not", "did not",
//             "unreadable", "warning", "nothing left";
//   info    - every other line.
enum class LogLevel { Trace = 0, Info = 1, Warning = 2 };
LogLevel ClassifyLogLine(std::string_view text);
const char* LogLevelName(LogLevel level);

inline constexpr int kMaxLogPage = 500;

class LogApi {
  public:
    explicit LogApi(std::string logFolder) : folder_(std::move(logFolder)) {}

    // GET /api/log?page=0&limit=100&from=YYYY-MM-DD[Thh:mm[:ss]]&to=…&level=warning|info|all&q=text
    // {"ok":true,"page","limit","more","days":["YYYY-MM-DD"…],"lines":[{"t","level","text"}…]}
    void Handle(const httplib::Request& req, httplib::Response& res) const;

  private:
    std::string folder_;
};

}  // namespace zeb::web
