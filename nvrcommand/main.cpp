// nvr-command: sends one command text to the running recorder's window and
// prints the recorder's answer.
//   nvr-command [--code N] "act=SearchDevice"
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/paths.h"
#include "platform/program_info.h"
#include "platform/window_endpoint.h"

namespace {

constexpr const char* kUsage = "usage: nvr-command [--code N] \"act=...\"";

}  // namespace

int main(int argc, char** argv) {
    if (auto done = zeb::platform::AnswerInfoOption(
            argc, argv, "nvr-command",
            std::string(kUsage) + "\nSends one command text to the running recorder and prints "
                                  "its answer."))
        return *done;
    std::uintptr_t code = 0;
    int arg = 1;
    if (arg + 1 < argc && std::strcmp(argv[arg], "--code") == 0) {
        char* end = nullptr;
        code = std::strtoull(argv[arg + 1], &end, 10);
        if (end == argv[arg + 1] || *end != '\0') {
            std::fprintf(stderr, "nvr-command: --code takes a number\n");
            return 2;
        }
        arg += 2;
    }
    if (arg + 1 != argc) {
        std::fprintf(stderr, "%s\n", kUsage);
        return 2;
    }
    const std::string folder = zeb::platform::RuntimeFolder();
    zeb::platform::SocketWindowDirectory windows(folder, 120000);
    bool ok = false;
    // The recorder reads the text up to its NUL, which the sender includes.
    const LRESULT answer =
        windows.SendCopyData("ZEB NVR", code, std::string(argv[arg]) + '\0', &ok);
    if (!ok) {
        std::fprintf(stderr,
                     "nvr-command: the recorder is not running (no window \"ZEB NVR\" in %s)\n",
                     folder.empty() ? "(no runtime folder)" : folder.c_str());
        return 1;
    }
    std::printf("%ld\n", static_cast<long>(answer));
    return 0;
}
