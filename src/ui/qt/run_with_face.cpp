#include "ui/qt/run_with_face.h"

#include <sys/stat.h>
#include <QApplication>
#include <QDir>
#include <QLibraryInfo>
#include <cstdlib>
#include <string>
#include <thread>
#include <type_traits>

#include "ui/desktop_face.h"
#include "ui/desktop_probe.h"
#include "ui/qt/qt_face.h"

namespace zeb::ui {

namespace {

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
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

// The module's entry points (ui/desktop_face.h).
extern "C" {

__attribute__((visibility("default"))) int zeb_face_desktop_available() {
    return zeb::ui::DesktopAvailable() ? 1 : 0;
}

__attribute__((visibility("default"))) int zeb_face_run(
    zeb::controller::CSandpiperNVR_win32App* app, zeb::controller::AppEnvironment* env, int* argc,
    char** argv) {
    return zeb::ui::RunWithFace(*app, *env, *argc, argv);
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&zeb_face_desktop_available), zeb::ui::DesktopFaceProbe>);
static_assert(std::is_same_v<decltype(&zeb_face_run), zeb::ui::DesktopFaceRun>);
