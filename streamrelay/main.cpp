// StreamRelay: the live-stream relay companion. For now it owns its window
// "NVRStreamRelay" while it runs and ends on the close message.
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/program_info.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
    if (auto done = zeb::platform::AnswerInfoOption(argc, argv, "StreamRelay",
                                                    "usage: StreamRelay 16 <remote port>"))
        return *done;
    auto log = [](const std::string& text) {
        zeb::platform::OutputDebugLine("[StreamRelay] " + text);
    };
    // Command line: "16 <remote port>".
    if (argc != 3 || std::strcmp(argv[1], "16") != 0) {
        log("usage: StreamRelay 16 <remote port>");
        return 2;
    }
    char* end = nullptr;
    long port = std::strtol(argv[2], &end, 10);
    if (end == argv[2] || *end != '\0' || port < 0 || port > 65535) {
        log(std::string("bad remote port: ") + argv[2]);
        return 2;
    }
    log("remote port " + std::to_string(port));
    using zeb::platform::EndpointRequest;
    return zeb::platform::RunWindowUntilStopped(
        "NVRStreamRelay", {EndpointRequest::Close, EndpointRequest::Destroy}, log);
}
