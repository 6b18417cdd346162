// A program launcher that starts nothing: it records each request and answers
// with the code a test sets; a hook lets the test act as the started program.
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/process.h"

namespace zeb::test {

class FakeLauncher final : public platform::IProgramLauncher {
  public:
    struct Start {
        std::string program;
        std::vector<std::string> args;
    };

    // The answer of every later StartProgram (kStartOk unless set).
    void SetResult(int code);
    // Runs after each recorded start (outside the launcher's lock).
    void OnStart(std::function<void(const Start&)> hook);

    std::vector<Start> Starts() const;
    std::vector<std::string> Opened() const;

    int StartProgram(const std::string& program, const std::vector<std::string>& args) override;
    int ShellOpen(const std::string& target) override;

  private:
    mutable std::mutex mutex_;
    int result_ = platform::kStartOk;
    std::function<void(const Start&)> hook_;
    std::vector<Start> starts_;
    std::vector<std::string> opened_;
};

}  // namespace zeb::test
