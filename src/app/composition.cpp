#include "app/composition.h"

#include "companions/companions.h"
#include "config/config_subsystem.h"
#include "config/web_files.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "recording/recording_subsystem.h"
#include "recvault/recvault.h"

namespace zeb::app {

namespace {

// Drive letters are kept below the configuration root.
platform::LinuxDriveTableOptions DriveOptions() {
    platform::LinuxDriveTableOptions options;
    options.configRoot = platform::AppDataFolder() + "/ZEB NVR";
    return options;
}

struct RecorderParts final : controller::PartsHolder {
    RecorderParts(controller::CSandpiperNVR_win32Dlg& dlg, PlatformServices& s)
        : config(g_Config, dlg.Log(), config::DefaultWebFilesFolder()),
          companions(companions::CompanionDeps{dlg.Log(), s.windows, s.launcher, config, host,
                                               [&dlg] { return dlg.m_strAppDataPath; }, nullptr,
                                               s.headless}),
          drives(DriveOptions()),
          recording(dlg, recording::RecordingDeps{
                             s.clock,
                             g_Config,
                             drives,
                             [this, &dlg] { return recvault::CreateRecVault(drives, &dlg.Log()); },
                             {},
                             {}}) {
        config.SetCompanions(&companions);
        config.SetStorageCommandHandler(
            [this](const std::string& t) { return recording.StorageCommand(t); });
        config.SetScheduleCommandHandler(
            [this](const std::string& t) { return recording.ScheduleCommand(t); });
        parts = controller::Subsystems{&unbuilt, &recording, &companions, &config};
    }

    companions::ResolverHostAddress host;
    controller::UnbuiltSubsystems unbuilt;  // the camera sessions
    config::ConfigSubsystem config;
    companions::CompanionControl companions;
    platform::LinuxDriveTable drives;
    recording::RecordingSubsystem recording;
};

}  // namespace

std::unique_ptr<controller::PartsHolder> MakeRecorderParts(controller::CSandpiperNVR_win32Dlg& dlg,
                                                           PlatformServices& services) {
    return std::make_unique<RecorderParts>(dlg, services);
}

}  // namespace zeb::app
