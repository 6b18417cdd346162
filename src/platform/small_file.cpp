#include "platform/small_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <sstream>

#include "platform/text_rules.h"

namespace zeb::platform {

namespace {

FileFacts FactsOf(const struct stat& st) {
    FileFacts f;
    f.mode = st.st_mode & 07777;
    f.owner = st.st_uid;
    f.mtimeNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    f.size = st.st_size;
    return f;
}

}  // namespace

bool StatRegularFile(const std::string& path, FileFacts& facts) {
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    facts = FactsOf(st);
    return true;
}

bool ReadSmallFile(const std::string& path, std::size_t maxBytes, std::string& content,
                   FileFacts* facts) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::size_t>(st.st_size) <= maxBytes;
    content.clear();
    if (ok) {
        // Read to the end: a file that grew since fstat is cut at maxBytes + 1 and refused.
        char buffer[4096];
        for (;;) {
            const ssize_t n = read(fd, buffer, sizeof buffer);
            if (n < 0) ok = false;
            if (n <= 0) break;
            content.append(buffer, static_cast<std::size_t>(n));
            if (content.size() > maxBytes) {
                ok = false;
                break;
            }
        }
    }
    if (ok && facts != nullptr) *facts = FactsOf(st);
    close(fd);
    return ok;
}

bool ReplaceSmallFile(const std::string& path, const std::string& content, mode_t mode) {
    const std::string part = path + ".part";
    unlink(part.c_str());
    const int fd = open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return false;
    bool written = fchmod(fd, mode) == 0;
    for (std::size_t at = 0; written && at < content.size();) {
        const ssize_t n = write(fd, content.data() + at, content.size() - at);
        written = n > 0;
        if (written) at += static_cast<std::size_t>(n);
    }
    written = close(fd) == 0 && written;
    if (written && rename(part.c_str(), path.c_str()) == 0) return true;
    unlink(part.c_str());
    return false;
}

void ForEachSetting(
    const std::string& text, std::size_t maxValue,
    const std::function<void(const std::string& key, const std::string& value)>& fn) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || line[0] == '#') continue;
        const std::string value = line.substr(eq + 1);
        if (value.size() > maxValue || !IsPrintableText(value)) continue;
        fn(line.substr(0, eq), value);
    }
}

void SettingFlag(const std::string& value, bool& out) {
    if (value == "0" || value == "1") out = value == "1";
}

bool ReadSettingsFile(const std::string& path, std::size_t maxBytes, std::string& text,
                      std::int64_t* mtimeNs) {
    FileFacts facts;
    const bool read = ReadSmallFile(path, maxBytes, text, &facts);
    if (mtimeNs) *mtimeNs = read ? facts.mtimeNs : 0;
    return read;
}

std::string ConfiguredListenAddress(const std::string& settingsFile) {
    std::string content;
    if (!ReadSmallFile(settingsFile, 65536, content)) return {};
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        if (line.rfind("listen=", 0) == 0) return line.substr(7);
        start = end + 1;
    }
    return {};
}

}  // namespace zeb::platform
