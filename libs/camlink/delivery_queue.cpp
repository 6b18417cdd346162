#include "camlink/delivery_queue.h"

#include <algorithm>
#include <utility>

namespace zeb::camlink {

void DeliveryQueue::SetReadControl(std::function<void(bool reading)> control) {
    std::lock_guard lock(mutex_);
    control_ = std::move(control);
}

DeliveryQueue::Frame& DeliveryQueue::NextSlot() {
    if (count_ == ring_.size()) {
        // Grown in order; the frames keep their buffers.
        std::vector<Frame> grown(std::max<std::size_t>(16, ring_.size() * 2));
        for (std::size_t i = 0; i < count_; ++i)
            grown[i] = std::move(ring_[(head_ + i) % ring_.size()]);
        ring_ = std::move(grown);
        head_ = 0;
    }
    Frame& slot = ring_[(head_ + count_) % ring_.size()];
    if (!spare_.empty()) {
        slot.data = std::move(spare_.back());
        spare_.pop_back();
    }
    return slot;
}

void DeliveryQueue::Queued(Frame& slot, bool key, const NETSDK_FRAME_TIME& time) {
    slot.key = key;
    slot.time = time;
    ++count_;
    bytes_ += slot.data.size();
    if (!paused_ && control_ && (bytes_ >= kPauseBytes || count_ >= kPauseFrames)) {
        paused_ = true;
        control_(false);
    }
}

void DeliveryQueue::Push(std::span<const std::uint8_t> data, bool key,
                         const NETSDK_FRAME_TIME& time) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    Frame& slot = NextSlot();
    slot.data.assign(data.begin(), data.end());
    Queued(slot, key, time);
}

void DeliveryQueue::Push(std::vector<std::uint8_t>* buffer, bool key,
                         const NETSDK_FRAME_TIME& time) {
    std::lock_guard lock(mutex_);
    if (stopped_) return;
    Frame& slot = NextSlot();
    slot.data.swap(*buffer);
    Queued(slot, key, time);
}

void DeliveryQueue::Flush() {
    bool queued = false;
    {
        std::lock_guard lock(mutex_);
        queued = count_ > 0;
    }
    // Woken after the lock is let go: a worker woken under it would only wait for the
    // lock again, and its wake-up would cost a second one.
    if (queued) ready_.notify_one();
}

void DeliveryQueue::End() {
    std::lock_guard lock(mutex_);
    ended_ = true;
    ready_.notify_one();
}

void DeliveryQueue::Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    ready_.notify_one();
}

DeliveryQueue::Next DeliveryQueue::Take(Frame& frame, bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) ready_.wait(lock, [this] { return stopped_ || ended_ || count_ > 0; });
    if (stopped_) return Next::kStopped;
    if (count_ == 0) return ended_ ? Next::kEnded : Next::kEmpty;
    frame = std::move(ring_[head_]);
    head_ = (head_ + 1) % ring_.size();
    --count_;
    bytes_ -= frame.data.size();
    if (paused_ && control_ && bytes_ <= kPauseBytes / 2 && count_ <= kPauseFrames / 2) {
        paused_ = false;
        control_(true);
    }
    return Next::kFrame;
}

void DeliveryQueue::Recycle(std::vector<std::uint8_t>&& buffer) {
    std::lock_guard lock(mutex_);
    if (spare_.size() < kSpareBuffers) spare_.push_back(std::move(buffer));
}

}  // namespace zeb::camlink
