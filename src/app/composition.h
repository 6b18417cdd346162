// The recorder's composition: every subsystem component, wired to the services
// of the controller's state and to the platform services.
#pragma once

#include <memory>
#include <string>

#include "controller/app.h"
#include "platform/process.h"
#include "platform/window_endpoint.h"

namespace zeb::app {

// The platform services the components use beside the controller's (its clock among them).
struct PlatformServices {
    platform::IWindowDirectory& windows;
    platform::IProgramLauncher& launcher;
    bool headless = true;
    // The per-user runtime folder (mode 0700): the live feed's socket goes there.
    std::string runtimeFolder = {};
};

std::unique_ptr<controller::PartsHolder> MakeRecorderParts(
    const controller::ComponentServices& recorder, PlatformServices& services);

}  // namespace zeb::app
