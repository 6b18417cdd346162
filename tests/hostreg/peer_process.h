// A helper program started by a test: own process group, standard output on a
// pipe, stopped (the whole group, by its id) when the object goes.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace zeb::test {

class PeerProcess {
  public:
    PeerProcess() = default;
    ~PeerProcess() { Stop(); }
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;

    // argv[0] is a path. env entries ("NAME=value") are added to the environment.
    bool Start(const std::vector<std::string>& argv, const std::vector<std::string>& env = {});
    // Reads standard output until a line starting with prefix; nullopt on time-out or end.
    std::optional<std::string> WaitForLine(const std::string& prefix, int timeoutMs);
    // Waits for the program to end; its exit status, or -1 on time-out (it keeps running).
    int Wait(int timeoutMs);
    // Everything the program wrote that no WaitForLine consumed yet.
    std::string DrainOutput(int timeoutMs);
    // SIGTERM to the group, SIGKILL after a grace period; reaps the child.
    void Stop();
    pid_t pid() const { return pid_; }

  private:
    // Appends what arrives within waitMs to the buffer; false on time-out or end.
    bool ReadChunk(int waitMs);

    pid_t pid_ = -1;
    int outFd_ = -1;
    std::string buffer_;
};

// The test data folder (tests/data).
std::string TestDataDir();

// Runs a program to its end (at most timeoutMs); its exit status, or -1.
int RunProgram(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace zeb::test
