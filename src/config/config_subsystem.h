// The configuration subsystem as the controller sees it: g_Config's files and
// settings, the web command handlers, and the host of the system command.
#pragma once

#include <functional>

#include "companions/companions.h"
#include "config/config_backup.h"
#include "config/ddns_registration.h"
#include "config/silverlight_menu.h"
#include "config/system_host.h"
#include "config/upnp_search.h"
#include "controller/controller.h"
#include "controller/subsystems.h"

namespace zeb::config {

// What the configuration subsystem reaches around it: the controller (its loop,
// timers, log, face and shared fields), the dynamic-DNS client, the UPnP finder,
// the program launcher and the recorder's own program file.
struct ConfigSideDeps {
    controller::CSandpiperNVR_win32Dlg& dlg;
    hostreg::IHostRegClient& ddnsClient;
    scout::UPnPFinderFactory makeFinder;
    platform::IProgramLauncher& launcher;
    std::string modulePath;
};

class ConfigSubsystem final : public controller::IConfiguration,
                              public ISystemHost,
                              public companions::ICompanionSettings {
  public:
    ConfigSubsystem(CSilverlightMenu& config, std::string defaultFilesFolder, ConfigSideDeps side);

    // The companions component that the system command restarts.
    void SetCompanions(controller::ICompanions* companions) { companions_ = companions; }
    // Carries out "act=Device" (the camera sessions); without one the command answers 0.
    void SetDeviceCommandHandler(std::function<int(const std::string&)> handler) {
        deviceCommand_ = std::move(handler);
    }

    // Carry out "act=Storage" and "act=Schedule" (the recording subsystem); without
    // one the command answers 0.
    void SetStorageCommandHandler(std::function<int(const std::string&)> handler) {
        storageCommand_ = std::move(handler);
    }
    void SetScheduleCommandHandler(std::function<int(const std::string&)> handler) {
        scheduleCommand_ = std::move(handler);
    }

    // controller::IConfiguration
    void SetConfigRoot(const std::string& appDataPath) override;
    void SetProgramPath(const std::string& programFolder) override;
    int Init_UPnPDevice_forSearch() override { return search_.Init_UPnPDevice_forSearch(); }
    int Unload_SearchUPnPDeviceList() override { return search_.Unload_SearchUPnPDeviceList(); }
    int Update_SystemXML() override;
    void ReadSystemSettings() override;
    controller::DdnsSettings GetDdnsSettings() override;
    int StartDDNS(const controller::DdnsSettings& settings) override;
    int StopDDNS() override { return ddns_.StopDDNS(); }
    void RefreshDDNS() override { ddns_.RefreshDDNS(); }
    int DeviceCommand(const std::string& text) override {
        return deviceCommand_ ? deviceCommand_(text) : 0;
    }
    int StorageCommand(const std::string& text) override {
        return storageCommand_ ? storageCommand_(text) : 0;
    }
    int ScheduleCommand(const std::string& text) override {
        return scheduleCommand_ ? scheduleCommand_(text) : 0;
    }
    int SystemCommand(const std::string& text) override { return config_.SystemCommand(text); }
    int RestartDeviceSearch() override { return search_.RestartDeviceSearch(); }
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
    ConfigBackup& Backup() { return backup_; }

  private:
    int StatusCommand();

    // Dynamic DNS, the UPnP search, backup and restore.
    controller::CSandpiperNVR_win32Dlg& dlg_;
    DdnsRegistration ddns_;
    UPnPSearch search_;
    ConfigBackup backup_;

    CSilverlightMenu& config_;
    logging::ILogSink& log_;
    std::string defaultFilesFolder_;
    controller::ICompanions* companions_ = nullptr;
    std::function<int(const std::string&)> deviceCommand_;
    std::function<int(const std::string&)> storageCommand_;
    std::function<int(const std::string&)> scheduleCommand_;
};

}  // namespace zeb::config
