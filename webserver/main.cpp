// SandpiperWebServer <web port> [--listen ADDRESS]
// Serves the browser client and the files below "ZEB NVR/Web/" and forwards the
// client's changes to the recorder. Ends when its window endpoint
// "SandpiperWebServer_window" is asked to close, or on SIGTERM / SIGINT.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "media/live_feed.h"
#include "platform/clock.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "platform/program_info.h"
#include "platform/small_file.h"
#include "platform/window_endpoint.h"
#include "webserver/command_text.h"
#include "webserver/web_files.h"
#include "webserver/web_server.h"

namespace {

constexpr const char* kWindowClass = "SandpiperWebServer_window";

void LogLine(const std::string& line) {
    std::fprintf(stderr, "[web] %s\n", line.c_str());
}

// The client files shipped beside the program (build tree) or in share/ (installed).
std::string ShippedClientFolder() {
    std::string program = zeb::platform::ProgramFolder();
    for (const std::string& candidate :
         {program + "/web/client", program + "/../share/zeb-nvr/web/client"}) {
        if (zeb::web::ResolveWebFile(candidate, "/index.html").status == zeb::web::FileStatus::Ok)
            return candidate;
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    if (auto done = zeb::platform::AnswerInfoOption(
            argc, argv, "SandpiperWebServer",
            "usage: SandpiperWebServer <web port> [--listen ADDRESS]"))
        return *done;
    if (argc < 2) {
        std::fprintf(stderr, "usage: SandpiperWebServer <web port> [--listen ADDRESS]\n");
        return 2;
    }
    std::optional<int> port = zeb::web::ParseInt(argv[1], 1, 65535);
    if (!port) {
        std::fprintf(stderr, "SandpiperWebServer: the web port must be 1..65535\n");
        return 2;
    }
    std::string appData = zeb::platform::AppDataFolder();
    std::string runtime = zeb::platform::RuntimeFolder();
    if (appData.empty() || runtime.empty()) {
        std::fprintf(stderr, "SandpiperWebServer: no application-data or runtime folder\n");
        return 1;
    }
    zeb::web::WebServerOptions options;
    options.nvrFolder = appData + "/ZEB NVR";
    options.runtimeFolder = runtime;
    options.port = *port;
    options.log = LogLine;
    std::string listen =
        zeb::platform::ConfiguredListenAddress(options.nvrFolder + "/WebServer/webserver.conf");
    for (int i = 2; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--listen") == 0) listen = argv[++i];
    if (!listen.empty()) options.listenAddress = listen;
    char hostName[256] = {};
    if (gethostname(hostName, sizeof hostName - 1) == 0 && hostName[0] != '\0')
        options.hostNames = {hostName, std::string(hostName) + ".local"};
    options.certFile = options.nvrFolder + "/WebServer/server.crt";
    options.keyFile = options.nvrFolder + "/WebServer/server.key";

    std::string shipped = ShippedClientFolder();
    if (shipped.empty() ||
        zeb::web::InstallClientFiles(shipped, options.nvrFolder + "/Web/client") < 0)
        LogLine("The browser client could not be installed below Web/client.");

    // Signals are taken by one thread with sigwait; every other thread blocks them.
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    zeb::platform::SocketWindowDirectory recorder(runtime, 60000);
    std::unique_ptr<zeb::media::ILiveFeed> liveFeed = zeb::media::ConnectLiveFeed(
        zeb::platform::EndpointPath(runtime, zeb::media::kLiveFeedEndpoint));
    if (!liveFeed) LogLine("No live feed from the recorder: live view is off.");
    // The recorder's drive table: the same letters and record folders it records to.
    zeb::platform::LinuxDriveTableOptions driveOptions;
    driveOptions.configRoot = options.nvrFolder;
    driveOptions.readOnly = true;
    zeb::platform::LinuxDriveTable drives(driveOptions);
    zeb::web::WebServer server(options, recorder, zeb::platform::SystemClock(), liveFeed.get(),
                               &drives);
    if (server.Bind() < 0) {
        LogLine("Cannot listen on " + options.listenAddress + ":" + std::to_string(*port) + ".");
        return 1;
    }
    zeb::platform::WindowEndpoint window;
    bool opened = window.Open(
        runtime, kWindowClass,
        [&server](zeb::platform::EndpointRequest kind, std::uintptr_t, const std::string&) {
            if (kind == zeb::platform::EndpointRequest::Close ||
                kind == zeb::platform::EndpointRequest::Destroy) {
                server.Stop();
                return LRESULT{1};
            }
            return LRESULT{kind == zeb::platform::EndpointRequest::Ping ? 1 : 0};
        });
    if (!opened) {
        LogLine("Another SandpiperWebServer is running.");
        return 1;
    }
    std::thread signalThread([&server, &signals] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    // The recorder's terminal shows this program's output: the first user reads the code there.
    if (std::string code = server.SetupCode(); !code.empty()) {
        std::printf("SandpiperWebServer: first-use setup code %s\n", code.c_str());
        std::fflush(stdout);
    }
    LogLine(std::string("Listening on ") + (server.IsHttps() ? "https://" : "http://") +
            options.listenAddress + ":" + std::to_string(*port) + "/");
    if (!server.IsHttps() && !zeb::web::IsLoopbackAddress(options.listenAddress))
        LogLine(
            "Warning: listening beyond loopback without a certificate; passwords and "
            "sessions cross the network in clear text. Put server.crt and server.key in " +
            options.nvrFolder + "/WebServer/ to serve HTTPS.");
    bool ok = server.Run();
    window.CloseEndpoint();
    pthread_kill(signalThread.native_handle(), SIGUSR1);
    signalThread.join();
    LogLine("Stopped.");
    return ok ? 0 : 1;
}
