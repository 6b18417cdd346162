#include "logging/log_retention.h"

#include <dirent.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/paths.h"

namespace zeb::logging {

namespace {

// The platform's decimal conversion: leading blanks, a sign, then digits; none gives 0.
int LeadingInt(const std::string& text) {
    return std::atoi(text.c_str());
}

std::string Field(const std::string& s, std::size_t pos, std::size_t len) {
    return pos < s.size() ? s.substr(pos, len) : std::string();
}

bool EndsWithTxt(const char* name) {
    std::size_t n = std::strlen(name);
    return n >= 4 && strcasecmp(name + n - 4, ".txt") == 0;
}

}  // namespace

bool LogFileAgeDays(const std::string& fileName, const SYSTEMTIME& today, int& days) {
    std::string stem = fileName;
    for (std::size_t pos; (pos = stem.find(".txt")) != std::string::npos;) stem.erase(pos, 4);
    const int year = LeadingInt(Field(stem, 0, 4));
    if (year < 1900) {
        days = INT_MAX;
        return true;
    }
    const int month = LeadingInt(Field(stem, 4, 2));
    const int day = LeadingInt(Field(stem, 6, 2));
    if (month < 1 || month > 12 || day < 1 || day > 31) return false;
    // Whole calendar days, so the age of a file does not depend on the time of
    // day or on a daylight-saving change inside the period.
    const std::int64_t diff = platform::DaysFromCivil(today.wYear, today.wMonth, today.wDay) -
                              platform::DaysFromCivil(year, month, day);
    days = static_cast<int>(std::clamp<std::int64_t>(diff, INT_MIN + 1, INT_MAX - 1));
    return true;
}

bool LogFileExpired(const std::string& fileName, const SYSTEMTIME& today, int keepDays) {
    int days = 0;
    if (!LogFileAgeDays(fileName, today, days)) return false;
    return days > 0 && days > keepDays;
}

LogRetention::LogRetention(platform::IClock& clock, ILogSink& log,
                           std::function<std::string()> logFolder, const int& keepDays)
    : clock_(clock), log_(log), logFolder_(std::move(logFolder)), keepDays_(keepDays) {}

LogRetention::~LogRetention() {
    if (thread_.joinable()) thread_.join();
}

void LogRetention::StartLogCleanThread() {
    if (running_.load()) return;
    if (thread_.joinable()) thread_.join();  // the previous run has ended
    running_.store(true);
    thread_ = std::thread([this] { DeleteLogFileThread(); });
}

void LogRetention::ForgetFinished() {
    if (!running_.load() && thread_.joinable()) thread_.join();
}

void LogRetention::DeleteLogFileThread() {
    log_.WriteLog("================== DeleteLogFileThread====================", 1);
    const SYSTEMTIME now = platform::NowLocal(clock_);
    const std::string folder = logFolder_ ? logFolder_() : std::string();
    const int keepDays = keepDays_;
    if (!folder.empty()) {
        platform::CreateFolderPath(folder);
        if (keepDays >= 1) {
            if (DIR* dir = opendir(folder.c_str())) {
                while (dirent* entry = readdir(dir)) {
                    if (!EndsWithTxt(entry->d_name)) continue;
                    const std::string path = folder + "/" + entry->d_name;
                    struct stat st {};
                    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
                    if (LogFileExpired(entry->d_name, now, keepDays)) unlink(path.c_str());
                }
                closedir(dir);
            }
        }
    }
    running_.store(false);
}

}  // namespace zeb::logging
