#include "webserver/web_files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "webserver/command_text.h"

namespace zeb::web {
namespace {

std::string RealPath(const std::string& path) {
    std::unique_ptr<char, decltype(&std::free)> real(realpath(path.c_str(), nullptr), &std::free);
    return real ? std::string(real.get()) : std::string();
}

bool SafeSegment(const std::string& s) {
    if (s.empty() || s[0] == '.') return false;  // ".", ".." and hidden files
    for (unsigned char c : s)
        if (c == '\\' || c < 0x20 || c == 0x7F) return false;
    return true;
}

}  // namespace

ResolvedFile ResolveWebFile(const std::string& root, const std::string& urlPath) {
    if (urlPath.empty() || urlPath[0] != '/' || urlPath.size() > 1024)
        return {FileStatus::Forbidden, {}};
    std::string relative;
    for (const std::string& segment : Split(urlPath.substr(1), '/')) {
        if (!SafeSegment(segment)) return {FileStatus::Forbidden, {}};
        relative += '/';
        relative += segment;
    }
    std::string realRoot = RealPath(root);
    if (realRoot.empty()) return {FileStatus::NotFound, {}};
    std::string real = RealPath(root + relative);
    if (real.empty()) return {FileStatus::NotFound, {}};
    if (real.compare(0, realRoot.size() + 1, realRoot + "/") != 0)
        return {FileStatus::Forbidden, {}};
    struct stat st {};
    if (stat(real.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {FileStatus::NotFound, {}};
    return {FileStatus::Ok, real};
}

bool ReadRegularFile(const std::string& path, std::size_t maxBytes, std::string* content) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    struct stat st {};
    bool ok = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
              static_cast<std::size_t>(st.st_size) <= maxBytes;
    if (ok) {
        content->assign(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (ok && done < content->size()) {
            ssize_t n = read(fd, content->data() + done, content->size() - done);
            if (n <= 0) {
                ok = false;
            } else {
                done += static_cast<std::size_t>(n);
            }
        }
    }
    close(fd);
    return ok;
}

bool WriteFileAtomic(const std::string& path, const std::string& content) {
    std::string tmp = path + ".tmp";
    unlink(tmp.c_str());
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    std::size_t done = 0;
    bool ok = true;
    while (ok && done < content.size()) {
        ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n <= 0) {
            ok = false;
        } else {
            done += static_cast<std::size_t>(n);
        }
    }
    ok = fsync(fd) == 0 && ok;
    ok = close(fd) == 0 && ok;
    if (ok && rename(tmp.c_str(), path.c_str()) == 0) return true;
    unlink(tmp.c_str());
    return false;
}

const char* ContentTypeFor(const std::string& path) {
    struct Type {
        const char* ext;
        const char* mime;
    };
    static const Type kTypes[] = {
        {".html", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".xml", "application/xml; charset=utf-8"},
        {".xsl", "application/xml; charset=utf-8"},
        {".json", "application/json"},
        {".png", "image/png"},
        {".svg", "image/svg+xml"},
        {".ico", "image/x-icon"},
        {".txt", "text/plain; charset=utf-8"},
    };
    for (const Type& t : kTypes) {
        std::string ext = t.ext;
        if (path.size() >= ext.size() &&
            path.compare(path.size() - ext.size(), ext.size(), ext) == 0)
            return t.mime;
    }
    return "application/octet-stream";
}

int InstallClientFiles(const std::string& from, const std::string& to) {
    namespace fs = std::filesystem;
    std::error_code ec;
    if (!fs::is_directory(from, ec)) return -1;
    fs::create_directories(to, ec);
    if (ec) return -1;
    fs::permissions(to, fs::perms::owner_all, ec);
    int written = 0;
    for (auto it = fs::recursive_directory_iterator(from, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const fs::directory_entry& entry = *it;
        if (entry.is_symlink(ec)) continue;
        std::string rel = fs::relative(entry.path(), from, ec).string();
        if (ec) return -1;
        fs::path target = fs::path(to) / rel;
        if (entry.is_directory(ec)) {
            fs::create_directories(target, ec);
            fs::permissions(target, fs::perms::owner_all, ec);
            continue;
        }
        if (!entry.is_regular_file(ec)) continue;
        std::string wanted, present;
        if (!ReadRegularFile(entry.path().string(), 16u << 20, &wanted)) return -1;
        if (ReadRegularFile(target.string(), 16u << 20, &present) && present == wanted) continue;
        if (!WriteFileAtomic(target.string(), wanted)) return -1;
        ++written;
    }
    return ec ? -1 : written;
}

}  // namespace zeb::web
