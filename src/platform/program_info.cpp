#include "platform/program_info.h"

#include <cstdio>
#include <string_view>

namespace zeb::platform {

std::string VersionLine(const std::string& program) {
    return program + " " + kProductVersion;
}

std::optional<int> AnswerInfoOption(int argc, const char* const* argv, const std::string& program,
                                    const std::string& usage) {
    if (argc < 2 || argv[1] == nullptr) return std::nullopt;
    const std::string_view option(argv[1]);
    if (option == "--version") {
        std::puts(VersionLine(program).c_str());
    } else if (option == "--help") {
        std::puts(usage.c_str());
    } else {
        return std::nullopt;
    }
    std::fflush(stdout);
    return 0;
}

}  // namespace zeb::platform
