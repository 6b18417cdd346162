// The frames of a channel's current stream from a key frame on, for whoever starts
// watching: a viewer gets the latest picture group at once instead of waiting for the
// camera's next key frame. With a window, the same ring keeps the last seconds before an
// event (a pre-event ring), still starting at a key frame. On demand, it keeps frames only
// while it is watched and for a while after, and gives its memory back in between.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

#include "media/frame.h"
#include "media/frame_sink.h"

namespace zeb::media {

struct FrameRingOptions {
    std::size_t maxBytes = 4u << 20;  // frame bytes held at most
    std::size_t maxFrames = 512;      // frames held at most
    // 0: from the latest key frame only. Else the last windowMs of arrival time at least,
    // from the latest key frame at or before that point.
    std::int64_t windowMs = 0;
    // < 0: keeps frames always. Else on demand: only from the first key frame after a Watch,
    // while watched, and for this long of arrival time after its last watcher left; then it
    // holds nothing and its memory goes back to the system until the next Watch.
    std::int64_t unwatchedKeepMs = -1;
};

// The ring's frames at one moment: every frame of one stream, the first a key frame,
// sequence numbers without gap.
struct RingSnapshot {
    bool streamOpen = false;
    StreamInfo stream;                // valid when streamOpen
    std::vector<std::uint8_t> bytes;  // every frame's bytes, one after the other
    std::vector<FrameView> frames;    // data points into bytes
};

struct RingStats {
    std::size_t frames = 0;
    std::size_t bytes = 0;
    std::uint64_t overflows = 0;  // times a picture group outgrew the bounds and was let go
    std::size_t capacity = 0;     // bytes of its frame buffer (mapped; touched as they fill)
    bool keeping = false;         // false: on demand and unwatched, it holds nothing
};

// A byte buffer in pages of its own: what it lets go of goes back to the system at once,
// where a heap block of that size could stay with the process.
class PageBuffer {
  public:
    PageBuffer() = default;
    ~PageBuffer();
    PageBuffer(const PageBuffer&) = delete;
    PageBuffer& operator=(const PageBuffer&) = delete;

    std::uint8_t* data() const { return data_; }
    std::size_t size() const { return size_; }
    // At least size bytes (whole pages), the contents kept; false when there is no memory.
    bool Grow(std::size_t size);
    void Release();

  private:
    std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
};

// An inline sink of a channel's fan-out. Its callbacks and readers take its own short
// lock; a frame costs one copy into buffers that are reused, so once they have grown to
// the stream's picture groups a steady stream allocates nothing. Beyond its bounds it
// keeps nothing until the next key frame. A stream's end empties it.
class FrameRing final : public IFrameSink {
  public:
    explicit FrameRing(FrameRingOptions options = {});

    void OnStreamStart(const StreamInfo& stream) override;
    void OnFrame(const FrameView& frame) override;
    void OnStreamEnd(const StreamInfo& stream) override;

    // Copies the ring into out, reusing out's buffers.
    void CopyTo(RingSnapshot& out) const;
    // The open stream; false between streams.
    bool CurrentStream(StreamInfo& stream) const;
    RingStats Stats() const;
    // On demand: a viewer comes (it keeps from the next key frame on) and goes.
    void Watch();
    void Unwatch();
    // Calls visit(frame) for each frame, oldest first, under the ring's lock: no copy.
    // The bytes are valid during the call; visit must not call the ring.
    template <class Visit>
    void ForEach(Visit&& visit) const {
        std::lock_guard lock(mutex_);
        for (const Entry& e : entries_) {
            FrameView frame = e.frame;
            frame.data = bytes_.data() + e.offset;
            visit(static_cast<const FrameView&>(frame));
        }
    }

  private:
    struct Entry {
        FrameView frame;  // data unset; the bytes are at offset in bytes_
        std::size_t offset = 0;
    };
    void Clear();
    // On demand and unwatched: empty, the memory given back, nothing kept until a Watch.
    void Release();
    // Whether an unwatched ring on demand has been quiet long enough at this frame.
    bool QuietFor(const FrameView& frame);
    // Drops the frames before the entry at index (a key frame).
    void DropFront(std::size_t index);
    // Copies the frame in after the others; the bounds were checked. False: no memory.
    bool Append(const FrameView& frame);
    // The index of the newest key frame that may start the ring now; 0 when the first.
    std::size_t StartIndex() const;

    const FrameRingOptions options_;
    mutable std::mutex mutex_;  // everything below
    bool streamOpen_ = false;
    StreamInfo stream_;
    bool keeping_ = false;
    int watchers_ = 0;
    std::int64_t quietSinceUs_ = 0;  // the first frame's arrival after the last watcher left
    bool quiet_ = false;             // quietSinceUs_ is set
    PageBuffer bytes_;               // frames from front_ to used_
    std::size_t front_ = 0;
    std::size_t used_ = 0;
    std::vector<Entry> entries_;  // first one a key frame, or none
    std::uint64_t overflows_ = 0;
};

}  // namespace zeb::media
