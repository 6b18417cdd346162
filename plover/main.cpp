// Plover: the helper companion. For now it owns its window "Plover" while it
// runs and ends on the destroy message (stop) or the close message (restart).
#include <string>

#include "platform/debug_output.h"
#include "platform/program_info.h"
#include "platform/window_host.h"

int main(int argc, char** argv) {
    if (auto done = zeb::platform::AnswerInfoOption(argc, argv, "Plover", "usage: Plover"))
        return *done;
    auto log = [](const std::string& text) { zeb::platform::OutputDebugLine("[Plover] " + text); };
    using zeb::platform::EndpointRequest;
    return zeb::platform::RunWindowUntilStopped(
        "Plover", {EndpointRequest::Close, EndpointRequest::Destroy}, log);
}
