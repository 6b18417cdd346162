// Runs a program's one window: owns its endpoint until a stop request arrives
// (or SIGTERM / SIGINT), then returns. For the small companion programs.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "platform/window_endpoint.h"

namespace zeb::platform {

// Returns 0 after a stop, 1 when the endpoint could not be opened (another
// instance kept the name for five seconds, or no runtime folder).
int RunWindowUntilStopped(const std::string& name, std::initializer_list<EndpointRequest> stopOn,
                          const std::function<void(const std::string&)>& log);

}  // namespace zeb::platform
