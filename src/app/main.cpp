// SandpiperNVR: the recorder program.
#include <malloc.h>
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "app/composition.h"
#include "app/face_loader.h"
#include "controller/app.h"
#include "platform/paths.h"
#include "platform/program_info.h"
#include "ui/headless_view.h"

using namespace zeb;

namespace {

constexpr const char* kUsage =
    "usage: SandpiperNVR [--help | --version]\n"
    "Records the cameras configured below \"$XDG_DATA_HOME/ZEB NVR/Web/xml\" (default\n"
    "~/.local/share) and starts its companions from its own folder. SIGTERM, SIGINT\n"
    "or Ctrl-C end it; a second start under the same user ends with status 1.";

}  // namespace

int main(int argc, char** argv) {
    if (auto done = platform::AnswerInfoOption(argc, argv, "SandpiperNVR", kUsage)) return *done;
    // glibc gives every thread that meets a locked arena one of its own (up to 8 per
    // core); with a receive thread per camera that multiplies the heap's peak for no
    // gain here. Two arenas, unless the user set MALLOC_ARENA_MAX.
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
    // SIGTERM and SIGINT end the program through the exit without confirmation;
    // every thread started from here inherits the blocked mask.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGHUP);
    sigaddset(&stopSignals, SIGUSR2);  // ends the signal thread
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
    std::signal(SIGPIPE, SIG_IGN);

    platform::IClock& clock = platform::SystemClock();
    platform::MessageLoop loop(clock);
    platform::ThreadTimerService mmTimers;
    const std::string runtimeFolder = platform::RuntimeFolder();
    platform::SocketWindowDirectory windows(runtimeFolder);
    const std::string programFolder = platform::ProgramFolder();
    platform::PosixLauncher launcher(programFolder);
    std::string faceError;
    const std::unique_ptr<app::DesktopFace> face = app::DesktopFace::Open(programFolder, faceError);
    if (!faceError.empty())
        std::fprintf(stderr, "SandpiperNVR: no desktop face (%s): running without a window.\n",
                     faceError.c_str());
    const bool headless = face == nullptr;
    app::PlatformServices services{windows, launcher, headless, runtimeFolder};

    controller::AppEnvironment env{
        clock,
        loop,
        mmTimers,
        windows,
        runtimeFolder,
        platform::AppDataFolder(),
        programFolder,
        [&services](const controller::ComponentServices& recorder) {
            return app::MakeRecorderParts(recorder, services);
        },
        [](controller::CSandpiperNVR_win32Dlg& dlg) -> std::unique_ptr<ui::IUserInterface> {
            return std::make_unique<ui::HeadlessView>(
                dlg.m_ListLog, [&dlg](const std::string& line) { dlg.WriteLog(line, 1); });
        }};

    std::thread signalThread([&loop, stopSignals] {
        int sig = 0;
        while (sigwait(&stopSignals, &sig) == 0) {
            if (sig == SIGUSR2) return;
            loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
        }
    });

    controller::CSandpiperNVR_win32App app;
    if (face)
        face->Run(app, env, argc, argv);
    else
        app.InitInstance(env);

    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    if (app.EndedAsSecondInstance()) {
        if (runtimeFolder.empty())
            std::fprintf(stderr,
                         "SandpiperNVR: no private runtime folder ($XDG_RUNTIME_DIR/zeb-nvr or "
                         "\"ZEB NVR/run\"): not started.\n");
        else if (app.OtherInstancePid() > 0)
            std::fprintf(stderr, "SandpiperNVR: another instance is running (PID %ld).\n",
                         app.OtherInstancePid());
        else
            std::fprintf(stderr, "SandpiperNVR: another instance is running.\n");
        return 1;
    }
    return 0;
}
