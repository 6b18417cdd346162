#include "recvault/frame_queue.h"

#include <chrono>
#include <cstring>

namespace zeb::recvault {

FrameQueue::FrameQueue(std::size_t bytes, std::size_t items)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)),
      capacity_(bytes),
      slots_(items < 64 ? 64 : items),
      frameByteLimit_(bytes - bytes / 16),
      frameItemLimit_(slots_.size() - 32) {}

bool FrameQueue::Push(const QueueItem& item, const void* payload, std::size_t size) {
    const bool frame = item.kind == ItemKind::Frame;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (count_ >= (frame ? frameItemLimit_ : slots_.size())) return false;
        if (usedBytes_ == 0) writePos_ = 0;
        std::size_t start = writePos_, waste = 0;
        if (writePos_ + size > capacity_) {
            start = 0;
            waste = capacity_ - writePos_;
        }
        if (usedBytes_ + waste + size > (frame ? frameByteLimit_ : capacity_)) return false;
        Slot& slot = At(count_);
        slot.item = item;
        slot.item.offset = start;
        slot.item.size = size;
        slot.item.span = waste + size;
        slot.item.ticket = headTicket_ + count_;
        slot.kept = slot.released = false;
        if (size > 0) std::memcpy(bytes_.get() + start, payload, size);
        usedBytes_ += slot.item.span;
        waitingBytes_ += slot.item.span;
        writePos_ = start + size;
        ++count_;
        // The writer polls every few milliseconds; waking it costs the camera thread a
        // system call, so only control items and a filling queue do.
        notify = waiting_ && (!frame || waitingBytes_ > capacity_ / 8);
    }
    if (notify) cv_.notify_one();
    return true;
}

const QueueItem* FrameQueue::Front(int timeoutMs) {
    std::unique_lock lock(mutex_);
    if (count_ == taken_ && timeoutMs > 0) {
        waiting_ = true;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return count_ > taken_; });
        waiting_ = false;
    }
    return count_ > taken_ ? &At(taken_).item : nullptr;
}

void FrameQueue::Pop(bool keep) {
    std::lock_guard lock(mutex_);
    if (count_ == taken_) return;
    At(taken_).kept = keep;
    waitingBytes_ -= At(taken_).item.span;
    ++taken_;
    FreeTaken();
}

void FrameQueue::Release(std::uint64_t ticket) {
    std::lock_guard lock(mutex_);
    if (ticket < headTicket_ || ticket - headTicket_ >= taken_) return;
    At(static_cast<std::size_t>(ticket - headTicket_)).released = true;
    FreeTaken();
}

void FrameQueue::FreeTaken() {
    while (taken_ > 0 && (!At(0).kept || At(0).released)) {
        usedBytes_ -= At(0).item.span;
        head_ = (head_ + 1) % slots_.size();
        ++headTicket_;
        --count_;
        --taken_;
    }
}

std::size_t FrameQueue::UsedBytes() {
    std::lock_guard lock(mutex_);
    return waitingBytes_;
}

std::size_t FrameQueue::Items() {
    std::lock_guard lock(mutex_);
    return count_ - taken_;
}

std::size_t FrameQueue::KeptBytes() {
    std::lock_guard lock(mutex_);
    return usedBytes_ - waitingBytes_;
}

}  // namespace zeb::recvault
