// The controller's view of each subsystem: the operations it calls during
// start-up, the timers and shut-down. Stage results: nonzero = success, 0 = failure
// (CreateStorageXML: negative = failure). Each subsystem folder implements its
// interface. The web commands go from the controller's dispatch straight to their owner.
#pragma once

#include <string>

#include "contracts/wintypes.h"

namespace zeb::core {

// Cameras: model database, device.xml, sessions, reconnection, watchdog.
class ICameraSessions {
  public:
    virtual ~ICameraSessions() = default;
    virtual int Init_CameraDB() = 0;
    virtual int Init_NVRCameraList() = 0;
    virtual int Init_StreamingData() = 0;
    virtual int Init_ZEBCameraSDK() = 0;
    virtual void Load_NVRCameraList() = 0;
    virtual int Connect_usingNVRCameraList() = 0;
    // Waits for the reconnect thread while the window keeps dispatching.
    virtual int Unload_ZEBCameraSDK() = 0;
    virtual void StartReconnectThread() = 0;
    virtual void checkConnection2Receive() = 0;
    // On the periodic timer thread.
    virtual void OnReceiveRefresh() = 0;
    // The connect-result, close-session and connected messages; true when handled.
    virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
    // "act=Device": the answer code.
    virtual int DeviceCommand(const std::string& text) = 0;
    // A double-click on the channel row of that index: the channel's flags go to the log.
    virtual void OnChannelListDblClk(int item) = 0;
};

// Recording: setup.ini, storage.xml and drives, the schedule, the record store.
class IRecording {
  public:
    virtual ~IRecording() = default;
    virtual int LoadSetupIni() = 0;
    virtual int CreateStorageXML() = 0;
    virtual int Init_RecordSchedule() = 0;
    virtual int Update_FixedDrvList() = 0;
    virtual void Update_RecordSchedule() = 0;
    virtual int Set_NVRFileSystem() = 0;
    virtual int Unload_FileSystem() = 0;
    // "act=Storage" and "act=Schedule": the answer codes.
    virtual int StorageCommand(const std::string& text) = 0;
    virtual int ScheduleCommand(const std::string& text) = 0;
    // The event messages; returns true when handled.
    virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

// Companion programs and the web client bootstrap.
class ICompanions {
  public:
    virtual ~ICompanions() = default;
    virtual int Run_SandpiperWebServer() = 0;
    virtual int Set_LocalIPAddress_forSilverLight() = 0;
    // Starts the relay only when its window cannot be found.
    virtual int Run_NVRStreamRelay() = 0;
    virtual int Run_Plover() = 0;
    virtual int Unload_SandpiperWebServer() = 0;
    virtual int Unload_NVRStreamRelay() = 0;
    virtual int Unload_Plover() = 0;
    virtual void Log_ModuleVersions() = 0;
    virtual void OpenWebSetup() = 0;
};

struct DdnsSettings {
    bool enabled = false;
    std::string host, userId, password;
    int webPort = 0;
    int remotePort = 0;
};

// Configuration: the configuration root and program folder, system.xml, the web
// command channel, dynamic DNS and the UPnP search.
class IConfiguration {
  public:
    virtual ~IConfiguration() = default;
    virtual void SetConfigRoot(const std::string& appDataPath) = 0;
    virtual void SetProgramPath(const std::string& programFolder) = 0;
    virtual int Init_UPnPDevice_forSearch() = 0;
    virtual int Unload_SearchUPnPDeviceList() = 0;
    virtual int Update_SystemXML() = 0;
    virtual void ReadSystemSettings() = 0;
    virtual DdnsSettings GetDdnsSettings() = 0;
    virtual int StartDDNS(const DdnsSettings& settings) = 0;
    virtual int StopDDNS() = 0;
    virtual void RefreshDDNS() = 0;
    // "act=System", with the whole command text.
    virtual int SystemCommand(const std::string& text) = 0;
    // 1001 when the search was restarted, -1005 when no device finder exists.
    virtual int RestartDeviceSearch() = 0;
    virtual bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) = 0;
};

// The live feed: every channel's frames to the companions on a local socket. Opened once
// the channels are loaded, closed on unload before the camera sessions go.
class ILiveFeedService {
  public:
    virtual ~ILiveFeedService() = default;
    // Nonzero when it listens.
    virtual int Open_LiveFeed() = 0;
    virtual void Close_LiveFeed() = 0;
};

// The recorder's metrics and health files in the runtime folder, refreshed on a thread of
// their own. Opened with the live feed, closed first on unload.
class IMetricsService {
  public:
    virtual ~IMetricsService() = default;
    // Nonzero when the gathering runs.
    virtual int Open_Metrics() = 0;
    // Stops it and removes the health file.
    virtual void Close_Metrics() = 0;
};

struct Subsystems {
    ICameraSessions* cameras = nullptr;
    IRecording* recording = nullptr;
    ICompanions* companions = nullptr;
    IConfiguration* config = nullptr;
    // Optional: a recorder without it has no live feed.
    ILiveFeedService* live = nullptr;
    // Optional: a recorder without it writes no metrics.
    IMetricsService* metrics = nullptr;
};

}  // namespace zeb::core
