#include "logging/log_writer.h"

#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <vector>

#include "platform/paths.h"
#include "platform/text_rules.h"

namespace zeb::logging {

LogWriter::LogWriter(platform::IClock& clock, ui::ListModel* screen)
    : clock_(clock), screen_(screen) {}

void LogWriter::SetAppDataPath(const std::string& path) {
    std::lock_guard lock(mutex_);
    appDataPath_ = path;
}

std::string LogWriter::LogFolder() const {
    std::lock_guard lock(mutex_);
    return appDataPath_.empty() ? std::string() : appDataPath_ + "/ZEB NVR/Log/";
}

std::vector<std::string> SplitLogMessage(const std::string& text, std::size_t maxBytes) {
    std::vector<std::string> pieces;
    std::size_t pos = 0;
    while (text.size() - pos > maxBytes) {
        std::size_t cut = pos + maxBytes;
        // Step back over UTF-8 continuation bytes so a character is never split.
        while (cut > pos && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
        if (cut == pos) cut = pos + maxBytes;
        pieces.push_back(text.substr(pos, cut - pos));
        pos = cut;
    }
    pieces.push_back(text.substr(pos));
    return pieces;
}

void LogWriter::WriteLog(const std::string& message, int show) {
    std::lock_guard group(groupMutex_);
    Write(message, show);
}

void LogWriter::WriteLogLines(const std::vector<std::string>& lines, int show) {
    std::lock_guard group(groupMutex_);
    for (const std::string& line : lines) Write(line, show);
}

void LogWriter::Write(const std::string& text, int show) {
    // No camera credentials in a log, whoever wrote the line.
    const std::string message = platform::RedactUrl(text);
    int index = screen_ != nullptr ? screen_->GetItemCount() : 0;
    // A recorder left alone for months must not grow its screen log without bound.
    if (show != 0 && index >= kMaxScreenLines && screen_->DeleteItem(0)) --index;
    const SYSTEMTIME st = platform::NowLocal(clock_);

    if (show != 0 && screen_ != nullptr) {
        char stamp[48];
        std::snprintf(stamp, sizeof(stamp), "<%02d:%02d:%02d> ", st.wHour, st.wMinute, st.wSecond);
        screen_->InsertItem(index, stamp + message);
    }

    const std::string folder = LogFolder();
    if (folder.empty()) return;
    platform::CreateFolderPath(folder);

    char name[64];
    std::snprintf(name, sizeof(name), "%02d%02d%02d.txt", st.wYear, st.wMonth, st.wDay);
    char prefix[64];
    std::snprintf(prefix, sizeof(prefix), "<%02d-%02d %02d:%02d:%02d> ", st.wMonth, st.wDay,
                  st.wHour, st.wMinute, st.wSecond);
    std::string lines;
    for (const auto& piece : SplitLogMessage(message, kMaxLogMessage)) {
        lines += prefix;
        lines += piece;
        lines += " \n";
    }

    // One append per call: lines of concurrent writers never interleave inside a line.
    std::lock_guard lock(mutex_);
    int fd = open((folder + name).c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const char* p = lines.data();
    std::size_t left = lines.size();
    while (left > 0) {
        ssize_t n = write(fd, p, left);
        if (n <= 0) break;
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    close(fd);
}

}  // namespace zeb::logging
