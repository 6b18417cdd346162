// The configuration subsystem as the controller sees it: g_Config's files and
// settings, the web command handlers, and the host of the system command.
#pragma once

#include <functional>

#include "companions/companions.h"
#include "config/config_backup.h"
#include "config/ddns_registration.h"
#include "config/onvif_search.h"
#include "config/silverlight_menu.h"
#include "config/system_host.h"
#include "config/upnp_search.h"
#include "core/services.h"
#include "core/shared_state.h"
#include "core/subsystems.h"
#include "core/window_ids.h"
#include "ui/list_model.h"

namespace zeb::config {

// What the configuration subsystem reaches around it: the shared state (the
// application-data folder, the connected count), the log, the controller's window
// (its loop and timers), the face, the two lists that status.xml reports, the exit,
// the dynamic-DNS client, the UPnP finder, the program launcher and the recorder's
// own program file.
struct ConfigSideDeps {
    core::SharedState& state;
    logging::ILogSink& log;
    platform::MessageLoop& loop;
    core::IWindowFace& face;
    ui::ListModel& channelList;
    ui::ListModel& logList;
    std::function<void()> exitNoConfirm;
    hostreg::IHostRegClient& ddnsClient;
    scout::UPnPFinderFactory makeFinder;
    platform::IProgramLauncher& launcher;
    std::string modulePath;
    // The ONVIF search run beside the UPnP one; empty: none.
    OnvifDiscover discoverOnvif = {};
    onvif::DiscoverySettings onvifSettings = {};
};

class ConfigSubsystem final : public core::IConfiguration,
                              public ISystemHost,
                              public companions::ICompanionSettings {
  public:
    ConfigSubsystem(CSilverlightMenu& config, std::string defaultFilesFolder, ConfigSideDeps side);

    // The companions component that the system command restarts.
    void SetCompanions(core::ICompanions* companions) { companions_ = companions; }

    // core::IConfiguration
    void SetConfigRoot(const std::string& appDataPath) override;
    void SetProgramPath(const std::string& programFolder) override;
    int Init_UPnPDevice_forSearch() override { return search_.Init_UPnPDevice_forSearch(); }
    int Unload_SearchUPnPDeviceList() override {
        onvifSearch_.Stop();
        return search_.Unload_SearchUPnPDeviceList();
    }
    int Update_SystemXML() override;
    void ReadSystemSettings() override;
    core::DdnsSettings GetDdnsSettings() override;
    int StartDDNS(const core::DdnsSettings& settings) override;
    int StopDDNS() override { return ddns_.StopDDNS(); }
    void RefreshDDNS() override { ddns_.RefreshDDNS(); }
    int SystemCommand(const std::string& text) override { return config_.SystemCommand(text); }
    // The UPnP search's answer; the ONVIF search starts beside it.
    int RestartDeviceSearch() override;
    // The dynamic-DNS notifications, the backup and restore menu commands, and the
    // web server's added commands (copy-data codes 601 restore, 701 status).
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // ISystemHost
    int StartDDNS(std::string hostName, std::string userId, std::string password, int webPort,
                  int remotePort) override;
    int Unload_SandpiperWebServer() override;
    int Set_LocalIPAddress_forSilverLight() override;
    int Run_SandpiperWebServer() override;
    int Unload_NVRStreamRelay() override;
    void Run_NVRStreamRelay() override;
    void Sleep(DWORD ms) override;

    // companions::ICompanionSettings
    int WebPort() override;
    int RemotePort() override { return config_.m_nRemotePort; }
    bool DdnsEnabled() override { return config_.m_nDDNSEn != 0; }
    std::string DdnsName() override { return config_.m_strDDNSName; }
    std::string DdnsDomain() override { return ddns_.ServiceDomain(); }

    UPnPSearch& Search() { return search_; }
    DdnsRegistration& Ddns() { return ddns_; }
    ConfigBackup& Backup() { return backup_; }

  private:
    int StatusCommand();

    // Dynamic DNS, the UPnP search, backup and restore.
    core::SharedState& state_;
    ui::ListModel& channelList_;
    ui::ListModel& logList_;
    DdnsRegistration ddns_;
    UPnPSearch search_;
    OnvifSearch onvifSearch_;
    ConfigBackup backup_;

    CSilverlightMenu& config_;
    logging::ILogSink& log_;
    std::string defaultFilesFolder_;
    core::ICompanions* companions_ = nullptr;
};

}  // namespace zeb::config
