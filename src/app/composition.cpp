#include "app/composition.h"

#include "archive/archive_service.h"
#include "cameras/camera_sessions.h"
#include "cameras/onvif_events.h"
#include "camlink/camlink.h"
#include "companions/companions.h"
#include "config/config_subsystem.h"
#include "config/system_file.h"
#include "config/web_files.h"
#include "hostreg/dyndns2_client.h"
#include "live/live_feed_server.h"
#include "metrics/recorder_metrics.h"
#include "notify/notifier.h"
#include "onvif/client.h"
#include "platform/drives.h"
#include "platform/paths.h"
#include "recording/recording_subsystem.h"
#include "recvault/recvault.h"
#include "recvault/store_settings.h"
#include "scout/ssdp_finder.h"

namespace zeb::app {

namespace {

// Drive letters are kept below the configuration root.
platform::LinuxDriveTableOptions DriveOptions() {
    platform::LinuxDriveTableOptions options;
    options.configRoot = platform::AppDataFolder() + "/ZEB NVR";
    return options;
}

// The notifications read their settings below the configuration root whenever they change.
notify::NotifierOptions NotifyOptions(logging::ILogSink& log) {
    notify::NotifierOptions options;
    options.settingsPath = platform::AppDataFolder() + "/ZEB NVR/" + notify::kNotifyFileName;
    options.log = &log;
    return options;
}

// What the fleet registration tells of the recorder: the ports of system.xml (read from the
// file, the registration's thread does not share the controller's document) and each
// configured channel's camera, connection and open store handle.
archive::FleetState FleetState(const core::ChannelTable& channels) {
    archive::FleetState state;
    config::SystemFile system;
    if (system.Load(platform::AppDataFolder() + "/ZEB NVR/Web/xml/system.xml")) {
        const config::SystemValues v = system.Read();
        state.webPort = v.webPort.value_or(0);
        state.relayPort = v.remotePort.value_or(0);
    }
    for (const core::Channel& ch : channels) {
        if (ch.nChNo.load() != ch.Index() + 1) continue;
        state.channels.push_back({ch.Index() + 1, ch.CameraName(), ch.bCameraConnect.load() == 1,
                                  ch.m_hFsCamera.load() != 0});
    }
    return state;
}

// The archive reads archive.conf and keeps the recorder's id below the configuration root.
archive::ArchiveServiceOptions ArchiveOptions(platform::IClock& clock, logging::ILogSink& log,
                                              const core::ChannelTable& channels) {
    archive::ArchiveServiceOptions options;
    options.folder = platform::AppDataFolder() + "/ZEB NVR";
    options.clock = &clock;
    options.log = &log;
    options.describe = [&channels] { return FleetState(channels); };
    return options;
}

// The record store with the archive's uploader and the segment length of store.conf.
recvault::RecVaultOptions StoreOptions(archive::ArchiveService& archive) {
    recvault::RecVaultOptions options;
    recvault::LoadStoreSettings(
        platform::AppDataFolder() + "/ZEB NVR/" + recvault::kStoreSettingsFileName, options);
    options.archive = &archive.Uploader();
    return options;
}

// The recorder's events to the notifications.
class NotifyObserver final : public recording::IRecorderEventObserver {
  public:
    explicit NotifyObserver(notify::Notifier& notifier) : notifier_(notifier) {}
    void OnRecorderEvent(const recording::RecorderEvent& e) override {
        notifier_.Notify(e.channel, e.type, e.utcMs);
    }

  private:
    notify::Notifier& notifier_;
};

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
    RecorderParts(const controller::ComponentServices& c, PlatformServices& s)
        : ddnsClient(hostreg::Dyndns2Settings{}, &c.log),
          // The finder delivers every device and the search's end on the controller's loop.
          config(g_Config, config::DefaultWebFilesFolder(),
                 config::ConfigSideDeps{
                     c.state, c.log, c.loop, c.face, c.channelList, c.logList, c.exitNoConfirm,
                     ddnsClient,
                     [&loop = c.loop, &log = c.log] {
                         return std::make_unique<scout::SsdpDeviceFinder>(
                             scout::ScoutSettings{}, [&loop](auto f) { loop.Post(std::move(f)); },
                             &log);
                     },
                     s.launcher, platform::ModulePath(),
                     [&client = *onvifClient](const auto& settings, auto stop, auto found) {
                         return client.Discover(settings, stop, found);
                     }}),
          companions(
              companions::CompanionDeps{c.log,
                                        s.windows,
                                        s.launcher,
                                        config,
                                        host,
                                        [&state = c.state] { return state.m_strAppDataPath; },
                                        StoreVersion,
                                        s.headless,
                                        {}}),
          drives(DriveOptions()),
          archive(ArchiveOptions(c.clock, c.log, c.state.m_Channel)),
          notifier(NotifyOptions(c.log)),
          notifyObserver(notifier),
          recording(recording::RecordingDeps{c.state,
                                             c.status,
                                             c.face,
                                             c.channelList,
                                             c.log,
                                             c.loop,
                                             c.clock,
                                             g_Config,
                                             drives,
                                             [this, &log = c.log] {
                                                 return recvault::CreateRecVault(
                                                     drives, &log, StoreOptions(archive));
                                             },
                                             {}}),
          sdk(camlink::CreateCamLinkFactory(CamLinkOptions(c.clock))),
          prober(c.log),
          onvifEvents({c.state.m_Channel, c.log, c.clock, *onvifClient, platform::AppDataFolder()}),
          cameras({c.state, c.status, c.channelList, c.log, c.loop, c.face, c.clock, g_Config, *sdk,
                   recording.Video(), recording, prober, &companions, nullptr}),
          live(c.state.m_Channel, s.runtimeFolder, c.log),
          metrics(metrics::MetricsDeps{c.state.m_Channel, c.clock,
                                       [this](std::vector<_FS_DRIVE_STATS_>& stats) {
                                           return recording.DriveStats(stats);
                                       }},
                  s.runtimeFolder, c.log) {
        config.SetCompanions(&companions);
        recording.Video().SetObserver(&notifyObserver);
        parts = core::Subsystems{&cameras, &recording, &companions, &config, &live, &metrics};
    }

    // Discovery for the configuration's search, subscriptions for the event watch.
    std::unique_ptr<onvif::IOnvifClient> onvifClient = onvif::MakeOnvifClient();
    hostreg::Dyndns2Client ddnsClient;
    companions::ResolverHostAddress host;
    config::ConfigSubsystem config;
    companions::CompanionControl companions;
    // Outlives the record store, which resolves its drives through it.
    platform::LinuxDriveTable drives;
    // Outlives the record store, whose drives hand it their closed segments.
    archive::ArchiveService archive;
    // Outlive the write path, which tells them every event.
    notify::Notifier notifier;
    NotifyObserver notifyObserver;
    recording::RecordingSubsystem recording;
    // Outlives the camera sessions, which destroy the SDK sessions it made.
    std::unique_ptr<ICameraSdkFactory> sdk;
    cameras::CurlCameraProber prober;
    // After the recording's event sinks, before the sessions: it goes once every camera
    // thread has, and gives the channels their sinks back.
    cameras::OnvifEventWatch onvifEvents;
    cameras::CameraSessions cameras;
    // Goes first: its subscribers leave the channels' fan-outs before anything else does.
    live::LiveFeedComponent live;
    // Goes before the live feed: its counting sinks leave the fan-outs first.
    metrics::MetricsComponent metrics;
};

}  // namespace

std::unique_ptr<controller::PartsHolder> MakeRecorderParts(
    const controller::ComponentServices& recorder, PlatformServices& services) {
    return std::make_unique<RecorderParts>(recorder, services);
}

}  // namespace zeb::app
