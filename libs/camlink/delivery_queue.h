// The frames of one playing session between the receive loop that parses them
// and the session's thread that hands them to the callbacks, in order. No frame
// is dropped: past kPauseBytes or kPauseFrames the loop stops reading the
// session's socket (TCP holds the rest back) until half of it has gone. Frame
// buffers come back for reuse, so a steady stream allocates nothing.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <span>
#include <vector>

#include "contracts/net_open_sdk.h"

namespace zeb::camlink {

class DeliveryQueue {
  public:
    static constexpr std::size_t kPauseBytes = 8 * 1024 * 1024;
    static constexpr std::size_t kPauseFrames = 256;

    struct Frame {
        std::vector<std::uint8_t> data;
        bool key = false;
        NETSDK_FRAME_TIME time{};
    };
    enum class Next { kFrame, kEmpty, kEnded, kStopped };

    // Stops (false) or resumes (true) the reading; called under the queue's lock.
    void SetReadControl(std::function<void(bool reading)> control);

    // The reading side. Push queues; Flush wakes the delivering side for what was
    // pushed (once per read, not per frame).
    void Push(std::span<const std::uint8_t> data, bool key, const NETSDK_FRAME_TIME& time);
    // The same without a copy: the frame's buffer is taken, and *buffer gets a spare one
    // (its content unspecified) to fill with the next frame.
    void Push(std::vector<std::uint8_t>* buffer, bool key, const NETSDK_FRAME_TIME& time);
    void Flush();
    // No frame follows the ones queued.
    void End();

    // The delivering side: the next frame, the end (after the last frame) or Stop
    // (at once), waiting for one of them when wait is set (else kEmpty). Give the
    // frame's buffer back with Recycle.
    Next Take(Frame& frame, bool wait);
    void Recycle(std::vector<std::uint8_t>&& buffer);
    // Take returns kStopped from now on; frames queued are dropped.
    void Stop();

  private:
    static constexpr std::size_t kSpareBuffers = 8;

    // The slot of the next frame (with a spare buffer when there is one); under the lock.
    Frame& NextSlot();
    // Counts the frame filled into NextSlot's slot; under the lock.
    void Queued(Frame& slot, bool key, const NETSDK_FRAME_TIME& time);

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<Frame> ring_;  // count_ frames from head_, in order
    std::size_t head_ = 0, count_ = 0, bytes_ = 0;
    std::vector<std::vector<std::uint8_t>> spare_;
    std::function<void(bool)> control_;
    bool paused_ = false, ended_ = false, stopped_ = false;
};

}  // namespace zeb::camlink
