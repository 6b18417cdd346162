#include "platform/process.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zeb::platform {

namespace {

bool IsExecutableFile(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && access(path.c_str(), X_OK) == 0;
}

// ELF or a script with "#!": anything else is not a program.
bool HasProgramFormat(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[4] = {};
    ssize_t n = read(fd, head, sizeof(head));
    close(fd);
    if (n >= 4 && head[0] == 0x7f && head[1] == 'E' && head[2] == 'L' && head[3] == 'F')
        return true;
    return n >= 2 && head[0] == '#' && head[1] == '!';
}

}  // namespace

PosixLauncher::PosixLauncher(std::string programFolder)
    : programFolder_(std::move(programFolder)) {}

std::string PosixLauncher::Resolve(const std::string& program) const {
    if (program.empty()) return {};
    if (program.find('/') != std::string::npos)
        return IsExecutableFile(program) ? program : std::string();
    if (!programFolder_.empty()) {
        std::string local = programFolder_ + "/" + program;
        if (IsExecutableFile(local)) return local;
    }
    const char* pathEnv = std::getenv("PATH");
    std::string paths = pathEnv != nullptr ? pathEnv : "/usr/local/bin:/usr/bin:/bin";
    std::size_t start = 0;
    while (start <= paths.size()) {
        std::size_t end = paths.find(':', start);
        if (end == std::string::npos) end = paths.size();
        std::string dir = paths.substr(start, end - start);
        if (!dir.empty() && dir[0] == '/') {
            std::string candidate = dir + "/" + program;
            if (IsExecutableFile(candidate)) return candidate;
        }
        start = end + 1;
    }
    return {};
}

int PosixLauncher::StartProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string path = Resolve(program);
    if (path.empty()) return kStartFileNotFound;
    if (!HasProgramFormat(path)) return kStartBadFormat;
    std::vector<std::string> argvStore;
    argvStore.push_back(path);
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& a : argvStore) argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    // The child gets its own process group and default signal handling, so a
    // terminal's Ctrl-C on the recorder does not reach the companions directly.
    posix_spawnattr_setflags(
        &attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
    posix_spawnattr_setpgroup(&attr, 0);
    sigset_t all, none;
    sigfillset(&all);
    sigemptyset(&none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setsigmask(&attr, &none);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, path.c_str(), nullptr, &attr, argv.data(), environ);
    posix_spawnattr_destroy(&attr);
    if (rc == ENOENT) return kStartFileNotFound;
    if (rc == ENOEXEC) return kStartBadFormat;
    if (rc != 0) return kStartOutOfResources;
    lastPid_ = pid;
    // Reap the child when it ends, so restarted companions leave no zombies.
    std::thread([pid] {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
    return kStartOk;
}

int PosixLauncher::ShellOpen(const std::string& target) {
    // A target that begins with '-' would be read as an option.
    if (target.empty() || target[0] == '-') return kStartFileNotFound;
    return StartProgram("xdg-open", {target});
}

std::vector<std::string> SplitCommandLine(const std::string& commandLine) {
    std::vector<std::string> words;
    std::string current;
    bool inQuotes = false, any = false;
    for (char c : commandLine) {
        if (c == '"') {
            inQuotes = !inQuotes;
            any = true;
        } else if ((c == ' ' || c == '\t') && !inQuotes) {
            if (any) words.push_back(current);
            current.clear();
            any = false;
        } else {
            current.push_back(c);
            any = true;
        }
    }
    if (any) words.push_back(current);
    return words;
}

}  // namespace zeb::platform
