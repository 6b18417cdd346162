#include "app/face_loader.h"

#include <dlfcn.h>

#include <cstdlib>

#include "ui/desktop_probe.h"

namespace zeb::app {

namespace {

bool Named(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
}

std::string LastError() {
    const char* error = dlerror();
    return error != nullptr ? error : "unknown error";
}

}  // namespace

std::unique_ptr<DesktopFace> DesktopFace::Open(const std::string& programFolder, std::string& why) {
    why.clear();
    // Qt is loaded for an X server that answers, or for a Wayland socket, which the module
    // checks against Qt's own plugins.
    if (!Named("WAYLAND_DISPLAY") && !ui::XServerAnswers()) return nullptr;
    const std::string path = programFolder + "/" + ui::kDesktopFaceModule;
    // Every symbol bound now: a module that does not fit the program fails here, not later.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (module == nullptr) {
        why = LastError();
        return nullptr;
    }
    const auto probe = reinterpret_cast<ui::DesktopFaceProbe>(dlsym(module, ui::kDesktopFaceProbe));
    const auto run = reinterpret_cast<ui::DesktopFaceRun>(dlsym(module, ui::kDesktopFaceRun));
    if (probe == nullptr || run == nullptr) {
        why = path + ": " + LastError();
        dlclose(module);
        return nullptr;
    }
    if (probe() == 0) {
        dlclose(module);
        return nullptr;
    }
    return std::unique_ptr<DesktopFace>(new DesktopFace(run));
}

int DesktopFace::Run(controller::CSandpiperNVR_win32App& app, controller::AppEnvironment& env,
                     int& argc, char** argv) {
    return run_(&app, &env, &argc, argv);
}

}  // namespace zeb::app
