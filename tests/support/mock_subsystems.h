// gmock doubles of the controller's subsystems. By default every stage succeeds.
#pragma once

#include <gmock/gmock.h>

#include "core/subsystems.h"

namespace zeb::test {

class MockCameras : public core::ICameraSessions {
  public:
    MockCameras() {
        using ::testing::Return;
        ON_CALL(*this, Init_CameraDB()).WillByDefault(Return(1));
        ON_CALL(*this, Init_NVRCameraList()).WillByDefault(Return(1));
        ON_CALL(*this, Init_StreamingData()).WillByDefault(Return(1));
        ON_CALL(*this, Init_ZEBCameraSDK()).WillByDefault(Return(1));
        ON_CALL(*this, Connect_usingNVRCameraList()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_ZEBCameraSDK()).WillByDefault(Return(1));
    }
    MOCK_METHOD(int, Init_CameraDB, (), (override));
    MOCK_METHOD(int, Init_NVRCameraList, (), (override));
    MOCK_METHOD(int, Init_StreamingData, (), (override));
    MOCK_METHOD(int, Init_ZEBCameraSDK, (), (override));
    MOCK_METHOD(void, Load_NVRCameraList, (), (override));
    MOCK_METHOD(int, Connect_usingNVRCameraList, (), (override));
    MOCK_METHOD(int, Unload_ZEBCameraSDK, (), (override));
    MOCK_METHOD(void, StartReconnectThread, (), (override));
    MOCK_METHOD(void, checkConnection2Receive, (), (override));
    MOCK_METHOD(void, OnReceiveRefresh, (), (override));
    MOCK_METHOD(bool, HandleMessage, (UINT, WPARAM, LPARAM, LRESULT&), (override));
    MOCK_METHOD(int, DeviceCommand, (const std::string&), (override));
    MOCK_METHOD(void, OnChannelListDblClk, (int), (override));
};

class MockRecording : public core::IRecording {
  public:
    MockRecording() {
        using ::testing::Return;
        ON_CALL(*this, LoadSetupIni()).WillByDefault(Return(1));
        ON_CALL(*this, CreateStorageXML()).WillByDefault(Return(1));
        ON_CALL(*this, Init_RecordSchedule()).WillByDefault(Return(1));
        ON_CALL(*this, Update_FixedDrvList()).WillByDefault(Return(1));
        ON_CALL(*this, Set_NVRFileSystem()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_FileSystem()).WillByDefault(Return(1));
    }
    MOCK_METHOD(int, LoadSetupIni, (), (override));
    MOCK_METHOD(int, CreateStorageXML, (), (override));
    MOCK_METHOD(int, Init_RecordSchedule, (), (override));
    MOCK_METHOD(int, Update_FixedDrvList, (), (override));
    MOCK_METHOD(void, Update_RecordSchedule, (), (override));
    MOCK_METHOD(int, Set_NVRFileSystem, (), (override));
    MOCK_METHOD(int, Unload_FileSystem, (), (override));
    MOCK_METHOD(int, StorageCommand, (const std::string&), (override));
    MOCK_METHOD(int, ScheduleCommand, (const std::string&), (override));
    MOCK_METHOD(bool, HandleMessage, (UINT, WPARAM, LPARAM, LRESULT&), (override));
};

class MockCompanions : public core::ICompanions {
  public:
    MockCompanions() {
        using ::testing::Return;
        ON_CALL(*this, Run_SandpiperWebServer()).WillByDefault(Return(1));
        ON_CALL(*this, Set_LocalIPAddress_forSilverLight()).WillByDefault(Return(1));
        ON_CALL(*this, Run_NVRStreamRelay()).WillByDefault(Return(1));
        ON_CALL(*this, Run_Plover()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_SandpiperWebServer()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_NVRStreamRelay()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_Plover()).WillByDefault(Return(1));
    }
    MOCK_METHOD(int, Run_SandpiperWebServer, (), (override));
    MOCK_METHOD(int, Set_LocalIPAddress_forSilverLight, (), (override));
    MOCK_METHOD(int, Run_NVRStreamRelay, (), (override));
    MOCK_METHOD(int, Run_Plover, (), (override));
    MOCK_METHOD(int, Unload_SandpiperWebServer, (), (override));
    MOCK_METHOD(int, Unload_NVRStreamRelay, (), (override));
    MOCK_METHOD(int, Unload_Plover, (), (override));
    MOCK_METHOD(void, Log_ModuleVersions, (), (override));
    MOCK_METHOD(void, OpenWebSetup, (), (override));
};

class MockConfiguration : public core::IConfiguration {
  public:
    MockConfiguration() {
        using ::testing::Return;
        ON_CALL(*this, Init_UPnPDevice_forSearch()).WillByDefault(Return(1));
        ON_CALL(*this, Unload_SearchUPnPDeviceList()).WillByDefault(Return(1));
        ON_CALL(*this, Update_SystemXML()).WillByDefault(Return(1));
        ON_CALL(*this, StartDDNS(::testing::_)).WillByDefault(Return(1));
        ON_CALL(*this, StopDDNS()).WillByDefault(Return(1));
    }
    MOCK_METHOD(void, SetConfigRoot, (const std::string&), (override));
    MOCK_METHOD(void, SetProgramPath, (const std::string&), (override));
    MOCK_METHOD(int, Init_UPnPDevice_forSearch, (), (override));
    MOCK_METHOD(int, Unload_SearchUPnPDeviceList, (), (override));
    MOCK_METHOD(int, Update_SystemXML, (), (override));
    MOCK_METHOD(void, ReadSystemSettings, (), (override));
    MOCK_METHOD(core::DdnsSettings, GetDdnsSettings, (), (override));
    MOCK_METHOD(int, StartDDNS, (const core::DdnsSettings&), (override));
    MOCK_METHOD(int, StopDDNS, (), (override));
    MOCK_METHOD(void, RefreshDDNS, (), (override));
    MOCK_METHOD(int, SystemCommand, (const std::string&), (override));
    MOCK_METHOD(int, RestartDeviceSearch, (), (override));
    MOCK_METHOD(bool, HandleMessage, (UINT, WPARAM, LPARAM, LRESULT&), (override));
};

// All four, nice (uninteresting calls allowed).
struct MockSubsystems {
    ::testing::NiceMock<MockCameras> cameras;
    ::testing::NiceMock<MockRecording> recording;
    ::testing::NiceMock<MockCompanions> companions;
    ::testing::NiceMock<MockConfiguration> config;
    core::Subsystems All() { return {&cameras, &recording, &companions, &config}; }
};

}  // namespace zeb::test
