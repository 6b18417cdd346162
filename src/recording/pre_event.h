// The pre-event rings: while a channel records in event mode with pre-event recording on,
// an inline ring on its fan-out keeps the last seconds of its stream from a key frame on,
// so that an event's recording can begin before the event.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "core/channel.h"
#include "core/thread_annotations.h"
#include "media/frame_ring.h"

namespace zeb::recording {

// The bounds of one channel's ring. 6 MiB hold 12.5 s of a 4 Mbit/s stream: the longest
// pre-event time (10 s), the slack for the event's way to the window thread and a picture
// group before it. A stream beyond the bytes or the frames loses its oldest picture groups
// first: the pre-event time shrinks to what fits, the recording still starts at a key frame.
inline constexpr int kMaxPreEventSeconds = 10;
inline constexpr std::size_t kPreEventRingBytes = 6u << 20;
inline constexpr std::size_t kPreEventRingFrames = 1024;
inline constexpr std::int64_t kPreEventSlackMs = 1000;

// The pre-event time of the settings: 0 (off) unless preEn is 1; at most 10 s.
int PreEventSeconds(int preEn, int preValue);

class PreEventRings {
  public:
    explicit PreEventRings(core::ChannelTable& channels) : channels_(channels) {
        for (auto& last : lastWritten_) last.store(-1);
    }
    ~PreEventRings() { RemoveAll(); }
    PreEventRings(const PreEventRings&) = delete;
    PreEventRings& operator=(const PreEventRings&) = delete;

    // Window thread: the pre-event time (0: off). Then Update.
    void SetSeconds(int seconds) { seconds_.store(seconds); }
    int Seconds() const { return seconds_.load(); }
    // Window thread: a ring on every channel in event mode (m_nRecordMode 2) while the
    // pre-event time is set, none on the others. A ring whose window changed is made anew.
    void Update() EXCLUDES(mutex_);
    void RemoveAll() EXCLUDES(mutex_);

    // Any thread: the channel's ring, null while it has none.
    std::shared_ptr<media::FrameRing> Ring(int ch) const EXCLUDES(mutex_);

    // The instant (Unix ms) of the event that opens the channel's next window.
    void SetEventMs(int ch, std::int64_t ms) { At(eventMs_, ch).store(ms); }
    std::int64_t EventMs(int ch) const { return At(eventMs_, ch).load(); }

    // The camera thread of the channel: the sequence number of its last frame given to the
    // store, so that a window's ring does not write a frame twice. -1: none yet.
    std::int64_t LastWritten(int ch) const { return At(lastWritten_, ch).load(); }
    void SetLastWritten(int ch, std::int64_t sequence) { At(lastWritten_, ch).store(sequence); }

  private:
    struct Slot {
        std::shared_ptr<media::FrameRing> ring;
        media::SinkId id = 0;
        std::int64_t windowMs = 0;
    };
    template <class T>
    static T& At(std::array<T, core::kChannelCount>& a, int ch) {
        return a[static_cast<std::size_t>(ch)];
    }
    template <class T>
    static const T& At(const std::array<T, core::kChannelCount>& a, int ch) {
        return a[static_cast<std::size_t>(ch)];
    }
    // Takes the channel's ring off its fan-out (outside the lock: the camera thread may
    // be reading the slots under the fan-out's lock).
    void Remove(core::Channel& channel) EXCLUDES(mutex_);

    core::ChannelTable& channels_;
    std::atomic<int> seconds_{0};
    mutable core::Mutex mutex_;
    std::array<Slot, core::kChannelCount> slots_ GUARDED_BY(mutex_);
    std::array<std::atomic<std::int64_t>, core::kChannelCount> eventMs_{};
    std::array<std::atomic<std::int64_t>, core::kChannelCount> lastWritten_{};
};

}  // namespace zeb::recording
