// The camera sessions of the recorder: device.xml into the channel table, one
// camera SDK session per configured channel, the connect / close-session
// messages, the reconnect thread, the receive watchdog, the once-a-second
// refresh and the device commands of the web interface.
//
// Threads: every operation runs on the controller's window thread except
// Thread_Update_TryCameraReconnect (the reconnect thread), Reinit_NetSDK (called
// by it), OnReceiveRefresh (periodic timer thread), the probe thread, and the
// SDK callbacks (camera threads).
//
// Guards: a channel's m_csSlot covers its session slot (m_pNetOpen) and the
// texts of its record. The window thread takes it whenever it changes either;
// the reconnect thread takes it for the whole of a channel's connect step, so a
// removal can never destroy a session the pass is using and the pass never reads
// a text half-written. probeLock_ covers the probe's model and MAC texts. The
// frame clock of a channel is zeroed under its m_csFrameClock.
//
// The SDK's user data of a session is its channel (core::Channel): frames and
// events go from the callbacks straight to that channel's sinks.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

#include "cameras/camera_db.h"
#include "cameras/platform_probe.h"
#include "cameras/sub_streams.h"
#include "config/silverlight_menu.h"
#include "contracts/log_sink.h"
#include "contracts/net_open_sdk.h"
#include "core/services.h"
#include "core/shared_state.h"
#include "core/subsystems.h"
#include "core/window_ids.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "recording/video_path.h"
#include "ui/list_model.h"

namespace zeb::cameras {

// The values of the last "act=Device" command; kept from one command to the next.
struct PendingDevice {
    int nChNo = 0;
    std::string strCamName;
    std::string strCamAddr;
    std::string strCamMacAddress;
    int nCamPort = 0;
    std::string strCamDesc;
    std::string strCamManufacture;
    std::string strCamModel;
    std::string strStreamCodec;
    std::string strStreamMethod;
    std::string strUserID;
    std::string strUserPW;
    int nMode = 0;
};

inline constexpr int kDefaultConnectGapMs = 250;

// True when the camera SDK probes a connect of this kind with libavformat (which decodes
// its first frames: about 10 MB each, 32 at once made a start-up peak of 450 MB); H.264,
// H.265 and MPEG-4 over RTSP/TCP go through its own receiver, which learns the picture
// from the session description and the first units and holds no more than the stream.
bool ConnectProbesWithLibav(int protocol, int streamType);

struct CameraSessionsDeps {
    // The channels and the flags of exit and of the reconnect pass.
    core::SharedState& state;
    core::IChannelStatusSink& status;
    ui::ListModel& channelList;
    logging::ILogSink& log;
    // The window thread: the SDK's session messages and the reconnect timer.
    platform::MessageLoop& loop;
    // "Close() err.".
    core::IWindowFace& face;
    platform::IClock& clock;
    CSilverlightMenu& config;
    ICameraSdkFactory& sdk;
    // The write path: the store channels of the connected cameras.
    recording::VideoPath& video;
    core::IRecording& recording;
    ICameraProber& prober;
    // Opens the web interface when no camera is configured; may be null.
    core::ICompanions* companions = nullptr;
    // The fixed waits of the window thread (100 ms, 1.5 s, 2 s, 15 s); default: sleeps.
    std::function<void(int ms)> windowWait;
};

class CameraSessions final : public core::ICameraSessions {
  public:
    explicit CameraSessions(CameraSessionsDeps deps);
    ~CameraSessions() override;
    CameraSessions(const CameraSessions&) = delete;
    CameraSessions& operator=(const CameraSessions&) = delete;

    // core::ICameraSessions
    int Init_CameraDB() override;
    int Init_NVRCameraList() override;
    int Init_StreamingData() override;
    int Init_ZEBCameraSDK() override;
    void Load_NVRCameraList() override;
    int Connect_usingNVRCameraList() override;
    int Unload_ZEBCameraSDK() override;
    void StartReconnectThread() override;
    void checkConnection2Receive() override;
    void OnReceiveRefresh() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // Sessions.
    void SetupCameraSession(CNetOpenSDK* session);
    // Replaces the channel's session by a new one (the reconnect pass, slot lock held).
    int Reinit_NetSDK(core::Channel& ch) REQUIRES(ch.m_csSlot);
    LRESULT OnCameraConnectResult(WPARAM wParam, LPARAM lParam);
    LRESULT OnCameraCloseSession(WPARAM wParam, LPARAM lParam);
    LRESULT OnCameraConnected(WPARAM wParam, LPARAM lParam);
    bool PlayCamera(int chNo);
    bool Add_ZEBCamera_forNVR();
    bool Remove_ZEBCamera_forNVR();
    bool ReplaceCamera();
    void OnChannelListDblClk(int item) override;

    // Model database.
    int GetPlatformOfModel(const std::string& model) const;
    std::string GetVideoTypeOfModel(const std::string& model) const;
    std::string GetProtocolOfModel(const std::string& model) const;

    // Device commands ("act=Device"): the answer code.
    int DeviceCommand(const std::string& text) override;
    int AddDeviceEntry();
    int ModifyDeviceEntry();
    int DeleteDeviceEntry();

    PendingDevice& Pending() { return m_Pending; }
    // The channel's camera_options.xml values (its sub stream, AllowBasic).
    config::CameraOptions CameraOptionsOf(int index) const { return subStreams_.Options(index); }
    // Whether Basic credentials may go to the channel's camera over plain RTSP / HTTP
    // (AllowBasic of camera_options.xml): the value for the camera's connect target.
    bool AllowsBasicCredentials(int index) const { return subStreams_.AllowsBasic(index); }
    // The probe's texts, read under their guard.
    std::string ProbeModel() const;
    std::string ProbeMac() const;
    // 1 once the probe of the running command has ended well.
    int ProbeOk() const { return probeOk_.load(); }

    // The connects of one reconnect pass that probe their stream with libavformat (every
    // kind but H.264, H.265 or MPEG-4 over RTSP/TCP: ConnectProbesWithLibav) are started at
    // least gapMs apart (default kDefaultConnectGapMs; 0 = off), so that many channels do
    // not all decode their first frames at once; the others start at once. wait is the
    // pass's wait (default: sleeps). Set before the first pass.
    void SetConnectSpacing(int gapMs, std::function<void(int ms)> wait = {});

    // The reconnect thread's body (public for the thread function).
    void Thread_Update_TryCameraReconnect();

  private:
    // Whether the camera of channel chNo (1..32) may be answered with Basic authentication
    // over plain RTSP or HTTP (its AllowBasic option): the one place connects and probes ask.
    bool BasicAuthAllowed(int chNo) const;
    core::Channel& Ch(int index) { return s_.m_Channel.At(index); }
    core::ChannelRecord& Record(int index) { return Ch(index); }
    // The channel's session, read under its slot lock (window thread, outside a locked step).
    CNetOpenSDK* Slot(int index);
    // Index of a record given as message parameter, or -1 when it is none of the table's.
    int IndexOfRecord(LPARAM lParam) const;
    bool DueForReconnection(core::Channel& ch) REQUIRES(ch.m_csSlot);
    // One channel's connect step of a pass.
    void TryConnect(core::Channel& ch) REQUIRES(ch.m_csSlot);
    // Waits until the connect gap since the pass's previous spaced connect start has passed.
    void SpaceConnect(std::int64_t previousStartMs);
    // Creates and opens a session in an empty slot; logs -1032 when asked.
    void OpenSession(core::Channel& ch, bool logFailure) REQUIRES(ch.m_csSlot);
    // motion.xml into every channel's motion settings and its session, if it has one.
    void LoadMotionSettings();
    // camera_options.xml into every channel's options.
    void LoadCameraOptions();
    // Destroys the channel's session.
    void DestroySession(core::Channel& ch) REQUIRES(ch.m_csSlot);
    // Stops receiving from a connected channel: disconnect, store close, flags, clock.
    void CloseReceiving(int index);
    void CloseRecordChannel(int index);
    void LogChannelCode(int chNo, int code, int result);
    // "Ch 01: camera refused the credentials (DESCRIBE: 401 Unauthorized).": logs the
    // reason and keeps it for the status page.
    // The reason's line right after `after` (written with it, so no other line comes
    // between), and the channel's reason.
    void ReportReason(int index, const std::string& reason, const std::string& after = {});
    void Log(const std::string& line, int show = 1);
    void Wait(int ms);
    void JoinProbe();
    void ProbeCameraThread(PendingDevice device);
    void ParseDeviceField(std::string_view key, std::string_view value, int& stop);

    core::SharedState& s_;
    core::IChannelStatusSink& status_;
    ui::ListModel& channelList_;
    logging::ILogSink& log_;
    platform::MessageLoop& loop_;
    core::IWindowFace& face_;
    platform::IClock& clock_;
    CSilverlightMenu& config_;
    ICameraSdkFactory& sdk_;
    recording::VideoPath& video_;
    // Camera lost and back: the write path's event index.
    recording::ICameraLinkEvents& links_;
    core::IRecording& recording_;
    ICameraProber& prober_;
    core::ICompanions* companions_;
    std::function<void(int)> windowWait_;
    std::function<void(int)> connectWait_;
    int connectGapMs_ = kDefaultConnectGapMs;

    CameraModelTable models_;
    // camera_options.xml and the channels' detection sessions on their sub streams.
    SubStreams subStreams_;
    // Each channel's motion detection (motion.xml), under the channel's slot lock.
    std::array<NETSDK_MOTION_SETTINGS, core::kChannelCount> motion_{};
    std::thread m_hReconnectThread;
    std::atomic<bool> stopping_{false};

    PendingDevice m_Pending;
    // The decoded name and description of the last device command.
    std::string m_strWebCamName, m_strWebCamDesc;
    mutable std::mutex probeLock_;
    std::string m_strProbeModel, m_strProbeMac;  // under probeLock_
    std::thread m_hProbeThread;
    std::atomic<int> probeOk_{0};
    std::atomic<int> probeWait_{0};
};

// Decodes a %-encoded name or description of a device command (at most 255 bytes
// of it): "+" becomes "_", %XX a byte; the bytes are taken as UTF-8.
std::string UrlDecodeText(std::string_view value);
// UTF-8 to the narrow code page (UTF-8 here): invalid sequences become U+FFFD.
std::string Utf8ToAnsi(std::string_view text);

}  // namespace zeb::cameras
