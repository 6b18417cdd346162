// The two options every program answers before it starts anything: "--help" and
// "--version" print to standard output and end the program with status 0.
#pragma once

#include <optional>
#include <string>

namespace zeb::platform {

// The version all programs of the product carry.
inline constexpr const char* kProductVersion = "1.0.12.0621";

// "<program> <version>".
std::string VersionLine(const std::string& program);

// When argv[1] is "--help" or "--version", prints the usage text (without its
// final newline) or the version line and returns 0; otherwise nothing.
std::optional<int> AnswerInfoOption(int argc, const char* const* argv, const std::string& program,
                                    const std::string& usage);

}  // namespace zeb::platform
