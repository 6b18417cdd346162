// Restarter: started by the recorder after a configuration restore with the
// recorder's path as its command line; brings the recorder back.
#include <cstdio>
#include <string>

#include "logging/log_writer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/paths.h"
#include "platform/process.h"
#include "platform/program_info.h"
#include "platform/window_endpoint.h"
#include "restarter/restarter_dlg.h"
#include "restarter/restore_watch.h"

namespace {

// Without a window of its own, the Restarter's texts go to standard error.
class StderrView final : public zeb::restarter::IRestarterView {
  public:
    void SetStatusText(const std::string& text) override { Report(text); }
    void SetProgress(int) override {}
    void Report(const std::string& line) override {
        std::fprintf(stderr, "Restarter: %s\n", line.c_str());
        std::fflush(stderr);
    }
};

}  // namespace

int main(int argc, char** argv) {
    using namespace zeb;
    if (auto done = platform::AnswerInfoOption(
            argc, argv, "Restarter",
            "usage: Restarter <recorder path>\nStarted by the recorder after a configuration "
            "restore: waits for it to end, then starts it again."))
        return *done;
    platform::RealClock clock;
    platform::MessageLoop loop(clock);
    loop.BindToCurrentThread();
    const std::string runtime = platform::RuntimeFolder();
    platform::SocketWindowDirectory windows(runtime);
    platform::PosixLauncher launcher(platform::ProgramFolder());
    StderrView view;
    if (runtime.empty()) view.Report("no private runtime folder: the NVR window cannot be seen");
    // A restore's start is watched and undone when it fails; its lines go to the daily log.
    const std::string appData = platform::AppDataFolder();
    logging::LogWriter log(clock, nullptr);
    log.SetAppDataPath(appData);
    restarter::FileRestoreWatch watch(appData, launcher, log);
    return restarter::RunRestarter(restarter::CommandLineFromArgs(argc, argv), loop, windows,
                                   launcher, view, &watch);
}
