#include "recvault/frame_queue.h"

#include <chrono>
#include <cstring>

namespace zeb::recvault {

FrameQueue::FrameQueue(std::size_t bytes, std::size_t items)
    : bytes_(bytes),
      items_(items < 64 ? 64 : items),
      frameByteLimit_(bytes - bytes / 16),
      frameItemLimit_(items_.size() - 32) {}

bool FrameQueue::Push(const QueueItem& item, const void* payload, std::size_t size) {
    const bool frame = item.kind == ItemKind::Frame;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (count_ >= (frame ? frameItemLimit_ : items_.size())) return false;
        if (usedBytes_ == 0) writePos_ = 0;
        std::size_t start = writePos_, waste = 0;
        if (writePos_ + size > bytes_.size()) {
            start = 0;
            waste = bytes_.size() - writePos_;
        }
        if (usedBytes_ + waste + size > (frame ? frameByteLimit_ : bytes_.size())) return false;
        QueueItem& slot = items_[(head_ + count_) % items_.size()];
        slot = item;
        slot.offset = start;
        slot.size = size;
        slot.span = waste + size;
        if (size > 0) std::memcpy(bytes_.data() + start, payload, size);
        usedBytes_ += slot.span;
        writePos_ = start + size;
        ++count_;
        // The writer polls every few milliseconds; waking it costs the camera thread a
        // system call, so only control items and a filling queue do.
        notify = waiting_ && (!frame || usedBytes_ > bytes_.size() / 8);
    }
    if (notify) cv_.notify_one();
    return true;
}

const QueueItem* FrameQueue::Front(int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (count_ == 0 && timeoutMs > 0) {
        waiting_ = true;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ > 0; });
        waiting_ = false;
    }
    return count_ > 0 ? &items_[head_] : nullptr;
}

void FrameQueue::Pop() {
    std::lock_guard lock(mutex_);
    if (count_ == 0) return;
    usedBytes_ -= items_[head_].span;
    head_ = (head_ + 1) % items_.size();
    --count_;
}

std::size_t FrameQueue::UsedBytes() {
    std::lock_guard lock(mutex_);
    return usedBytes_;
}

std::size_t FrameQueue::Items() {
    std::lock_guard lock(mutex_);
    return count_;
}

}  // namespace zeb::recvault
