#include "config/config_subsystem.h"

#include <chrono>
#include <thread>

#include "config/system_settings.h"
#include "config/web_files.h"

namespace zeb::config {

ConfigSubsystem::ConfigSubsystem(CSilverlightMenu& config, logging::ILogSink& log,
                                 std::string defaultFilesFolder)
    : config_(config), log_(log), defaultFilesFolder_(std::move(defaultFilesFolder)) {
    config_.SetLog(&log_);
    config_.SetSystemHost(this);
}

void ConfigSubsystem::SetConfigRoot(const std::string& appDataPath) {
    config_.m_strBasePath = appDataPath;
    // A first start (or a lost file) gets the shipped defaults; nothing is overwritten.
    InstallDefaultWebFiles(defaultFilesFolder_, appDataPath, &log_);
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

controller::DdnsSettings ConfigSubsystem::GetDdnsSettings() {
    controller::DdnsSettings s;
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
    controller::DdnsSettings s{true,    std::move(hostName), std::move(userId), std::move(password),
                               webPort, remotePort};
    return StartDDNS(s) != 0 ? 0 : 1;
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

std::string ConfigSubsystem::DdnsDomain() {
    return "dyndns.org";
}

}  // namespace zeb::config
