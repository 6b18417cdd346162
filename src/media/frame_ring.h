// The frames of a channel's current stream from a key frame on, for whoever starts
// watching: a viewer gets the latest picture group at once instead of waiting for the
// camera's next key frame. With a window, the same ring keeps the last seconds before an
// event (a pre-event ring), still starting at a key frame.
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
    // Drops the frames before the entry at index (a key frame).
    void DropFront(std::size_t index);
    // Copies the frame in after the others; the bounds were checked.
    void Append(const FrameView& frame);
    // The index of the newest key frame that may start the ring now; 0 when the first.
    std::size_t StartIndex() const;

    const FrameRingOptions options_;
    mutable std::mutex mutex_;  // everything below
    bool streamOpen_ = false;
    StreamInfo stream_;
    std::vector<std::uint8_t> bytes_;  // frames from front_ to used_
    std::size_t front_ = 0;
    std::size_t used_ = 0;
    std::vector<Entry> entries_;  // first one a key frame, or none
    std::uint64_t overflows_ = 0;
};

}  // namespace zeb::media
