#include "platform/window_host.h"

#include <atomic>
#include <csignal>
#include <ctime>
#include <vector>

#include "platform/paths.h"

namespace zeb::platform {

int RunWindowUntilStopped(const std::string& name, std::initializer_list<EndpointRequest> stopOn,
                          const std::function<void(const std::string&)>& log) {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::vector<EndpointRequest> stops(stopOn);
    std::atomic<bool> stop{false};
    WindowEndpoint endpoint;
    const std::string folder = RuntimeFolder();
    auto handler = [&](EndpointRequest kind, std::uintptr_t, const std::string&) -> LRESULT {
        for (auto s : stops)
            if (s == kind) stop = true;
        return 0;
    };
    // A predecessor that was just told to close may still own the name: wait for it.
    const timespec retry{0, 100 * 1000 * 1000};
    bool open = false;
    for (int attempt = 0; attempt < 50 && !(open = endpoint.Open(folder, name, handler));
         ++attempt) {
        if (folder.empty()) break;
        nanosleep(&retry, nullptr);
    }
    if (!open) {
        log("cannot open window \"" + name + "\" in " +
            (folder.empty() ? "(no runtime folder)" : folder));
        return 1;
    }
    log("window \"" + name + "\" open");
    const timespec tick{0, 100 * 1000 * 1000};
    while (!stop) {
        int sig = sigtimedwait(&signals, nullptr, &tick);
        if (sig == SIGTERM || sig == SIGINT) break;
    }
    endpoint.CloseEndpoint();
    log("window \"" + name + "\" closed");
    return 0;
}

}  // namespace zeb::platform
