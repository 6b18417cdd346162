// The configuration subsystem as the controller sees it: g_Config's files and
// settings, the web command handlers, and the host of the system command.
#pragma once

#include <functional>

#include "companions/companions.h"
#include "config/silverlight_menu.h"
#include "config/system_host.h"
#include "controller/subsystems.h"

namespace zeb::config {

class ConfigSubsystem final : public controller::IConfiguration,
                              public ISystemHost,
                              public companions::ICompanionSettings {
  public:
    ConfigSubsystem(CSilverlightMenu& config, logging::ILogSink& log,
                    std::string defaultFilesFolder);

    // The companions component that the system command restarts.
    void SetCompanions(controller::ICompanions* companions) { companions_ = companions; }
    // Carries out "act=Device" (the camera sessions); without one the command answers 0.
    void SetDeviceCommandHandler(std::function<int(const std::string&)> handler) {
        deviceCommand_ = std::move(handler);
    }

    // controller::IConfiguration
    void SetConfigRoot(const std::string& appDataPath) override;
    void SetProgramPath(const std::string& programFolder) override;
    int Init_UPnPDevice_forSearch() override { return 0; }
    int Unload_SearchUPnPDeviceList() override { return 0; }
    int Update_SystemXML() override;
    void ReadSystemSettings() override;
    controller::DdnsSettings GetDdnsSettings() override;
    int StartDDNS(const controller::DdnsSettings&) override { return 1; }
    int StopDDNS() override { return 0; }
    void RefreshDDNS() override {}
    int DeviceCommand(const std::string& text) override {
        return deviceCommand_ ? deviceCommand_(text) : 0;
    }
    int StorageCommand(const std::string&) override { return 0; }
    int ScheduleCommand(const std::string&) override { return 0; }
    int SystemCommand(const std::string& text) override { return config_.SystemCommand(text); }
    int RestartDeviceSearch() override { return -1005; }
    bool HandleMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }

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
    int WebPort() override { return config_.m_nWebPort; }
    int RemotePort() override { return config_.m_nRemotePort; }
    bool DdnsEnabled() override { return config_.m_nDDNSEn != 0; }
    std::string DdnsName() override { return config_.m_strDDNSName; }
    std::string DdnsDomain() override;

  private:
    CSilverlightMenu& config_;
    logging::ILogSink& log_;
    std::string defaultFilesFolder_;
    controller::ICompanions* companions_ = nullptr;
    std::function<int(const std::string&)> deviceCommand_;
};

}  // namespace zeb::config
