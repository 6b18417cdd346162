// The web server with a fake recorder window, for the browser test:
//   webserver_test_host <ZEB NVR folder> <client folder> <port file> <command log>
// Installs the client, listens on a free loopback port (written to the port
// file), appends every command text it receives to the log, and ends on SIGTERM.
// The status command is answered 701 (live status) once Web/xml/status.xml exists.
#include <signal.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>

#include "webserver/fake_recorder.h"
#include "webserver/web_files.h"
#include "webserver/web_server.h"

namespace {

class SteadyClock final : public zeb::platform::IClock {
  public:
    std::int64_t UnixMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t MonotonicMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

// Keeps a line per command in a file the test reads.
class LoggingRecorder final : public zeb::platform::IWindowDirectory {
  public:
    LoggingRecorder(std::string logFile, std::string statusFile)
        : logFile_(std::move(logFile)), statusFile_(std::move(statusFile)) {
        fake_.SetAnswer(701, 0);  // no live status
    }
    bool WindowExists(const std::string& name) override { return fake_.WindowExists(name); }
    bool PostClose(const std::string& name) override { return fake_.PostClose(name); }
    bool PostDestroy(const std::string& name) override { return fake_.PostDestroy(name); }
    LRESULT SendCopyData(const std::string& name, std::uintptr_t code, const std::string& data,
                         bool* ok) override {
        LRESULT answer = fake_.SendCopyData(name, code, data, ok);
        if (code == 701 && std::ifstream(statusFile_)) answer = 701;
        std::ofstream(logFile_, std::ios::app)
            << code << ' ' << data.substr(0, data.find('\0')) << '\n';
        return answer;
    }

  private:
    std::string logFile_;
    std::string statusFile_;
    zeb::test::FakeRecorder fake_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: webserver_test_host <nvr folder> <client folder> <port file> <command log>\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string nvr = argv[1];
    if (zeb::web::InstallClientFiles(argv[2], nvr + "/Web/client") < 0) return 1;
    SteadyClock clock;
    LoggingRecorder recorder(argv[4], nvr + "/Web/xml/status.xml");
    zeb::web::WebServerOptions options;
    options.nvrFolder = nvr;
    options.passwordIterations = 10000;
    options.log = [](const std::string& line) { std::fprintf(stderr, "[web] %s\n", line.c_str()); };
    zeb::web::WebServer server(options, recorder, clock);
    int port = server.Bind();
    if (port < 0) return 1;
    zeb::web::WriteFileAtomic(argv[3], std::to_string(port));
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    stopper.detach();
    return server.Run() ? 0 : 1;
}
