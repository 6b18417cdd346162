#include "app/composition.h"

#include "cameras/camera_sessions.h"
#include "camlink/camlink.h"
#include "companions/companions.h"
#include "config/config_subsystem.h"
#include "config/web_files.h"
#include "recording/recording_subsystem.h"

namespace zeb::app {

namespace {

struct RecorderParts final : controller::PartsHolder {
    RecorderParts(controller::CSandpiperNVR_win32Dlg& dlg, PlatformServices& s)
        : config(g_Config, dlg.Log(), config::DefaultWebFilesFolder()),
          companions(companions::CompanionDeps{dlg.Log(), s.windows, s.launcher, config, host,
                                               [&dlg] { return dlg.m_strAppDataPath; }, nullptr,
                                               s.headless}),
          recording(dlg, s.clock),
          sdk(camlink::CreateCamLinkFactory({})),
          prober(dlg.Log()),
          cameras({dlg, s.clock, g_Config, *sdk, recording.Video(), recording, prober, &companions,
                   nullptr}) {
        config.SetCompanions(&companions);
        config.SetDeviceCommandHandler(
            [this](const std::string& text) { return cameras.DeviceCommand(text); });
        parts = controller::Subsystems{&cameras, &recording, &companions, &config};
    }

    companions::ResolverHostAddress host;
    config::ConfigSubsystem config;
    companions::CompanionControl companions;
    recording::RecordingSubsystem recording;
    // Outlives the camera sessions, which destroy the SDK sessions it made.
    std::unique_ptr<ICameraSdkFactory> sdk;
    cameras::CurlCameraProber prober;
    cameras::CameraSessions cameras;
};

}  // namespace

std::unique_ptr<controller::PartsHolder> MakeRecorderParts(controller::CSandpiperNVR_win32Dlg& dlg,
                                                           PlatformServices& services) {
    return std::make_unique<RecorderParts>(dlg, services);
}

}  // namespace zeb::app
