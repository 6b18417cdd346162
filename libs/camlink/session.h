// A camlink session: the CNetOpenSDK of one channel. Operations may come from
// several threads (the recorder connects on its reconnect thread and disconnects
// on its window thread); one mutex orders those that change the connection.
// The getters, Play and Pause take only a short lock, so a callback may call
// them while a Disconnect waits for that callback to return. Each Connect starts
// a worker thread that lives until the connection ends.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "camlink/connection.h"

namespace zeb::camlink {

class Session final : public CNetOpenSDK {
  public:
    explicit Session(std::shared_ptr<const Environment> env);
    ~Session() override;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    int Open(int nChannel, PLATFORM_TYPE nPlatform, void* pUser) override;
    int SetSessionManagementMessage(HWND hWnd, UINT uConnectResultMsg,
                                    UINT uCloseSessionMsg) override;
    int SetCBFuncReceiveVideoData(CBFuncReceiveVideoData pFunc) override;
    int SetCBFuncMotion(CBFuncEvent pFunc) override;
    int SetCBFuncAlarm(CBFuncEvent pFunc) override;
    int SetCBFuncSensor(CBFuncEvent pFunc) override;
    int SetCBFuncReceiveVideoDataEx(CBFuncReceiveVideoDataEx pFunc) override;
    int SetMotionSettings(const NETSDK_MOTION_SETTINGS* pSettings) override;
    int SetBasicAuthAllowed(bool bAllowed) override;
    int SetMotionActive(BOOL bActive) override;
    int Connect(const char* szAddress, unsigned nPort, const char* szUser, const char* szPassword,
                TRANS_PROTOCOL nProtocol, STREMA_TYPE nStreamType, int nTimeoutSec, int nReserved1,
                int nReserved2, int nReserved3) override;
    int GetVideoResolution(SIZE* pSize) override;
    int GetVideoFrameRate(int* pFrameRate) override;
    int GetVideoCodecName(char* szName) override;
    int GetLastReason(int* pReason, char* szDetail, int nDetailSize) override;
    int Play() override;
    int Pause() override;
    int Disconnect() override;
    int Close() override;

    CamLinkStats Stats() const;

  private:
    int DisconnectLocked();
    std::shared_ptr<Connection> Current() const;
    int WithInfo(const std::function<void(const StreamInfo&)>& use);
    void Log(const std::string& text) const;

    const std::shared_ptr<const Environment> env_;
    const std::shared_ptr<Hooks> hooks_ = std::make_shared<Hooks>();

    std::mutex mutex_;  // Open, Connect, Disconnect, Close
    int channel_ = -1;  // -1: closed
    PLATFORM_TYPE platform_ = PLATFORM_UNKNOWN;
    void* user_ = nullptr;
    std::thread worker_;
    std::optional<NETSDK_MOTION_SETTINGS> motion_;  // the camera's own, over camlink.ini
    bool allowBasic_ = false;

    mutable std::mutex currentMutex_;  // never held while waiting
    std::shared_ptr<Connection> connection_;
    CamLinkStats lastStats_;
    Reason lastReason_;  // of the connection last ended
};

}  // namespace zeb::camlink
