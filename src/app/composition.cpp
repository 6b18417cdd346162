#include "app/composition.h"

#include "cameras/camera_sessions.h"
#include "camlink/camlink.h"
#include "companions/companions.h"
#include "config/config_subsystem.h"
#include "config/web_files.h"
#include "hostreg/dyndns2_client.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "recording/recording_subsystem.h"
#include "recvault/recvault.h"
#include "scout/ssdp_finder.h"

namespace zeb::app {

namespace {

// Drive letters are kept below the configuration root.
platform::LinuxDriveTableOptions DriveOptions() {
    platform::LinuxDriveTableOptions options;
    options.configRoot = platform::AppDataFolder() + "/ZEB NVR";
    return options;
}

// The record store library's version number, as the version log shows it.
std::string StoreVersion() {
    const std::string text = recvault::kRecVaultVersion;
    const auto blank = text.rfind(' ');
    return blank == std::string::npos ? text : text.substr(blank + 1);
}

// The camera SDK reads its settings file below the configuration root at every connect.
camlink::CamLinkOptions CamLinkOptions(platform::IClock& clock) {
    camlink::CamLinkOptions options;
    options.settingsPath = platform::AppDataFolder() + "/ZEB NVR/camlink.ini";
    options.clock = &clock;
    return options;
}

struct RecorderParts final : controller::PartsHolder {
    RecorderParts(controller::CSandpiperNVR_win32Dlg& dlg, PlatformServices& s)
        : ddnsClient(hostreg::Dyndns2Settings{}, &dlg.Log()),
          // The finder delivers every device and the search's end on the controller's loop.
          config(g_Config, config::DefaultWebFilesFolder(),
                 config::ConfigSideDeps{dlg, ddnsClient,
                                        [&dlg] {
                                            platform::MessageLoop& loop = dlg.Loop();
                                            return std::make_unique<scout::SsdpDeviceFinder>(
                                                scout::ScoutSettings{},
                                                [&loop](auto f) { loop.Post(std::move(f)); },
                                                &dlg.Log());
                                        },
                                        s.launcher, platform::ModulePath()}),
          companions(companions::CompanionDeps{dlg.Log(), s.windows, s.launcher, config, host,
                                               [&dlg] { return dlg.m_strAppDataPath; }, StoreVersion,
                                               s.headless}),
          drives(DriveOptions()),
          recording(dlg,
                    recording::RecordingDeps{
                        s.clock,
                        g_Config,
                        drives,
                        [this, &dlg] { return recvault::CreateRecVault(drives, &dlg.Log()); },
                        {}}),
          sdk(camlink::CreateCamLinkFactory(CamLinkOptions(s.clock))),
          prober(dlg.Log()),
          cameras({dlg, s.clock, g_Config, *sdk, recording.Video(), recording, prober, &companions,
                   nullptr}) {
        config.SetCompanions(&companions);
        config.SetDeviceCommandHandler(
            [this](const std::string& text) { return cameras.DeviceCommand(text); });
        config.SetStorageCommandHandler(
            [this](const std::string& text) { return recording.StorageCommand(text); });
        config.SetScheduleCommandHandler(
            [this](const std::string& text) { return recording.ScheduleCommand(text); });
        parts = controller::Subsystems{&cameras, &recording, &companions, &config};
    }

    hostreg::Dyndns2Client ddnsClient;
    companions::ResolverHostAddress host;
    config::ConfigSubsystem config;
    companions::CompanionControl companions;
    // Outlives the record store, which resolves its drives through it.
    platform::LinuxDriveTable drives;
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
