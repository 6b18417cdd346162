#include "app/composition.h"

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
          recording(dlg, s.clock) {
        config.SetCompanions(&companions);
        parts = controller::Subsystems{&unbuilt, &recording, &companions, &config};
    }

    companions::ResolverHostAddress host;
    controller::UnbuiltSubsystems unbuilt;  // the camera sessions
    config::ConfigSubsystem config;
    companions::CompanionControl companions;
    recording::RecordingSubsystem recording;
};

}  // namespace

std::unique_ptr<controller::PartsHolder> MakeRecorderParts(controller::CSandpiperNVR_win32Dlg& dlg,
                                                           PlatformServices& services) {
    return std::make_unique<RecorderParts>(dlg, services);
}

}  // namespace zeb::app
