#include "support/process_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace zeb::test {

ChildProcess::~ChildProcess() {
    Kill();
}

bool ChildProcess::Start(const std::string& path, const std::vector<std::string>& args,
                         const std::map<std::string, std::string>& env,
                         const std::string& outputPrefix) {
    std::map<std::string, std::string> merged;
    for (char** e = environ; *e != nullptr; ++e) {
        std::string kv(*e);
        auto eq = kv.find('=');
        if (eq != std::string::npos) merged[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    for (const auto& [k, v] : env) {
        if (v.empty())
            merged.erase(k);
        else
            merged[k] = v;
    }
    std::vector<std::string> envStore;
    for (const auto& [k, v] : merged) envStore.push_back(k + "=" + v);
    std::vector<char*> envp;
    for (auto& s : envStore) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::vector<std::string> argvStore{path};
    argvStore.insert(argvStore.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : argvStore) argv.push_back(s.data());
    argv.push_back(nullptr);

    outPath_ = outputPrefix + ".out";
    errPath_ = outputPrefix + ".err";
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    int rc = posix_spawn(&pid_, path.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) {
        std::fprintf(stderr, "posix_spawn %s: %s\n", path.c_str(), std::strerror(rc));
        pid_ = -1;
    }
    return rc == 0;
}

bool ChildProcess::StartIsolated(const std::string& path, const std::vector<std::string>& args,
                                 const std::map<std::string, std::string>& env,
                                 const std::string& outputPrefix) {
    if (!NetworkIsolationAvailable()) return false;
    std::vector<std::string> prefix = IsolationPrefix();
    std::vector<std::string> all(prefix.begin() + 1, prefix.end());
    all.push_back(path);
    all.insert(all.end(), args.begin(), args.end());
    return Start(prefix.front(), all, env, outputPrefix);
}

std::vector<std::string> IsolationPrefix() {
    return {"/usr/bin/unshare", "-rn", "--"};
}

bool NetworkIsolationAvailable() {
    static const bool available = [] {
        TempDir dir;
        ChildProcess probe;
        int status = 0;
        return probe.Start("/usr/bin/unshare", {"-rn", "--", "/bin/true"}, {}, dir / "probe") &&
               probe.Wait(10000, &status) && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }();
    return available;
}

bool ChildProcess::Wait(int timeoutMs, int* status) {
    if (pid_ <= 0) return false;
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int st = 0;
        pid_t r = waitpid(pid_, &st, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            if (status != nullptr) *status = st;
            return true;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::Signal(int sig) {
    return pid_ > 0 && kill(pid_, sig) == 0;
}

void ChildProcess::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    int st = 0;
    waitpid(pid_, &st, 0);
    pid_ = -1;
}

std::string ChildProcess::StdOut() const {
    return ReadFile(outPath_);
}
std::string ChildProcess::StdErr() const {
    return ReadFile(errPath_);
}

std::string SupportScriptPath(const std::string& name) {
    if (const char* data = std::getenv("ZEB_TEST_DATA")) {
        const auto path = std::filesystem::path(data) / ".." / "support" / name;
        if (std::filesystem::exists(path)) return path.string();
    }
    return (std::filesystem::path(__FILE__).parent_path() / name).string();
}

std::string BinPath(const std::string& name) {
    const char* dir = std::getenv("ZEB_BIN_DIR");
    return std::string(dir != nullptr ? dir : ".") + "/" + name;
}

bool WaitUntil(const std::function<bool()>& pred, int timeoutMs) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

}  // namespace zeb::test
