// Plover: the helper companion. For now it owns its window "Plover" while it
// runs and ends on the destroy message (stop) or the close message (restart).
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/debug_output.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("Plover 1.0.12.0621");
        return 0;
    }
    auto log = [](const std::string& text) { zeb::platform::OutputDebugLine("[Plover] " + text); };
    using zeb::platform::EndpointRequest;
    return zeb::platform::RunWindowUntilStopped(
        "Plover", {EndpointRequest::Close, EndpointRequest::Destroy}, log);
}
