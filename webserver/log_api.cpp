#include "webserver/log_api.h"

#include <dirent.h>
#include <fcntl.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <optional>
#include <tuple>
#include <vector>

#include "webserver/command_text.h"
#include "webserver/json_answer.h"

namespace zeb::web {
namespace {

constexpr std::size_t kMaxLogFile = 64u << 20;  // of a larger file the newest part is read
constexpr std::size_t kMaxQuery = 200;
constexpr int kDefaultPage = 100;

std::string Lower(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool Digits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "YYYYMMDD.txt" -> "YYYY-MM-DD"; "" for any other name.
std::string DayOfFileName(const std::string& name) {
    if (name.size() != 12 || name.compare(8, 4, ".txt") != 0 || !Digits(name.substr(0, 8)))
        return {};
    return name.substr(0, 4) + "-" + name.substr(4, 2) + "-" + name.substr(6, 2);
}

// A bound of the time filter as "YYYY-MM-DD hh:mm:ss": a date, or a date with "Thh:mm" or
// "Thh:mm:ss" (the value of a datetime-local input). An upper bound takes the whole day or
// minute it names. Nullopt when malformed.
std::optional<std::string> TimeBound(const std::string& text, bool upper) {
    const std::string_view s = text;
    auto at = [&](std::size_t pos, std::size_t n) { return Digits(s.substr(pos, n)); };
    if (s.size() < 10 || !at(0, 4) || s[4] != '-' || !at(5, 2) || s[7] != '-' || !at(8, 2))
        return std::nullopt;
    std::string out = text.substr(0, 10) + " ";
    if (s.size() == 10) return out + (upper ? "23:59:59" : "00:00:00");
    if ((s[10] != 'T' && s[10] != ' ') || s.size() < 16 || !at(11, 2) || s[13] != ':' || !at(14, 2))
        return std::nullopt;
    out += text.substr(11, 5);
    if (s.size() == 16) return out + (upper ? ":59" : ":00");
    if (s.size() != 19 || s[16] != ':' || !at(17, 2)) return std::nullopt;
    return out + text.substr(16, 3);
}

// The file's text (its newest kMaxLogFile bytes); nullopt for a link, a non-regular file or
// an unreadable one.
std::optional<std::string> ReadLogFile(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::nullopt;
    struct stat st {};
    std::optional<std::string> text;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        const auto size = static_cast<std::size_t>(st.st_size);
        const std::size_t want = std::min(size, kMaxLogFile);
        std::string data(want, '\0');
        std::size_t got = 0;
        while (got < want) {
            ssize_t n =
                ::pread(fd, data.data() + got, want - got, static_cast<off_t>(size - want + got));
            if (n <= 0) break;
            got += static_cast<std::size_t>(n);
        }
        data.resize(got);
        // A cut file starts at its first whole line.
        if (want < size) data.erase(0, data.find('\n') + 1);
        text = std::move(data);
    }
    ::close(fd);
    return text;
}

struct LogLine {
    std::string time;  // "YYYY-MM-DD hh:mm:ss"
    std::string text;
};

// "<MM-DD hh:mm:ss> text " of the file of day "YYYY-MM-DD".
LogLine ParseLine(const std::string& day, std::string_view raw) {
    while (!raw.empty() && (raw.back() == ' ' || raw.back() == '\r')) raw.remove_suffix(1);
    LogLine line;
    if (raw.size() >= 16 && raw[0] == '<' && raw[15] == '>' && raw[3] == '-' && raw[6] == ' ') {
        line.time =
            day.substr(0, 5) + std::string(raw.substr(1, 5)) + " " + std::string(raw.substr(7, 8));
        raw.remove_prefix(raw.size() > 16 && raw[16] == ' ' ? 17 : 16);
    } else {
        line.time = day + " 00:00:00";
    }
    line.text = std::string(raw);
    return line;
}

bool HasAny(const std::string& lower, std::initializer_list<const char*> words) {
    for (const char* w : words)
        if (lower.find(w) != std::string::npos) return true;
    return false;
}

}  // namespace

LogLevel ClassifyLogLine(std::string_view text) {
    const std::string lower = Lower(text);
    if (lower.find_first_not_of(" \t\r\n") == std::string::npos) return LogLevel::Trace;
    if (HasAny(lower, {"fail", "error", "(-", "lost", "refused", "disconnect", "cannot",
                       "could not", "did not", "unreadable", "warning", "nothing left"}))
        return LogLevel::Warning;
    if (HasAny(lower, {"bchkreconnect", "bcameratoken=", "*****"})) return LogLevel::Trace;
    return LogLevel::Info;
}

const char* LogLevelName(LogLevel level) {
    switch (level) {
        case LogLevel::Trace:
            return "trace";
        case LogLevel::Warning:
            return "warning";
        default:
            return "info";
    }
}

void LogApi::Handle(const httplib::Request& req, httplib::Response& res) const {
    auto number = [&](const char* key, int min, int max, int otherwise) -> std::optional<int> {
        if (!req.has_param(key)) return otherwise;
        return ParseInt(req.get_param_value(key), min, max);
    };
    const std::optional<int> page = number("page", 0, 100000, 0);
    const std::optional<int> limit = number("limit", 1, kMaxLogPage, kDefaultPage);
    if (!page || !limit) {
        SendError(res, 400,
                  "page is a number from 0; limit a number from 1 to " +
                      std::to_string(kMaxLogPage) + ".");
        return;
    }
    std::string from = "0000-00-00 00:00:00", to = "9999-99-99 99:99:99";
    const std::tuple<const char*, std::string*, bool> bounds[] = {{"from", &from, false},
                                                                  {"to", &to, true}};
    for (auto [key, bound, upper] : bounds) {
        if (req.get_param_value(key).empty()) continue;
        std::optional<std::string> t = TimeBound(req.get_param_value(key), upper);
        if (!t) {
            SendError(res, 400,
                      std::string(key) + " is a date YYYY-MM-DD, optionally with Thh:mm[:ss].");
            return;
        }
        *bound = *t;
    }
    LogLevel least = LogLevel::Info;
    const std::string level = req.get_param_value("level");
    if (level == "warning") {
        least = LogLevel::Warning;
    } else if (level == "all") {
        least = LogLevel::Trace;
    } else if (!level.empty() && level != "info") {
        SendError(res, 400, "level is warning, info or all.");
        return;
    }
    const std::string query = Lower(req.get_param_value("q"));
    if (query.size() > kMaxQuery) {
        SendError(res, 400, "The text filter is at most 200 characters.");
        return;
    }

    // The folder's day files, newest first; nothing but their names is taken from the folder.
    std::vector<std::string> names;
    if (DIR* dir = ::opendir(folder_.c_str())) {
        struct stat st {};
        while (dirent* e = ::readdir(dir))
            if (!DayOfFileName(e->d_name).empty() &&
                ::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                S_ISREG(st.st_mode))
                names.push_back(e->d_name);
        ::closedir(dir);
    }
    std::sort(names.rbegin(), names.rend());

    const std::size_t skip = static_cast<std::size_t>(*page) * static_cast<std::size_t>(*limit);
    std::size_t matched = 0;
    bool more = false;
    std::string lines, days;
    for (const std::string& name : names) {
        const std::string day = DayOfFileName(name);
        days += (days.empty() ? "" : ",") + platform::JsonString(day);
        if (more || day < from.substr(0, 10) || day > to.substr(0, 10)) continue;
        std::optional<std::string> text = ReadLogFile(folder_ + "/" + name);
        if (!text) continue;
        std::size_t end = text->size();
        while (end > 0 && !more) {
            std::size_t start = text->rfind('\n', end - 1);
            start = start == std::string::npos ? 0 : start + 1;
            const std::string_view raw(text->data() + start, end - start);
            end = start == 0 ? 0 : start - 1;
            if (raw.empty() && start + raw.size() == text->size()) continue;  // after the last \n
            LogLine line = ParseLine(day, raw);
            const LogLevel lv = ClassifyLogLine(line.text);
            if (lv < least || line.time < from || line.time > to) continue;
            if (!query.empty() && Lower(line.text).find(query) == std::string::npos) continue;
            if (matched >= skip + static_cast<std::size_t>(*limit)) {
                more = true;
                break;
            }
            if (matched++ < skip) continue;
            lines += std::string(lines.empty() ? "" : ",") +
                     "{\"t\":" + platform::JsonString(line.time) + ",\"level\":\"" +
                     LogLevelName(lv) + "\",\"text\":" + platform::JsonString(line.text) + "}";
        }
    }
    SendJson(res, 200,
             "{\"ok\":true,\"page\":" + std::to_string(*page) +
                 ",\"limit\":" + std::to_string(*limit) + ",\"more\":" + (more ? "true" : "false") +
                 ",\"days\":[" + days + "],\"lines\":[" + lines + "]}");
}

}  // namespace zeb::web
