#include "ui/qt/run_with_face.h"

#include <sys/stat.h>
#include <xcb/xcb.h>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "ui/qt/qt_face.h"

namespace zeb::ui {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

bool XServerAnswers() {
    if (Env("DISPLAY").empty()) return false;
    // A server that is busy (a loaded machine, a desktop still starting) may refuse one
    // connect: a few tries, 200 ms apart, before the recorder runs without a window.
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(200));
        xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
        const bool ok = connection != nullptr && xcb_connection_has_error(connection) == 0;
        if (connection != nullptr) xcb_disconnect(connection);
        if (ok) return true;
    }
    return false;
}

bool WaylandUsable() {
    const std::string display = Env("WAYLAND_DISPLAY");
    if (display.empty()) return false;
    const std::string socket =
        display.front() == '/' ? display : Env("XDG_RUNTIME_DIR") + "/" + display;
    struct stat st {};
    if (stat(socket.c_str(), &st) != 0 || !S_ISSOCK(st.st_mode)) return false;
    // Qt ends the process when its platform plugin is missing: look first.
    const QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) +
                         QStringLiteral("/platforms"));
    return !platforms.entryList({QStringLiteral("libqwayland*")}, QDir::Files).isEmpty();
}

}  // namespace

bool DesktopAvailable() {
    return XServerAnswers() || WaylandUsable();
}

int RunWithFace(controller::CSandpiperNVR_win32App& app, controller::AppEnvironment& env, int& argc,
                char** argv) {
    // One probe decides: a second one could answer otherwise and send Qt to a
    // platform it cannot start.
    const bool x = XServerAnswers();
    if (!x && !WaylandUsable()) return app.InitInstance(env);
    if (!x && Env("QT_QPA_PLATFORM").empty()) setenv("QT_QPA_PLATFORM", "wayland", 1);

    QApplication gui(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    qt::GuiHost host;
    env.makeUi = [&host](controller::CSandpiperNVR_win32Dlg& dlg) { return host.MakeFace(dlg); };
    std::thread recorder([&app, &env, &gui] {
        app.InitInstance(env);
        QMetaObject::invokeMethod(
            &gui, [] { QCoreApplication::quit(); }, Qt::QueuedConnection);
    });
    QApplication::exec();
    recorder.join();
    return 0;
}

}  // namespace zeb::ui
