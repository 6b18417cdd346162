// One connection of a session: the state its worker thread shares with the
// session object. The worker owns a reference, so a worker left behind by a
// Disconnect that could not wait for it still finds everything it uses.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "camlink/camlink.h"
#include "camlink/delivery_queue.h"
#include "camlink/key_frames.h"
#include "camlink/receive_loop.h"
#include "camlink/rtsp_client.h"
#include "camlink/settings.h"
#include "camlink/url.h"
#include "platform/local_time.h"

struct AVCodecParameters;

namespace zeb::camlink {

class MotionDetector;

// Where a session reports: set by the recorder, read by the worker at each call-out.
struct Hooks {
    std::atomic<HWND> window{nullptr};
    std::atomic<UINT> connectMsg{0};
    std::atomic<UINT> closeMsg{0};
    std::atomic<CBFuncReceiveVideoData> video{nullptr};
    std::atomic<CBFuncReceiveVideoDataEx> videoEx{nullptr};  // set: frames go here instead
    std::atomic<CBFuncEvent> motion{nullptr};
    std::atomic<CBFuncEvent> alarm{nullptr};
    std::atomic<CBFuncEvent> sensor{nullptr};
    std::atomic<bool> motionActive{true};  // false: key frames are not analysed
};

struct Environment {
    std::string settingsPath;
    LogFunction log;
    platform::IClock* clock = nullptr;
    // The receive loops of the factory's playing RTSP-over-TCP sessions.
    std::shared_ptr<ReceiveLoops> loops;
};

// "[camlink ch 03] " for channel index 2: the tag of every log line.
std::string LogTag(int channel);

// Why a connect failed or a stream was lost: a NETSDK_CONNECT_* code and the detail.
struct Reason {
    WPARAM code = NETSDK_CONNECT_OK;
    std::string detail;
};

struct StreamInfo {
    std::string codecName;
    int width = 0;
    int height = 0;
    int frameRate = 0;
};

class Connection {
  public:
    Connection(std::shared_ptr<const Environment> env, std::shared_ptr<Hooks> hooks, int channel,
               void* user, StreamTarget target, CamLinkSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // The worker thread's body: connect, post the result, receive until stopped
    // or lost.
    void Run();

    // Asks the worker to stop; posts the failed connect result if none went out
    // yet. After it returns no callback starts and no message is posted.
    void Stop();
    // Waits up to timeoutMs for Run to end.
    bool WaitFinished(int timeoutMs);
    bool Finished() const { return finished_.load(); }
    int StopWaitMs() const { return settings_.stopWaitMs; }

    // 0 = connected and not lost; NETSDK_E_STATE otherwise.
    int SetPlaying(bool playing);
    // NETSDK_E_NO_INFO until connected.
    int GetInfo(StreamInfo& info) const;
    CamLinkStats Stats() const;
    // NETSDK_E_NO_INFO while the connect has not failed and the stream is not lost.
    int GetReason(Reason& reason) const;

    // Interrupt callback of libavformat: stop asked or the current deadline passed.
    static int Interrupt(void* opaque);

    void Log(const std::string& text) const;

  private:
    struct Ffmpeg;
    friend struct Ffmpeg;

    // The receivers: RTSP over TCP by camlink itself (H.264), the rest by libavformat.
    // kOtherTransport: the camera refused the transport and no result went out;
    // the connect goes on over the other one (TCP <-> UDP), once.
    enum class Outcome { kDone, kFallBack, kOtherTransport };
    Outcome RunRtsp();
    Outcome RunHttp();  // MJPEG over HTTP; kFallBack for any other answer
    Outcome RunFfmpeg(Transport transport);
    // camlink's receivers: logs and posts a failed connect (cancelled when stopped).
    Outcome FailConnect(const char* step, RtspStatus status, const std::string& detail);
    Outcome FailConnect(const char* step, WPARAM code, const std::string& why);
    // One network wait of camlink's receivers: the I/O time-out, within the deadline.
    int NetWaitMs() const;
    // True while this connect has not tried the other transport yet.
    bool MayTryOtherTransport(Transport from) const;
    // Logs why the transport is left ("...; trying UDP") and returns kOtherTransport.
    Outcome OtherTransport(Transport from, const std::string& why);
    // The same after a 461 for the transport.
    Outcome RefusedTransport(Transport from);
    // Both receivers, once the stream is known: sets up key-frame prefixing and
    // motion detection and posts the connect result. False when stopped meanwhile.
    bool BeginStream(const StreamInfo& info, VideoCodec codec, const AVCodecParameters& par,
                     const char* receiver);
    // camlink's RTSP receive phase, connected: serve (one read of the socket fd)
    // runs on a receive loop, its frames come through delivery_ to this thread and
    // go to OnFrame. Returns once the stream ended (serve has called delivery_.End)
    // or Stop was asked, and the loop has left the socket.
    void DeliverStream(int fd, const ServeFunction& serve);
    // One whole frame from either receiver, with its media time (90 kHz).
    void OnFrame(std::span<const std::uint8_t> data, bool key, const NETSDK_FRAME_TIME& time);
    // The receive loop ended: logs the counters and posts the loss unless stopped.
    void EndStream(const Reason& reason);
    // Logs a failed connect and keeps it as the connection's reason.
    void LogConnectFailure(WPARAM code, const std::string& step, const std::string& why);

    void Post(UINT msg, WPARAM wParam);  // call with gate_ held
    bool PostConnectResult(WPARAM result);
    void PostCloseSession(const Reason& reason);
    void Deliver(const std::uint8_t* data, std::size_t size, bool key,
                 const NETSDK_FRAME_TIME& time);
    void RaiseMotion(int changedPerMille);
    void ArmDeadline(int seconds);
    Reason LossReason(int err) const;
    std::string SilenceReason() const;
    SYSTEMTIME LocalNow() const;

    const std::shared_ptr<const Environment> env_;
    const std::shared_ptr<Hooks> hooks_;
    const int channel_;
    void* const user_;
    const StreamTarget target_;
    const CamLinkSettings settings_;

    std::atomic<bool> stop_{false};
    std::atomic<std::int64_t> deadlineMs_{0};
    bool playing_ = false;  // under gate_
    bool waitKey_ = true;   // under gate_

    // Held while calling out (callbacks, posts); sealed_ ends all call-outs.
    std::recursive_mutex gate_;  // recursive: a callback may call Play or Pause
    bool sealed_ = false;
    bool resultPosted_ = false;

    mutable std::mutex infoMutex_;
    StreamInfo info_;
    bool connected_ = false;
    bool lost_ = false;
    Reason reason_;  // code NETSDK_CONNECT_OK: none
    // The local stamps of this camera's frames, without localtime_r's lock per frame.
    mutable platform::LocalTimeCache localTime_;

    std::atomic<std::uint64_t> packets_{0}, bytes_{0}, keyFrames_{0}, delivered_{0}, motion_{0};
    std::atomic<std::uint64_t> lostPackets_{0}, droppedFrames_{0};
    std::atomic<bool> rtspReceiver_{false};

    // The worker's own.
    bool otherTransportTried_ = false;
    KeyFramePrefixer prefixer_;
    std::unique_ptr<MotionDetector> detector_;
    // From the receive loop to the worker; Stop ends its wait.
    DeliveryQueue delivery_;

    std::mutex doneMutex_;
    std::condition_variable doneCv_;
    std::atomic<bool> finished_{false};
};

}  // namespace zeb::camlink
