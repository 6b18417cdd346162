// Starting programs and opening documents, without a shell.
#pragma once

#include <sys/types.h>
#include <string>
#include <vector>

namespace zeb::platform {

// Result codes of a program start: 31 or more = started.
inline constexpr int kStartOutOfResources = 0;
inline constexpr int kStartFileNotFound = 2;
inline constexpr int kStartBadFormat = 11;
inline constexpr int kStartOk = 33;

class IProgramLauncher {
  public:
    virtual ~IProgramLauncher() = default;
    // Starts program (a name looked up in the program folder first, then on PATH,
    // or a path) with the given arguments. Returns one of the codes above.
    virtual int StartProgram(const std::string& program, const std::vector<std::string>& args) = 0;
    // Opens a file or an address in the user's default application (xdg-open).
    virtual int ShellOpen(const std::string& target) = 0;
};

class PosixLauncher final : public IProgramLauncher {
  public:
    explicit PosixLauncher(std::string programFolder);
    int StartProgram(const std::string& program, const std::vector<std::string>& args) override;
    int ShellOpen(const std::string& target) override;
    // Resolves a program name as StartProgram does; empty when not found.
    std::string Resolve(const std::string& program) const;
    pid_t LastPid() const { return lastPid_; }

  private:
    std::string programFolder_;
    pid_t lastPid_ = -1;
};

// Splits a command line at blanks; double quotes group words ("a b" c).
std::vector<std::string> SplitCommandLine(const std::string& commandLine);

}  // namespace zeb::platform
