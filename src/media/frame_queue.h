// The bounded queue of frame copies between the camera thread and one asynchronous sink.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "media/frame.h"

namespace zeb::media {

// What a full queue gives up for the newest frame.
enum class DropPolicy : std::uint8_t {
    // The oldest queued frame.
    kOldest,
    // The oldest queued frame, and then every delta frame up to the next key frame (queued
    // or still to come), so the sink never gets a frame whose reference it lost. The sink's
    // first frame, and its first frame of every stream, is a key frame too. For decoders
    // and viewers.
    kOldestUntilKey,
};

// A frame in the queue: its bytes, its view (data points into bytes once taken out by
// Pop), the stream it belongs to and that stream's number in its fan-out (1, 2, ...).
struct QueuedFrame {
    std::vector<std::uint8_t> bytes;
    FrameView frame;
    StreamInfo stream;
    std::uint64_t generation = 0;
};

// Not synchronized: its owner locks. The slots are made once; a slot's buffer grows only
// when a frame is larger than it, and then to the largest size seen and half as much again,
// so a steady stream allocates nothing.
class FrameQueue {
  public:
    // capacity: frames held at most (at least 1). initialBytes: buffer reserved per slot
    // now; 0: each slot is sized by the first frame it takes.
    FrameQueue(std::size_t capacity, DropPolicy policy, std::size_t initialBytes = 0);

    // Copies the frame in, first making room by the policy when the queue is full.
    void Push(const FrameView& frame, const StreamInfo& stream, std::uint64_t generation);
    // The owner holds this stream's frames up to now from elsewhere (a ring): the stream's
    // next frames are taken as they come, delta frames too.
    void Continue(std::uint64_t generation);
    // Moves the oldest frame into out by swapping buffers (no copy, no allocation);
    // false when the queue is empty.
    bool Pop(QueuedFrame& out);

    std::size_t Size() const { return count_; }
    std::size_t Capacity() const { return slots_.size(); }
    // Frames pushed out of the full queue.
    std::uint64_t Dropped() const { return dropped_; }
    // kOldestUntilKey only: delta frames discarded because a frame before them was lost
    // or because the sink's stream had not reached a key frame yet.
    std::uint64_t Skipped() const { return skipped_; }

  private:
    void DropHead();

    std::vector<QueuedFrame> slots_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::size_t slotBytes_ = 0;  // what a slot that must grow reserves
    DropPolicy policy_;
    bool awaitingKey_ = false;
    std::uint64_t lastGeneration_ = 0;
    std::uint64_t dropped_ = 0;
    std::uint64_t skipped_ = 0;
};

}  // namespace zeb::media
