// Subsystems that fail every stage, for tests that build only some of them.
#pragma once

#include <string>

#include "core/subsystems.h"

namespace zeb::test {

// Stands in for every subsystem a test does not build: each stage fails, so
// nothing unbuilt passes as success.
class UnbuiltSubsystems final : public core::ICameraSessions,
                                public core::IRecording,
                                public core::ICompanions,
                                public core::IConfiguration {
  public:
    core::Subsystems All() { return {this, this, this, this}; }

    int Init_CameraDB() override { return 0; }
    int Init_NVRCameraList() override { return 0; }
    int Init_StreamingData() override { return 0; }
    int Init_ZEBCameraSDK() override { return 0; }
    void Load_NVRCameraList() override {}
    int Connect_usingNVRCameraList() override { return 0; }
    int Unload_ZEBCameraSDK() override { return 0; }
    void StartReconnectThread() override {}
    void checkConnection2Receive() override {}
    void OnReceiveRefresh() override {}
    bool HandleMessage(UINT, WPARAM, LPARAM, LRESULT&) override { return false; }
    int DeviceCommand(const std::string&) override { return 0; }
    void OnChannelListDblClk(int) override {}

    int LoadSetupIni() override { return 0; }
    int CreateStorageXML() override { return -1; }
    int Init_RecordSchedule() override { return 0; }
    int Update_FixedDrvList() override { return 0; }
    void Update_RecordSchedule() override {}
    int Set_NVRFileSystem() override { return 0; }
    int Unload_FileSystem() override { return 0; }
    int StorageCommand(const std::string&) override { return 0; }
    int ScheduleCommand(const std::string&) override { return 0; }

    int Run_SandpiperWebServer() override { return 0; }
    int Set_LocalIPAddress_forSilverLight() override { return 0; }
    int Run_NVRStreamRelay() override { return 0; }
    int Run_Plover() override { return 0; }
    int Unload_SandpiperWebServer() override { return 0; }
    int Unload_NVRStreamRelay() override { return 0; }
    int Unload_Plover() override { return 0; }
    void Log_ModuleVersions() override {}
    void OpenWebSetup() override {}

    void SetConfigRoot(const std::string&) override {}
    void SetProgramPath(const std::string&) override {}
    int Init_UPnPDevice_forSearch() override { return 0; }
    int Unload_SearchUPnPDeviceList() override { return 0; }
    int Update_SystemXML() override { return 0; }
    void ReadSystemSettings() override {}
    core::DdnsSettings GetDdnsSettings() override { return {}; }
    int StartDDNS(const core::DdnsSettings&) override { return 0; }
    int StopDDNS() override { return 0; }
    void RefreshDDNS() override {}
    int SystemCommand(const std::string&) override { return 0; }
    int RestartDeviceSearch() override { return -1005; }
};

}  // namespace zeb::test
