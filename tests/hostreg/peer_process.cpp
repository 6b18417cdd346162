#include "hostreg/peer_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>

extern char** environ;

namespace zeb::test {

namespace {

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

bool PeerProcess::Start(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    Stop();
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attr, 0);

    std::vector<std::string> store = argv;
    std::vector<char*> args;
    for (auto& a : store) args.push_back(a.data());
    args.push_back(nullptr);
    std::vector<std::string> envStore = env;
    std::vector<char*> envp;
    for (auto& e : envStore) envp.push_back(e.data());
    for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
    envp.push_back(nullptr);

    pid_t pid = -1;
    int rc = posix_spawn(&pid, args[0], &actions, &attr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    close(fds[1]);
    if (rc != 0) {
        close(fds[0]);
        return false;
    }
    pid_ = pid;
    outFd_ = fds[0];
    buffer_.clear();
    return true;
}

std::optional<std::string> PeerProcess::WaitForLine(const std::string& prefix, int timeoutMs) {
    std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        std::size_t nl;
        while ((nl = buffer_.find('\n')) != std::string::npos) {
            std::string line = buffer_.substr(0, nl);
            buffer_.erase(0, nl + 1);
            if (line.rfind(prefix, 0) == 0) return line;
        }
        std::int64_t left = deadline - NowMs();
        if (outFd_ < 0 || left <= 0) return std::nullopt;
        ReadChunk(static_cast<int>(left));
    }
}

bool PeerProcess::ReadChunk(int waitMs) {
    pollfd p{outFd_, POLLIN, 0};
    if (outFd_ < 0 || poll(&p, 1, waitMs) <= 0) return false;
    char chunk[4096];
    ssize_t n = read(outFd_, chunk, sizeof(chunk));
    if (n <= 0) {
        close(outFd_);
        outFd_ = -1;
        return false;
    }
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
}

std::string PeerProcess::DrainOutput(int timeoutMs) {
    std::int64_t deadline = NowMs() + timeoutMs;
    while (NowMs() < deadline && ReadChunk(static_cast<int>(deadline - NowMs()))) {
    }
    std::string out;
    out.swap(buffer_);
    return out;
}

int PeerProcess::Wait(int timeoutMs) {
    if (pid_ <= 0) return -1;
    std::int64_t deadline = NowMs() + timeoutMs;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            pid_ = -1;
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        if (r < 0 && errno != EINTR) return -1;
        if (NowMs() >= deadline) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PeerProcess::Stop() {
    const pid_t group = pid_;
    if (group > 1) {
        kill(-group, SIGTERM);
        if (Wait(3000) < 0) {
            kill(-group, SIGKILL);
            Wait(3000);
        }
        // Helpers the program left behind in its group.
        kill(-group, SIGKILL);
    }
    pid_ = -1;
    if (outFd_ >= 0) close(outFd_);
    outFd_ = -1;
}

std::string TestDataDir() {
    const char* dir = std::getenv("ZEB_TEST_DATA");  // set by the test main
    return dir != nullptr ? dir : "";
}

int RunProgram(const std::vector<std::string>& argv, int timeoutMs) {
    PeerProcess p;
    if (!p.Start(argv)) return -1;
    p.DrainOutput(timeoutMs);
    return p.Wait(timeoutMs);
}

}  // namespace zeb::test
