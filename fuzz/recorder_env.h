// The recorder's configuration side for the fuzz targets: a controller on the
// virtual clock without any subsystem, the configuration object on a folder of
// its own holding the shipped default files, and the fakes of the camera SDK,
// the drives and the probe from tests/support. One instance per process, made on
// first use; Reset() lays the default files down again between inputs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "config/silverlight_menu.h"
#include "controller/controller.h"
#include "platform/message_loop.h"
#include "support/cameras_fake_prober.h"
#include "support/fake_camera_sdk.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/fake_timer_service.h"
#include "support/unbuilt_subsystems.h"

namespace zeb::fuzz {

// The time of the virtual clock, and of time() in the fuzz targets (recorder_env.cpp).
inline constexpr std::int64_t kFixedUnixMs = 1766570400000;

class RecorderEnv {
  public:
    static RecorderEnv& Get();

    // The default configuration files again, the screen log cleared, queued
    // messages and recorded SDK calls dropped.
    void Reset();
    // "<root>/ZEB NVR/Web/xml/<name>".
    std::string XmlPath(std::string_view name) const;
    // A command input may carry the file it works on: "<command>\n--file--\n<file>".
    // The file part, when there is one, replaces the named file; returns the command.
    std::string TakeFile(const std::string& input, std::string_view name);
    // Replaces a file with the given bytes.
    static void WriteFile(const std::string& path, std::string_view bytes);

    const std::string& Root() const { return root_; }

    test::FakeClock clock{kFixedUnixMs};
    platform::MessageLoop loop{clock};
    test::FakeTimerService timers;
    test::UnbuiltSubsystems unbuilt;
    std::unique_ptr<controller::CSandpiperNVR_win32Dlg> dlg;
    CSilverlightMenu config;
    test::FakeCameraSdkFactory sdk;
    test::FakeDriveTable drives;
    test::FakeCameraProber prober;

  private:
    RecorderEnv();
    std::string root_;
};

// The input as text, at most maxBytes long.
inline std::string InputText(const unsigned char* data, std::size_t size,
                             std::size_t maxBytes = 1 << 16) {
    return std::string(reinterpret_cast<const char*>(data), size < maxBytes ? size : maxBytes);
}

}  // namespace zeb::fuzz
