// The video write path and event recording of the recorder: frames from the
// camera threads are stamped by the frame clock and written by the channel's
// record mode; events move to the window thread and open the event window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "contracts/fs_control.h"
#include "contracts/log_sink.h"
#include "core/channel.h"
#include "core/services.h"
#include "core/shared_state.h"
#include "core/window_ids.h"
#include "media/frame_sink.h"
#include "platform/clock.h"
#include "platform/local_time.h"
#include "platform/message_loop.h"
#include "recording/frame_clock.h"
#include "recording/pre_event.h"
#include "recording/recorder_events.h"
#include "ui/list_model.h"

namespace zeb::recording {

// One camera event on its way from a camera thread to the window thread, 36 bytes.
struct CameraEventMsg {
    std::uint32_t nEventType;  // 1 motion, 2 sensor, 4 alarm
    std::uint32_t nChannel;    // 0..31
    SYSTEMTIME stTime;
    BYTE byArg;
    BYTE byReserved[3];
    std::uint32_t nUser;   // low 32 bits of the SDK's user pointer
    std::uint32_t dwUser;  // low 32 bits of the SDK's user value
};
static_assert(sizeof(CameraEventMsg) == 36);

struct VideoPathDeps {
    // The channels and the flags m_bRebootFS and m_bExiting.
    core::SharedState& state;
    core::IChannelStatusSink& status;
    ui::ListModel& channelList;
    logging::ILogSink& log;
    // The window thread: events are posted to it.
    platform::MessageLoop& loop;
    // "Warning: File system".
    core::IWindowFace& face;
    platform::IClock& clock;
};

// The store's write path: the first inline frame sink of every channel, and its event sink.
class VideoPath final : public media::IFrameSink,
                        public core::ICameraEventSink,
                        public ICameraLinkEvents {
  public:
    // Registers with every channel until it goes.
    explicit VideoPath(VideoPathDeps deps);
    ~VideoPath() override;
    VideoPath(const VideoPath&) = delete;
    VideoPath& operator=(const VideoPath&) = delete;

    // The record store in use (null while none is open). Any thread.
    void SetStore(CFsControl* store) { store_.store(store); }
    CFsControl* Store() const { return store_.load(); }
    // The event settings: with postEn 0 the post time is one second.
    void SetPostSettings(int postEn, int postValue);
    // Window thread: pre-event recording (preEn 1: preValue seconds, at most 10, before
    // each event window). Rings follow the record modes at once and at every UpdatePreEvent.
    void SetPreSettings(int preEn, int preValue);
    // Window thread, after the record modes changed: a pre-event ring on each channel in
    // event mode while pre-event recording is on.
    void UpdatePreEvent() { pre_.Update(); }
    PreEventRings& PreEvent() { return pre_; }
    // The observer of the recorder's events (null: none). Set before the cameras connect.
    void SetObserver(IRecorderEventObserver* observer) { observer_.store(observer); }
    // Window thread: camera lost and back into the store's event index.
    void CameraLinkChanged(int ch, CameraLink link) override;

    // Registers a connected channel with the store: 1 opened, 0 failed.
    int OpenRecordChannel(core::ChannelRecord record);

    // On a camera thread: one frame of the channel. In a stream of a codec the store
    // does not record (kOther) nothing is written. With a media time (the stream's 90 kHz
    // presentation and decode time) the store times the frame by the stream's clock.
    struct MediaTime {
        std::int64_t pts90k = 0;
        std::int64_t dts90k = 0;
    };
    void OnReceiveVideoData(int ch, const BYTE* data, DWORD length, int frameType,
                            const MediaTime* media = nullptr);
    // media::IFrameSink: the channel's stream and its frames, from its fan-out.
    void OnStreamStart(const media::StreamInfo& stream) override;
    void OnFrame(const media::FrameView& frame) override;
    void OnStreamEnd(const media::StreamInfo& stream) override;

    // On a camera thread: moves an event to the window thread.
    void PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg, void* user,
                         unsigned long value) override;
    // On the window thread: WM_CAMERA_EVENT. Frees the message in every case.
    LRESULT OnCameraEvent(WPARAM wParam, LPARAM lParam);
    void EventMotionDataFunc(int ch, const SYSTEMTIME& time);
    void EventSensorFunc(int ch, const SYSTEMTIME& time);
    void EventAlarmFunc(int ch, const SYSTEMTIME& time);
    int WriteCameraEvent(int type, int ch, const SYSTEMTIME& time);

    FrameClock& Clock() { return frameClock_; }
    BYTE EventType(int ch) const { return Channel(ch).m_byEventType.load(); }

  private:
    core::Channel& Channel(int ch) { return s_.m_Channel.At(ch); }
    const core::Channel& Channel(int ch) const { return s_.m_Channel.At(ch); }
    // The body of OnReceiveVideoData; frame: the fan-out's frame (null when called directly).
    void Receive(int ch, const BYTE* data, DWORD length, int frameType, const MediaTime* media,
                 const media::FrameView* frame);
    // An event window opens at frame now: the ring's frames from the last key frame at or
    // before the pre-event time on (none written before). True when they end right before
    // now, which then continues them.
    bool WritePreEvent(core::Channel& c, const media::FrameView& now) REQUIRES(c.m_csFrameClock);
    // One frame with its own record and stamps to the store; failures are logged.
    int WriteRecord(core::Channel& c, const BYTE* data, const _DATA_REF_& ref, SYSTEMTIME utc,
                    const SYSTEMTIME& lt, const char* tag, const char* kind,
                    const _MEDIA_TIME_* media);
    // media: the frame's media time for the store; null: none.
    int WriteFrame(core::Channel& c, const BYTE* data, const SYSTEMTIME& lt, const char* tag,
                   const char* kind, const _MEDIA_TIME_* media) REQUIRES(c.m_csFrameClock);
    void EventFunc(int type, const char* name, int ch, const SYSTEMTIME& time);
    // One event record to the store's index: the store's result, FS_ERR_NOT_OPEN without
    // a store channel.
    int StoreEvent(core::Channel& c, const _EVENT_RECORD_& record);
    // A recorder event at unixMs: to the index when the channel has a store channel, and to
    // the observer.
    void RecordOwnEvent(core::Channel& c, int type, std::int64_t unixMs);
    void Notify(int ch, int type, std::int64_t unixMs);
    // A motion episode ends once the post time passed after its last motion callback
    // (nowMs), or at once (force: the camera was lost).
    void EndMotion(core::Channel& c, std::int64_t nowMs, bool force);
    void WarnFileSystem(core::Channel& c);
    // The channel's counters after a WriteEx that answered result.
    void CountWrite(core::ChannelCounters& counters, int result, std::int32_t bytes);
    // Every key frame of a codec that is not recorded: the reason in the channel's row
    // (the connect result has logged it and keeps it as the channel's reason).
    void ShowCodecNotRecorded(core::Channel& c);

    core::SharedState& s_;
    core::IChannelStatusSink& status_;
    ui::ListModel& channelList_;
    logging::ILogSink& log_;
    platform::MessageLoop& loop_;
    core::IWindowFace& face_;
    platform::IClock& clock_;
    FrameClock frameClock_;
    platform::LocalTimeCache localTime_;  // every channel's frames
    std::atomic<CFsControl*> store_{nullptr};
    std::atomic<int> postEn_{0};
    std::atomic<int> postValue_{1};
    std::array<media::SinkId, core::kChannelCount> writeSinks_{};
    std::atomic<IRecorderEventObserver*> observer_{nullptr};
    // Per channel: a motion episode is open (since its first callback), its last callback,
    // and whether its start reached the index (then its end does too).
    std::array<std::atomic<bool>, core::kChannelCount> motionOpen_{};
    std::array<std::atomic<std::int64_t>, core::kChannelCount> lastMotionMs_{};
    std::array<std::atomic<bool>, core::kChannelCount> motionStored_{};
    // Per channel: the camera link (window thread) and a failing write episode.
    enum class Link { kNever, kUp, kLost };
    std::array<Link, core::kChannelCount> link_{};
    std::array<std::atomic<bool>, core::kChannelCount> writeFailing_{};
    // After writeSinks_: each ring is an inline sink behind the write path.
    PreEventRings pre_;
};

}  // namespace zeb::recording
