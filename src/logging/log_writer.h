// The daily log file and the on-screen log: "<MM-DD hh:mm:ss> message \n" in
// "<root>/ZEB NVR/Log/YYYYMMDD.txt", and "<hh:mm:ss> message" appended to the
// on-screen list. Safe from any thread; never blocks on the window thread.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "contracts/log_sink.h"
#include "platform/clock.h"
#include "ui/list_model.h"

namespace zeb::logging {

// Longest message text that fits one file line; longer ones are split.
inline constexpr std::size_t kMaxLogMessage = 492;
// Lines the on-screen log keeps; the oldest goes first (the daily file keeps all).
inline constexpr int kMaxScreenLines = 5000;

class LogWriter final : public ILogSink {
  public:
    LogWriter(platform::IClock& clock, ui::ListModel* screen);

    // The configuration root; until it is set, lines go to the screen only.
    void SetAppDataPath(const std::string& path);
    std::string LogFolder() const;

    // The user information of any URL in the message is written as "***".
    void WriteLog(const std::string& message, int show) override;
    void WriteLogLines(const std::vector<std::string>& lines, int show) override;

  private:
    void Write(const std::string& message, int show);

    platform::IClock& clock_;
    ui::ListModel* screen_;
    std::mutex groupMutex_;  // one writer's lines at a time; taken before mutex_
    mutable std::mutex mutex_;
    std::string appDataPath_;
};

// Splits text into pieces of at most maxBytes, never inside a UTF-8 sequence.
std::vector<std::string> SplitLogMessage(const std::string& text, std::size_t maxBytes);

}  // namespace zeb::logging
