#include "platform/window_host.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdint>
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
    // The loop sleeps until a signal or a stop request: no periodic wake-up.
    const int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    const int stopFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    WindowEndpoint endpoint;
    const std::string folder = RuntimeFolder();
    auto handler = [&](EndpointRequest kind, std::uintptr_t, const std::string&) -> LRESULT {
        for (auto s : stops)
            if (s == kind) stop = true;
        if (stop && stopFd >= 0) {
            const std::uint64_t one = 1;
            [[maybe_unused]] const ssize_t n = write(stopFd, &one, sizeof one);
        }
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
    const auto closeFds = [&] {
        for (int fd : {signalFd, stopFd})
            if (fd >= 0) close(fd);
    };
    if (!open) {
        log("cannot open window \"" + name + "\" in " +
            (folder.empty() ? "(no runtime folder)" : folder));
        closeFds();
        return 1;
    }
    log("window \"" + name + "\" open");
    // Without the descriptors (never seen), the old tick of 100 ms.
    const int tickMs = signalFd >= 0 && stopFd >= 0 ? -1 : 100;
    while (!stop) {
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {stopFd, POLLIN, 0}};
        if (poll(fds, 2, tickMs) < 0 && errno != EINTR) break;
        const timespec now{0, 0};
        const int sig = sigtimedwait(&signals, nullptr, &now);
        if (sig == SIGTERM || sig == SIGINT) break;
    }
    endpoint.CloseEndpoint();
    closeFds();
    log("window \"" + name + "\" closed");
    return 0;
}

}  // namespace zeb::platform
