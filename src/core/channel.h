// One camera channel and the table of all 32. A Channel owns everything of its
// camera: the record (what device.xml says and the connection flags), the session
// slot with its lock, the frame clock with its lock, the recording and event state
// and the counters. Channels never move: a channel's address (its record) is the
// camera SDK's user data, and the SDK's callbacks reach the channel through it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "contracts/fs_control.h"
#include "contracts/net_open_sdk.h"
#include "contracts/wintypes.h"
#include "core/thread_annotations.h"
#include "media/frame_fanout.h"
#include "platform/clock.h"

class CNetOpenSDK;

namespace zeb::core {

inline constexpr int kChannelCount = 32;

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
    explicit operator T() const { return load(); }
    T load() const { return value_.load(std::memory_order_acquire); }
    void store(T value) { value_.store(value, std::memory_order_release); }

  private:
    std::atomic<T> value_;
};

// What device.xml says of a channel, and its connection flags. The texts change
// only under the channel's slot lock (see Channel).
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

// A camera event on its way from the camera thread to whoever records it.
class ICameraEventSink {
  public:
    virtual ~ICameraEventSink() = default;
    virtual void PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg,
                                 void* user, unsigned long value) = 0;
};

// A channel's counters for the metrics, moved where each thing happens and read by any
// thread: the write path counts what the store took and refused, the connect result the
// connects, the event path the motion events.
struct ChannelCounters {
    std::atomic<std::uint64_t> framesStored{0};
    std::atomic<std::uint64_t> bytesStored{0};
    std::atomic<std::uint64_t> framesRefused{0};  // WriteEx answered an error
    std::atomic<std::uint64_t> connects{0};       // successful connects since start
    std::atomic<std::uint64_t> motionEvents{0};
    std::atomic<std::int64_t> lastStoredMs{0};  // wall clock of the last frame stored; 0: none
};

class Channel : public ChannelRecord {
  public:
    Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    int Index() const { return index_; }
    ChannelRecord& Record() { return *this; }
    const ChannelRecord& Record() const { return *this; }
    // The channel whose record this is (the SDK's user data).
    static Channel* FromUser(void* user) {
        return user == nullptr ? nullptr : static_cast<Channel*>(static_cast<ChannelRecord*>(user));
    }
    void* User() { return static_cast<ChannelRecord*>(this); }

    // The session slot: the camera sessions create and delete the session; the
    // slot and the record's texts change only under m_csSlot.
    Mutex m_csSlot;
    CNetOpenSDK* m_pNetOpen GUARDED_BY(m_csSlot) = nullptr;
    // The session from inside one of its own callbacks: it cannot go while its
    // callback runs (Disconnect returns only after the last one), so no lock.
    CNetOpenSDK* SessionOfCallback() const NO_THREAD_SAFETY_ANALYSIS { return m_pNetOpen; }

    // The frame clock, between the camera thread and the window thread.
    Mutex m_csFrameClock;
    _DATA_REF_ m_DataRef GUARDED_BY(m_csFrameClock){};
    SYSTEMTIME m_stLastRecvLocal GUARDED_BY(m_csFrameClock){};
    SYSTEMTIME m_stLastRecvUtc GUARDED_BY(m_csFrameClock){};
    int m_nLocalOffSet GUARDED_BY(m_csFrameClock) = 0;
    int m_nFrameInterval GUARDED_BY(m_csFrameClock) = 0;
    int m_nTimeResync GUARDED_BY(m_csFrameClock) = 0;
    // Clears the clock so that the next connection starts afresh.
    void ResetFrameClock() EXCLUDES(m_csFrameClock);

    // Recording: the mode of the hour (1 continuous, 2 event, 3 none) and the store handle.
    Shared<int> m_nRecordMode = 0;
    Shared<std::uint32_t> m_hFsCamera = 0;
    // "Warning: File system": a box of this channel is open; this failure was warned of.
    std::atomic<bool> m_bWarningShown{false};
    std::atomic<bool> m_bWarnedFailure{false};

    // Events: the window opened by the last event, and the type of that event.
    Shared<std::int32_t> m_tEventStart = 0;
    Shared<int> m_bEventActive = 0;
    Shared<int> m_bEventWriting = 0;
    Shared<BYTE> m_byEventType = 0;

    // The codec of the stream the fan-out announced; kUnknown between streams.
    std::atomic<media::Codec> m_StreamCodec{media::Codec::kUnknown};

    // Frames received since the last once-a-second refresh.
    std::atomic<int> m_nRecvCount{0};
    ChannelCounters m_Counters;

    // Everything that consumes the camera's frames: the store's write path inline,
    // viewers, the pre-event ring and snapshots each behind a bounded queue of its own.
    // Adding a consumer is one registration here.
    media::FrameFanout& Frames() { return *frames_; }
    // The camera's sub stream, the frames of its detection session (cameras/sub_streams.h):
    // nothing records them; the live feed serves them as the channel's sub feed.
    media::FrameFanout& SubFrames() { return *subFrames_; }
    // On the camera thread: the SDK's frame to every sink of the channel.
    void DeliverFrame(const BYTE* data, DWORD length, int frameType) {
        Push(*frames_, data, length, frameType, nullptr);
    }
    // The same with the frame's media time (90 kHz, the SDK's presentation and decode time).
    void DeliverFrame(const BYTE* data, DWORD length, int frameType, std::int64_t pts90k,
                      std::int64_t dts90k) {
        const NETSDK_FRAME_TIME time{pts90k, dts90k};
        Push(*frames_, data, length, frameType, &time);
    }
    // A frame of the sub stream (time: null when the SDK does not tell it).
    void DeliverSubFrame(const BYTE* data, DWORD length, int frameType,
                         const NETSDK_FRAME_TIME* time) {
        Push(*subFrames_, data, length, frameType, time);
    }

    // Where the camera's motion, sensor and alarm events go; null: nowhere.
    void SetEventSink(ICameraEventSink* events) {
        eventSink_.store(events, std::memory_order_release);
    }
    ICameraEventSink* EventSink() const { return eventSink_.load(std::memory_order_acquire); }

    // Why the camera is not connected or not recorded ("camera refused the
    // credentials (DESCRIBE: 401 Unauthorized)"); empty when all is well. Any thread.
    void SetReason(std::string reason) EXCLUDES(m_csReason);
    std::string Reason() const EXCLUDES(m_csReason);

    // The camera's name (the record's strCamName, set with it), for readers on other
    // threads that must not wait for the slot lock (the live feed's channel list).
    void SetCameraName(std::string name) EXCLUDES(m_csName);
    std::string CameraName() const EXCLUDES(m_csName);

  private:
    friend class ChannelTable;
    void Push(media::FrameFanout& to, const BYTE* data, DWORD length, int frameType,
              const NETSDK_FRAME_TIME* time) {
        media::FrameView frame = media::SdkFrame(data, length, frameType);
        if (time != nullptr) {
            frame.pts90k = time->llPts;
            frame.dts90k = time->llDts;
            frame.streamMs = time->llPts > 0 ? time->llPts / 90 : 0;
        }
        frame.receivedUs = ArrivalUs();
        to.Push(frame);
    }
    // The wall clock in microseconds, 0 without a clock.
    std::int64_t ArrivalUs() const {
        platform::IClock* clock = arrivalClock_.load(std::memory_order_relaxed);
        return clock != nullptr ? clock->UnixMs() * 1000 : 0;
    }
    std::atomic<platform::IClock*> arrivalClock_{nullptr};
    mutable Mutex m_csReason;
    std::string reason_ GUARDED_BY(m_csReason);
    mutable Mutex m_csName;
    std::string cameraName_ GUARDED_BY(m_csName);
    int index_ = 0;
    std::unique_ptr<media::FrameFanout> frames_;
    std::unique_ptr<media::FrameFanout> subFrames_;
    std::atomic<ICameraEventSink*> eventSink_{nullptr};
};

// The 32 channels, by index 0..31.
class ChannelTable {
  public:
    ChannelTable();
    ChannelTable(const ChannelTable&) = delete;
    ChannelTable& operator=(const ChannelTable&) = delete;

    Channel& operator[](std::size_t index) { return channels_[index]; }
    const Channel& operator[](std::size_t index) const { return channels_[index]; }
    Channel& At(int index) { return channels_[static_cast<std::size_t>(index)]; }
    const Channel& At(int index) const { return channels_[static_cast<std::size_t>(index)]; }
    static constexpr std::size_t size() { return kChannelCount; }
    auto begin() { return channels_.begin(); }
    auto end() { return channels_.end(); }
    auto begin() const { return channels_.begin(); }
    auto end() const { return channels_.end(); }

    // The index of a channel given as the SDK's user data; -1 when it is none of the table's.
    int IndexOfUser(const void* user) const;
    // bChkReconnect = 1 when flag is 1, else 0.
    void SetChkReconnect(int index, int flag);
    // The clock that stamps every frame's arrival (FrameView::receivedUs); set before the
    // cameras start, the clock outlives the table's frames.
    void SetArrivalClock(platform::IClock* clock) {
        for (Channel& ch : channels_) ch.arrivalClock_.store(clock, std::memory_order_relaxed);
    }

  private:
    std::array<Channel, kChannelCount> channels_;
};

}  // namespace zeb::core
