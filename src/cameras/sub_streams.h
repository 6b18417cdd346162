// The cameras' options beyond device.xml (camera_options.xml) and the motion detection
// from a camera's second, smaller stream.
//
// A channel with a sub stream address and motion detection on gets one more SDK
// session, on the sub stream: it feeds the SDK's detector and the channel's sub fan-out
// (the live feed's sub feed for tiles; nothing records it) and its motion callback is the channel's
// own, so its events reach the channel's event sink exactly as the main session's do. While it is
// connected the main session's detection is paused (CNetOpenSDK::SetMotionActive); while it is not,
// the main session detects, and the first failure of each such episode is logged in
// one line. A detection session is connected when its channel's main session connects
// and retried at every reconnect tick.
//
// Threads: the loop thread, except OnMainSession (whoever opens the main session,
// under the channel's slot lock). Lock order: a channel's m_csSlot, then lock_.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "config/camera_options_file.h"
#include "contracts/log_sink.h"
#include "contracts/net_open_sdk.h"
#include "core/channel.h"
#include "core/thread_annotations.h"
#include "platform/message_loop.h"

namespace zeb::cameras {

struct SubStreamsDeps {
    logging::ILogSink& log;
    // The window thread: the detection sessions' messages.
    platform::MessageLoop& loop;
    ICameraSdkFactory& sdk;
    // The channel's motion callback (the one the main sessions have).
    CBFuncEvent motion = nullptr;
};

class SubStreams {
  public:
    explicit SubStreams(SubStreamsDeps deps);
    ~SubStreams();
    SubStreams(const SubStreams&) = delete;
    SubStreams& operator=(const SubStreams&) = delete;

    // camera_options.xml, read again: each channel's options. A channel whose sub
    // stream address changed loses its detection session (it connects anew).
    void Load(const std::string& path, core::ChannelTable& channels);
    // A channel's motion settings (motion.xml), for its detection session.
    void SetMotion(core::Channel& ch, const NETSDK_MOTION_SETTINGS& motion);
    // The channel's options as loaded.
    config::CameraOptions Options(int index) const EXCLUDES(lock_);
    // Whether Basic credentials may go to the channel's camera over plain RTSP / HTTP
    // (AllowBasic); the value for the camera's connect target.
    bool AllowsBasic(int index) const EXCLUDES(lock_);

    // The channel's main session was made or set up anew: paused while the detection
    // session is connected.
    void OnMainSession(core::Channel& ch) REQUIRES(ch.m_csSlot) EXCLUDES(lock_);
    // Starts the channel's detection session when it has none connected or connecting.
    void ConnectIfDue(core::Channel& ch) EXCLUDES(lock_);
    // The detection sessions' connect result and close-session messages.
    bool HandleMessage(core::ChannelTable& channels, UINT msg, WPARAM wParam, LPARAM lParam,
                       LRESULT& result);
    // Disconnects and destroys the channel's detection session (removal, unload); the
    // main session detects again.
    void Close(core::Channel& ch) EXCLUDES(lock_);

  private:
    struct Slot {
        config::CameraOptions options;
        bool motionOn = true;
        NETSDK_MOTION_SETTINGS motion;
        std::unique_ptr<CNetOpenSDK> session;
        bool pending = false;
        bool connected = false;
        bool fellBack = false;  // this episode's failure was logged
    };
    void OnConnectResult(core::Channel& ch, WPARAM code);
    void OnLost(core::Channel& ch);
    // The main session detects when active; the channel's slot lock held.
    static void SetMainActive(core::Channel& ch, bool active) REQUIRES(ch.m_csSlot);
    // Logs the fallback once per episode: the session's reason, the main stream detects.
    void FellBack(int index, CNetOpenSDK& session, WPARAM code) REQUIRES(lock_);
    void Destroy(Slot& slot) REQUIRES(lock_);

    logging::ILogSink& log_;
    platform::MessageLoop& loop_;
    ICameraSdkFactory& sdk_;
    CBFuncEvent motionFunc_;
    mutable core::Mutex lock_;
    std::array<Slot, core::kChannelCount> slots_ GUARDED_BY(lock_);
};

}  // namespace zeb::cameras
