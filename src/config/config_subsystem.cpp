#include "config/config_subsystem.h"

#include <chrono>
#include <thread>

#include "config/config_paths.h"
#include "config/status_report.h"
#include "config/system_settings.h"
#include "config/web_files.h"

namespace zeb::config {

ConfigSubsystem::ConfigSubsystem(CSilverlightMenu& config, std::string defaultFilesFolder,
                                 ConfigSideDeps side)
    : state_(side.state),
      channelList_(side.channelList),
      logList_(side.logList),
      ddns_(side.loop, side.ddnsClient, side.log),
      search_(config, side.log, std::move(side.makeFinder)),
      onvifSearch_(
          config, side.log, [&loop = side.loop](auto f) { loop.Post(std::move(f)); },
          std::move(side.discoverOnvif), std::move(side.onvifSettings)),
      backup_(side.state.m_strAppDataPath,
              ConfigBackupDeps{side.log, side.loop, side.face, std::move(side.exitNoConfirm),
                               side.launcher, std::move(side.modulePath)}),
      config_(config),
      log_(side.log),
      defaultFilesFolder_(std::move(defaultFilesFolder)) {
    config_.SetLog(&log_);
    config_.SetSystemHost(this);
}

void ConfigSubsystem::SetConfigRoot(const std::string& appDataPath) {
    config_.m_strBasePath = appDataPath;
    // A first start (or a lost file) gets the shipped defaults; nothing is overwritten.
    InstallDefaultWebFiles(defaultFilesFolder_, appDataPath, &log_);
    // A file that the stages will fail on (or read as empty) is named before they run.
    LogUnusableConfigFiles(appDataPath, log_);
}

int ConfigSubsystem::RestartDeviceSearch() {
    const int result = search_.RestartDeviceSearch();
    onvifSearch_.Start();
    return result;
}

void ConfigSubsystem::SetProgramPath(const std::string& programFolder) {
    config_.m_strProgramPath = programFolder;
}

int ConfigSubsystem::Update_SystemXML() {
    return zeb::config::Update_SystemXML(config_.m_strBasePath) ? 1 : 0;
}

void ConfigSubsystem::ReadSystemSettings() {
    if (config_.LoadConfigDocuments() == 0) config_.ReadSystemSettings();
}

core::DdnsSettings ConfigSubsystem::GetDdnsSettings() {
    core::DdnsSettings s;
    s.enabled = config_.m_nDDNSEn == 1;
    s.host = config_.m_strDDNSName;
    s.userId = config_.m_strDDNSID;
    s.password = config_.m_strDDNSPW;
    s.webPort = config_.m_nWebPort;
    s.remotePort = config_.m_nRemotePort;
    return s;
}

int ConfigSubsystem::StartDDNS(std::string hostName, std::string userId, std::string password,
                               int webPort, int remotePort) {
    return ddns_.StartDDNS(std::move(hostName), std::move(userId), std::move(password), webPort,
                           remotePort);
}

int ConfigSubsystem::StartDDNS(const core::DdnsSettings& s) {
    return ddns_.StartDDNS(s.host, s.userId, s.password, s.webPort, s.remotePort);
}

int ConfigSubsystem::StatusCommand() {
    return WriteStatusXml(XmlFilePath(config_.m_strBasePath, kStatusXml), state_.m_nCameraConnected,
                          channelList_, logList_, [this](int chNo) {
                              return chNo >= 1 && chNo <= core::kChannelCount
                                         ? state_.m_Channel.At(chNo - 1).Reason()
                                         : std::string();
                          });
}

bool ConfigSubsystem::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case hostreg::WM_DDNS_RESULT:
        case hostreg::WM_DDNS_UPDATE_RESULT:
            // Answered and otherwise ignored: the results were logged by the calls.
            result = 0;
            return true;
        case core::WM_COMMAND:
            if (wParam == core::ID_MENU_BACKUP) {
                backup_.BackupConfiguration();
            } else if (wParam == core::ID_MENU_RESTORE) {
                backup_.RestoreConfiguration();
            } else {
                return false;
            }
            result = 0;
            return true;
        case WM_COPYDATA: {
            const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lParam);
            if (cds == nullptr) return false;
            if (cds->dwData == core::WEB_CMD_RESTORE) {
                const char* data = static_cast<const char*>(cds->lpData);
                result = backup_.RestoreCommand(data != nullptr ? std::string(data, cds->cbData)
                                                                : std::string());
            } else if (cds->dwData == core::WEB_CMD_STATUS) {
                result = StatusCommand();
            } else {
                return false;
            }
            return true;
        }
        default:
            return false;
    }
}

int ConfigSubsystem::Unload_SandpiperWebServer() {
    return companions_ != nullptr ? companions_->Unload_SandpiperWebServer() : 0;
}

int ConfigSubsystem::Set_LocalIPAddress_forSilverLight() {
    return companions_ != nullptr ? companions_->Set_LocalIPAddress_forSilverLight() : 0;
}

int ConfigSubsystem::Run_SandpiperWebServer() {
    return companions_ != nullptr ? companions_->Run_SandpiperWebServer() : 0;
}

int ConfigSubsystem::Unload_NVRStreamRelay() {
    return companions_ != nullptr ? companions_->Unload_NVRStreamRelay() : 0;
}

void ConfigSubsystem::Run_NVRStreamRelay() {
    if (companions_ != nullptr) companions_->Run_NVRStreamRelay();
}

void ConfigSubsystem::Sleep(DWORD ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

int ConfigSubsystem::WebPort() {
    // Asked before start-up has read the settings (the empty device list opens the
    // web interface): read them from the working document that is already loaded.
    if (config_.m_nWebPort == 0) config_.ReadSystemSettings();
    return config_.m_nWebPort;
}

}  // namespace zeb::config
