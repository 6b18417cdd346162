// The channel table and the controller-wide state that every subsystem shares.
// Records never move: a record's address is the camera SDK's user data.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "contracts/fs_control.h"
#include "contracts/wintypes.h"

class CNetOpenSDK;

namespace zeb::controller {

inline constexpr int kChannelCount = 32;

// Window messages of the controller window.
inline constexpr UINT WM_CAMERA_CLOSE_SESSION = WM_USER + 1001;
inline constexpr UINT WM_CAMERA_CONNECT_RESULT = WM_USER + 1002;
inline constexpr UINT WM_CAMERA_CONNECTED = WM_USER + 1004;
inline constexpr UINT WM_CAMERA_EVENT = WM_USER + 1005;
inline constexpr UINT WM_DDNS_RESULT = WM_USER + 1010;
inline constexpr UINT WM_DDNS_UPDATE_RESULT = WM_USER + 1019;
inline constexpr UINT WM_TRAY_NOTIFY = WM_USER + 3;
inline constexpr UINT WM_COMMAND = 0x0111;
// Ours: exit without confirmation (SIGTERM, SIGINT, a destroy request).
inline constexpr UINT WM_NVR_TERMINATE = WM_USER + 2001;

// Timer ids of the controller window.
inline constexpr UINT TIMER_COMPANION_WATCH = 1732;
inline constexpr UINT TIMER_SCHEDULE_CLOCK = 1733;
inline constexpr UINT TIMER_RECONNECT = 1745;
inline constexpr UINT TIMER_REBOOT_COUNTDOWN = 1746;
inline constexpr UINT TIMER_DDNS_REFRESH = 1747;
inline constexpr UINT TIMER_MINUTE_CHECK = 1748;

// Menu commands.
inline constexpr WPARAM ID_TRAY_RESTORE = 32771;
inline constexpr WPARAM ID_TRAY_EXIT = 32772;
inline constexpr WPARAM ID_MENU_EXIT = 32778;

// Channel status codes shown by SetChannelStatus.
enum ChannelStatus : int {
    CH_STATUS_INITIALIZED = 1,
    CH_STATUS_TRY_CONNECT = 2,
    CH_STATUS_DISCONNECTED = 3,
    CH_STATUS_RECORDING = 4,
    CH_STATUS_CONNECTED = 5,
    CH_STATUS_CAM_OPEN = 6,
    CH_STATUS_NOT_RECORDING = 7,
    CH_STATUS_WAITING = 8,
};

// Channel list columns.
enum ChannelColumn : int {
    COL_CHNO = 0,
    COL_NAME = 1,
    COL_ADDRESS = 2,
    COL_DESCRIPTION = 3,
    COL_CSTATUS = 4,
    COL_RSTATUS = 5,
    COL_SCHEDULE = 6,
    COL_RECEIVE = 7,
};

// A value that one thread writes and others read: an atomic that copies like a plain value.
template <class T>
class Shared {
  public:
    Shared(T value = T{}) : value_(value) {}  // NOLINT: converts like the plain field
    Shared(const Shared& other) : value_(other.load()) {}
    Shared& operator=(const Shared& other) {
        store(other.load());
        return *this;
    }
    Shared& operator=(T value) {
        store(value);
        return *this;
    }
    operator T() const { return load(); }  // NOLINT: reads like the plain field
    T load() const { return value_.load(std::memory_order_acquire); }
    void store(T value) { value_.store(value, std::memory_order_release); }

  private:
    std::atomic<T> value_;
};

struct ChannelRecord {
    Shared<int> bCameraToken = 0;
    Shared<int> nChNo = 0;
    std::string strCamName;
    std::string strCamAddr;
    std::string strCamMacAddress;
    Shared<int> nCamPort = 0;
    std::string strCamDesc;
    Shared<int> bOwnMakerCamera = 0;
    Shared<int> nPlatform = 0;
    Shared<int> nStreamType = 0;
    Shared<int> nProtocol = 0;
    std::string strUserID;
    std::string strUserPW;
    Shared<int> bCameraOpen = 0;
    Shared<int> bCameraConnect = 0;
    Shared<int> bChkReconnect = 0;
    Shared<int> bTryConnect = 0;
    Shared<int> nVideoWidth = 0;
    Shared<int> nVideoHeight = 0;
    Shared<int> nFrameRate = 0;
};

struct CameraModelEntry {
    std::string strModelName;
    Shared<int> nPlatform = 0;
};

// The controller's shared fields, with their initial values.
struct ControllerState {
    std::array<ChannelRecord, kChannelCount> m_Channel{};

    std::array<Shared<int>, kChannelCount> m_nRecordMode{};
    // Owned by the camera sessions component, which creates and deletes them.
    std::array<CNetOpenSDK*, kChannelCount> m_pNetOpen{};
    std::array<Shared<std::uint32_t>, kChannelCount> m_hFsCamera{};
    std::array<_DATA_REF_, kChannelCount> m_DataRef{};
    std::array<Shared<std::int32_t>, kChannelCount> m_tEventStart{};
    std::array<Shared<int>, kChannelCount> m_bEventActive{};
    std::array<Shared<int>, kChannelCount> m_bEventWriting{};
    // Guards a channel's frame clock (m_DataRef stamps, m_stLastRecv*, m_nLocalOffSet,
    // m_nFrameInterval, m_nTimeResync) between its camera thread and the window thread.
    std::array<std::mutex, kChannelCount> m_csFrameClock;
    std::array<SYSTEMTIME, kChannelCount> m_stLastRecvLocal{};
    std::array<SYSTEMTIME, kChannelCount> m_stLastRecvUtc{};
    std::array<int, kChannelCount> m_nLocalOffSet{};
    std::array<int, kChannelCount> m_nFrameInterval{};
    std::array<int, kChannelCount> m_nTimeResync{};
    std::array<std::atomic<int>, kChannelCount> m_nRecvCount{};

    std::string m_strConnection;
    std::string m_strRecordDrive;
    int m_bMinimized = 0;
    std::string m_strAppDataPath;
    int m_nCameraTotal = 0;
    int m_nCameraConnected = 0;
    Shared<int> m_bRebootFS = 0;
    int m_nRebootCount = 0;
    int m_bSchedReloadA = 0;
    int m_bSchedReloadB = 0;
    int m_bExitNoConfirm = 0;
    std::atomic<int> m_bExiting{0};
    int m_bDdnsTimer = 0;
    std::string m_strDdnsName, m_strDdnsID, m_strDdnsPW;
    int m_nDdnsWebPort = 0;
    int m_nDdnsRemotePort = 0;
    std::atomic<int> m_bReconnectRunning{0};
    std::atomic<int> m_nPendingConnect{0};
    int m_nLogKeepDays = 30;
    SYSTEMTIME m_stLastTimerUtc{};
    SYSTEMTIME m_stLastTimerLocal{};
    unsigned m_nMMTimerId = 0;
    std::unique_ptr<CameraModelEntry[]> m_pModelTable;
    int m_nModelCount = 0;
    int m_nSearchCount = 0;
    std::string m_strWebCamName, m_strWebCamDesc;
    std::string m_strProbeModel, m_strProbeMac;
    int m_bProbeOk = 0;
    int m_bProbeWait = 0;
    int m_nAdjustMinuteCount = 0;
    std::array<int, 10> m_nAdjustMinute{};
};

}  // namespace zeb::controller
