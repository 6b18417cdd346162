#include "platform/paths.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace zeb::platform {

namespace {

std::string HomeFolder() {
    if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') return home;
    if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr)
        return pw->pw_dir;
    return {};
}

// A folder that only this user may enter: created 0700, and refused when it is a
// link, is owned by another user, or is open to others.
bool EnsurePrivateFolder(const std::string& path) {
    CreateFolderPath(path);
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid())
        return false;
    if ((st.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0) return false;
    return true;
}

}  // namespace

std::string AppDataFolder() {
    if (const char* data = std::getenv("XDG_DATA_HOME"); data != nullptr && data[0] == '/') {
        std::string s(data);
        while (s.size() > 1 && s.back() == '/') s.pop_back();
        return s;
    }
    std::string home = HomeFolder();
    if (home.empty()) return {};
    while (home.size() > 1 && home.back() == '/') home.pop_back();
    return home + "/.local/share";
}

std::string RuntimeFolder() {
    if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run != nullptr && run[0] == '/') {
        std::string path = std::string(run) + "/zeb-nvr";
        if (EnsurePrivateFolder(path)) return path;
    }
    std::string data = AppDataFolder();
    if (data.empty()) return {};
    std::string path = data + "/ZEB NVR/run";
    return EnsurePrivateFolder(path) ? path : std::string();
}

std::string ModulePath() {
    char buf[PATH_MAX];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return {};
    return std::string(buf, static_cast<std::size_t>(n));
}

std::string ProgramFolder() {
    std::string path = ModulePath();
    auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

void CreateFolderPath(const std::string& path) {
    for (std::size_t i = 1; i < path.size(); ++i) {
        if (path[i] == '/') mkdir(path.substr(0, i).c_str(), 0700);
    }
    if (!path.empty()) mkdir(path.c_str(), 0700);
}

}  // namespace zeb::platform
