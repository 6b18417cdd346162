// Starts a program of the build as a child process with its own environment,
// and stops it by its pid. Output goes to files in the given folder.
#pragma once

#include <sys/types.h>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace zeb::test {

class ChildProcess {
  public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // env entries replace or add to the test's environment; an empty value removes one.
    bool Start(const std::string& path, const std::vector<std::string>& args,
               const std::map<std::string, std::string>& env, const std::string& outputPrefix);
    // The same in a network namespace of its own with only a loopback that is down:
    // whatever the program (and everything it starts) sends stays inside. For
    // every test that runs the whole recorder, which searches the LAN for cameras.
    bool StartIsolated(const std::string& path, const std::vector<std::string>& args,
                       const std::map<std::string, std::string>& env,
                       const std::string& outputPrefix);
    // Waits up to timeoutMs for the process to end; true with its exit status.
    bool Wait(int timeoutMs, int* status);
    bool Signal(int sig);
    // SIGKILL and reap, if still running.
    void Kill();
    pid_t pid() const { return pid_; }
    std::string StdOut() const;
    std::string StdErr() const;

  private:
    pid_t pid_ = -1;
    std::string outPath_, errPath_;
};

// True when StartIsolated can run (unshare and network namespaces are available).
bool NetworkIsolationAvailable();
// The command that runs a program in its own network namespace: prepend to argv.
std::vector<std::string> IsolationPrefix();

// Path of a program in the build's program folder (ZEB_BIN_DIR).
std::string BinPath(const std::string& name);
// Path of a script of tests/support (the test camera, the challenge server): beside this
// source file, or the test data folder's sibling when that is given (ZEB_TEST_DATA).
std::string SupportScriptPath(const std::string& name);
// Polls until pred() is true or timeoutMs passed.
bool WaitUntil(const std::function<bool()>& pred, int timeoutMs);

}  // namespace zeb::test
