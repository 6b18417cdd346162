// SandpiperNVR: the recorder program.
#include <malloc.h>
#include <pthread.h>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "app/composition.h"
#include "controller/app.h"
#include "platform/paths.h"
#include "ui/headless_view.h"
#include "ui/qt/run_with_face.h"

using namespace zeb;

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], "--version") == 0) {
        std::puts("SandpiperNVR 1.0.12.0621");
        return 0;
    }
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
    const bool headless = !ui::DesktopAvailable();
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
    ui::RunWithFace(app, env, argc, argv);

    pthread_kill(signalThread.native_handle(), SIGUSR2);
    signalThread.join();
    return 0;
}
