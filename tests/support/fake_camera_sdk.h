// A scripted camera SDK for the recorder's tests. The factory holds a script
// per channel (results of each operation, how a Connect is answered) and a log
// of every call; the test thread plays the SDK's thread: it answers pending
// connects, delivers frames and raises events on command. The factory must
// outlive the sessions it creates.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/net_open_sdk.h"

namespace zeb::test {

struct FakeCameraScript {
    int openResult = NETSDK_OK;
    int connectResult = NETSDK_OK;  // non-zero: Connect refused at once
    enum class Answer { kLater, kConnected, kFailed };
    Answer answer = Answer::kLater;  // kConnected / kFailed: posted within Connect
    WPARAM failCode = NETSDK_CONNECT_TIMEOUT;
    // GetLastReason's detail after a failed connect or a dropped connection.
    std::string reasonDetail;
    SIZE size{1280, 720};
    int sizeResult = NETSDK_OK;
    int frameRate = 25;
    int frameRateResult = NETSDK_OK;
    std::string codecName = "H264";
    int codecResult = NETSDK_OK;
    int playResult = NETSDK_OK;
    int pauseResult = NETSDK_OK;
    int disconnectResult = NETSDK_OK;
    int closeResult = NETSDK_OK;
};

struct FakeCameraCall {
    int channel;       // -1 before Open
    std::string name;  // "Open", "Connect", "Play", ...
    std::string args;  // arguments as text, blank-separated
};

class FakeCameraSession;

class FakeCameraSdkFactory final : public ICameraSdkFactory {
  public:
    FakeCameraSdkFactory() = default;
    ~FakeCameraSdkFactory() override;
    std::unique_ptr<CNetOpenSDK> CreateSession() override;

    // The next count CreateSession calls return null.
    void FailCreates(int count);
    // Script of a channel index (sessions read it at each call).
    FakeCameraScript& Script(int channel);

    // The live session opened on a channel index, or null.
    FakeCameraSession* Session(int channel);
    // Every live session opened on a channel index, the first made first.
    std::vector<FakeCameraSession*> Sessions(int channel);
    int LiveSessions() const;
    int CreatedSessions() const;

    std::vector<FakeCameraCall> Calls() const;
    // Calls of one name ("Connect"), optionally of one channel index only.
    std::vector<FakeCameraCall> Calls(const std::string& name, int channel = -2) const;
    void ClearCalls();

  private:
    friend class FakeCameraSession;
    void Record(int channel, std::string name, std::string args);
    void Forget(FakeCameraSession* session);
    FakeCameraScript ScriptCopy(int channel);

    mutable std::recursive_mutex mutex_;
    std::map<int, FakeCameraScript> scripts_;
    std::vector<FakeCameraSession*> live_;
    std::vector<FakeCameraCall> calls_;
    int failCreates_ = 0;
    int created_ = 0;
};

class FakeCameraSession final : public CNetOpenSDK {
  public:
    explicit FakeCameraSession(FakeCameraSdkFactory& factory);
    ~FakeCameraSession() override;

    int Open(int nChannel, PLATFORM_TYPE nPlatform, void* pUser) override;
    int SetSessionManagementMessage(HWND hWnd, UINT uConnectResultMsg,
                                    UINT uCloseSessionMsg) override;
    int SetCBFuncReceiveVideoData(CBFuncReceiveVideoData pFunc) override;
    int SetCBFuncMotion(CBFuncEvent pFunc) override;
    int SetCBFuncAlarm(CBFuncEvent pFunc) override;
    int SetCBFuncSensor(CBFuncEvent pFunc) override;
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

    // Commands of the test (the SDK's side).
    // Posts the connect result of a pending Connect; false when none is pending.
    bool AnswerConnect(WPARAM result = NETSDK_CONNECT_OK);
    // Calls the receive-video callback when connected and playing; false otherwise.
    bool DeliverFrame(const std::vector<BYTE>& data, int frameType);
    // Calls the motion (type 1), sensor (2) or alarm (4) callback; false when none is set.
    bool RaiseEvent(int type, const SYSTEMTIME& time, int state = 1);
    // The camera dropped the connection: posts the close-session message; reason
    // is what GetLastReason tells afterwards.
    bool DropConnection(WPARAM reason = NETSDK_CONNECT_NO_DATA);

    int channel() const { return channel_; }
    PLATFORM_TYPE platform() const { return platform_; }
    void* user() const { return user_; }
    HWND window() const { return window_; }
    bool connectPending() const { return pending_; }
    bool connected() const { return connected_; }
    bool playing() const { return playing_; }
    bool motionActive() const { return motionActive_; }
    std::string address() const;  // of the last Connect

  private:
    void Post(UINT msg, WPARAM wParam);
    void SetReason(WPARAM code);

    std::mutex reasonMutex_;
    WPARAM reason_ = NETSDK_CONNECT_OK;  // none
    std::string reasonDetail_;

    FakeCameraSdkFactory& factory_;
    std::atomic<int> channel_{-1};
    PLATFORM_TYPE platform_ = PLATFORM_UNKNOWN;
    void* user_ = nullptr;
    HWND window_ = nullptr;
    UINT connectMsg_ = 0;
    UINT closeMsg_ = 0;
    CBFuncReceiveVideoData video_ = nullptr;
    CBFuncEvent motion_ = nullptr;
    CBFuncEvent alarm_ = nullptr;
    CBFuncEvent sensor_ = nullptr;
    // Flags read by the test while the recorder's threads call in.
    std::atomic<bool> pending_{false};
    std::atomic<bool> connected_{false};
    std::atomic<bool> playing_{false};
    std::atomic<bool> motionActive_{true};
    mutable std::mutex addressMutex_;
    std::string address_;
};

}  // namespace zeb::test
