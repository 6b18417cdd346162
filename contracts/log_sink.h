// The one log sink of the recorder: WriteLog(message, show). Callable from any
// thread. The message is written literally (never used as a format).
#pragma once

#include <string>
#include <vector>

namespace zeb::logging {

class ILogSink {
  public:
    virtual ~ILogSink() = default;
    // show != 0: also append the screen line to the on-screen log.
    virtual void WriteLog(const std::string& message, int show) = 0;
    // Lines that belong together, with no other writer's line between them.
    virtual void WriteLogLines(const std::vector<std::string>& lines, int show) {
        for (const std::string& line : lines) WriteLog(line, show);
    }
};

}  // namespace zeb::logging
