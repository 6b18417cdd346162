#include "media/frame_queue.h"

#include <algorithm>
#include <utility>

namespace zeb::media {

namespace {

constexpr std::size_t kSlotRounding = 4096;

// Half as much again as the frame, in whole pages: a stream whose key frames creep up
// grows a slot a few times, not once per frame.
std::size_t GrownSlotBytes(std::size_t frameBytes) {
    const std::size_t wanted = frameBytes + frameBytes / 2;
    return (wanted + kSlotRounding - 1) / kSlotRounding * kSlotRounding;
}

}  // namespace

FrameQueue::FrameQueue(std::size_t capacity, DropPolicy policy, std::size_t initialBytes)
    : slots_(std::max<std::size_t>(capacity, 1)), slotBytes_(initialBytes), policy_(policy) {
    if (initialBytes == 0) return;
    for (QueuedFrame& slot : slots_) slot.bytes.reserve(initialBytes);
}

void FrameQueue::Push(const FrameView& frame, const StreamInfo& stream, std::uint64_t generation) {
    const bool untilKey = policy_ == DropPolicy::kOldestUntilKey;
    if (generation != lastGeneration_) {
        lastGeneration_ = generation;
        awaitingKey_ = untilKey;
    }
    if (awaitingKey_) {
        if (!frame.key) {
            ++skipped_;
            return;
        }
        awaitingKey_ = false;
    }
    if (count_ == slots_.size()) {
        DropHead();
        ++dropped_;
        if (untilKey) {
            while (count_ > 0 && !slots_[head_].frame.key) {
                DropHead();
                ++skipped_;
            }
            if (count_ == 0 && !frame.key) {
                awaitingKey_ = true;
                ++skipped_;
                return;
            }
        }
    }
    QueuedFrame& slot = slots_[(head_ + count_) % slots_.size()];
    if (frame.size > slotBytes_) slotBytes_ = GrownSlotBytes(frame.size);
    if (slot.bytes.capacity() < frame.size) slot.bytes.reserve(slotBytes_);
    slot.bytes.assign(frame.data, frame.data + frame.size);
    slot.frame = frame;
    slot.frame.data = nullptr;  // the bytes move with the buffer; Pop points at them
    slot.stream = stream;
    slot.generation = generation;
    ++count_;
}

void FrameQueue::Continue(std::uint64_t generation) {
    lastGeneration_ = generation;
    awaitingKey_ = false;
}

bool FrameQueue::Pop(QueuedFrame& out) {
    if (count_ == 0) return false;
    QueuedFrame& slot = slots_[head_];
    std::swap(out.bytes, slot.bytes);
    out.frame = slot.frame;
    out.frame.data = out.bytes.data();
    out.stream = slot.stream;
    out.generation = slot.generation;
    DropHead();
    return true;
}

void FrameQueue::DropHead() {
    head_ = (head_ + 1) % slots_.size();
    --count_;
}

}  // namespace zeb::media
