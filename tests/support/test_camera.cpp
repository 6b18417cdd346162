#include "support/test_camera.h"

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace zeb::test {
namespace {

// Beside this source file; the test data folder's sibling when that is given.
std::string ScriptPath() {
    if (const char* data = std::getenv("ZEB_TEST_DATA")) {
        const auto path = std::filesystem::path(data) / ".." / "support" / "rtsp_camera.py";
        if (std::filesystem::exists(path)) return path.string();
    }
    return (std::filesystem::path(__FILE__).parent_path() / "rtsp_camera.py").string();
}

// Reads one line from fd within timeoutMs; false on time-out or end of file.
bool ReadLine(int fd, std::string& line, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    line.clear();
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        const int n = poll(&p, 1, static_cast<int>(left));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        char c = 0;
        const ssize_t got = read(fd, &c, 1);
        if (got <= 0) return false;
        if (c == '\n') return true;
        line += c;
    }
}

}  // namespace

TestCamera::~TestCamera() {
    Stop();
}

bool TestCamera::Start(const std::string& user, const std::string& password) {
    Stop();
    int fds[2];
    if (pipe(fds) != 0) {
        error_ = "pipe failed";
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addclose(&actions, fds[1]);
    const std::string script = ScriptPath();
    std::vector<std::string> args = {"/usr/bin/python3", script,   "--user",    user,
                                     "--password",       password, "--workdir", workdir_.path()};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    if (rc != 0) {
        pid_ = -1;
        close(fds[0]);
        error_ = "cannot start /usr/bin/python3";
        return false;
    }
    std::string line;
    const bool ready = ReadLine(fds[0], line, 60000) &&
                       std::sscanf(line.c_str(), "READY rtsp=%d secure=%d http=%d", &rtspPort_,
                                   &securePort_, &httpPort_) == 3;
    close(fds[0]);  // the camera prints nothing more
    if (!ready) {
        error_ = "the camera did not come up: '" + line + "'";
        Kill();
        return false;
    }
    return true;
}

void TestCamera::Reap(int graceMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(graceMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

void TestCamera::Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGCONT);
    kill(pid_, SIGTERM);
    Reap(5000);
}

void TestCamera::Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    Reap(0);
}

void TestCamera::Freeze() {
    if (pid_ > 0) kill(pid_, SIGSTOP);
}

void TestCamera::Thaw() {
    if (pid_ > 0) kill(pid_, SIGCONT);
}

std::string TestCamera::RtspUrl(const std::string& path) const {
    return "rtsp://127.0.0.1:" + std::to_string(rtspPort_) + "/" + path;
}

}  // namespace zeb::test
