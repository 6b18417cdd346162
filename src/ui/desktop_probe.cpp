#include "ui/desktop_probe.h"

#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <thread>

namespace zeb::ui {

bool XServerAnswers() {
    const char* display = std::getenv("DISPLAY");
    if (display == nullptr || *display == '\0') return false;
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

}  // namespace zeb::ui
