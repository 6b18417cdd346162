// StreamRelay: the live-stream relay companion. It owns its window "NVRStreamRelay" while it
// runs, ends on the close message, and serves the recorder's channels over RTSP on the
// remote port.
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "media/live_feed.h"
#include "platform/clock.h"
#include "platform/debug_output.h"
#include "platform/paths.h"
#include "platform/program_info.h"
#include "platform/small_file.h"
#include "platform/window_endpoint.h"
#include "platform/window_host.h"
#include "streamrelay/relay_server.h"

namespace {

// The recorder's live feed, on its socket in the runtime folder.
std::unique_ptr<zeb::media::ILiveFeed> OpenRecorderFeed() {
    return zeb::media::ConnectLiveFeed(
        zeb::platform::EndpointPath(zeb::platform::RuntimeFolder(), zeb::media::kLiveFeedEndpoint));
}

}  // namespace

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

    // The window's loop takes SIGTERM and SIGINT; no other thread may.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    const std::string relayFolder = zeb::platform::AppDataFolder() + "/ZEB NVR/StreamRelay";
    zeb::relay::RelayOptions options;
    options.port = static_cast<int>(port);
    options.usersFile = relayFolder + "/users";
    options.log = log;
    if (std::string listen = zeb::platform::ConfiguredListenAddress(relayFolder + "/relay.conf");
        !listen.empty())
        options.listenAddress = listen;

    std::unique_ptr<zeb::media::ILiveFeed> feed = OpenRecorderFeed();
    std::unique_ptr<zeb::relay::RelayServer> relay;
    std::thread relayThread;
    if (!feed) {
        log("no live feed: nothing is relayed");
    } else {
        relay =
            std::make_unique<zeb::relay::RelayServer>(options, *feed, zeb::platform::SystemClock());
        if (relay->Bind() < 0) return 1;
        relayThread = std::thread([&relay] { relay->Run(); });
    }
    using zeb::platform::EndpointRequest;
    const int result = zeb::platform::RunWindowUntilStopped(
        "NVRStreamRelay", {EndpointRequest::Close, EndpointRequest::Destroy}, log);
    if (relay) {
        relay->Stop();
        relayThread.join();
    }
    return result;
}
