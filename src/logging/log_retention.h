// Deletion of daily log files older than the retention period, on a thread of
// its own. Start, wait and the thread's end are handed over without a race: only
// the owning (window) thread touches the thread object; the worker only clears
// the running flag as its last action.
#pragma once

#include <atomic>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "contracts/log_sink.h"
#include "platform/clock.h"

namespace zeb::logging {

// Days between the date in a log file's name and today, or a verdict.
// Returns true and sets days when the name carries a usable date; for names
// whose year is below 1900 ("readme.txt"), true with days = INT_MAX (infinitely
// old); false for a year of 1900 or later with an impossible month or day (skip).
bool LogFileAgeDays(const std::string& fileName, const SYSTEMTIME& todayLocal, int& days);
// True when that file is to be deleted under a retention of keepDays.
bool LogFileExpired(const std::string& fileName, const SYSTEMTIME& todayLocal, int keepDays);

class LogRetention {
  public:
    // keepDays is read at each run (the controller's m_nLogKeepDays).
    LogRetention(platform::IClock& clock, ILogSink& log, std::function<std::string()> logFolder,
                 const int& keepDays);
    ~LogRetention();
    LogRetention(const LogRetention&) = delete;
    LogRetention& operator=(const LogRetention&) = delete;

    // Starts the clean-up thread unless one is running. Call on the owning thread.
    void StartLogCleanThread();
    bool Running() const { return running_.load(); }
    // After Running() turned false: joins the finished thread. Call on the owning thread.
    void ForgetFinished();

    // The thread's body, also callable directly in tests.
    void DeleteLogFileThread();

  private:
    platform::IClock& clock_;
    ILogSink& log_;
    std::function<std::string()> logFolder_;
    const int& keepDays_;
    std::atomic<bool> running_{false};
    std::thread thread_;
};

}  // namespace zeb::logging
