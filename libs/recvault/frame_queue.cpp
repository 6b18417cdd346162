#include "recvault/frame_queue.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace zeb::recvault {
namespace {

// The soft end starts here (or at the ring's end) and grows in whole pages.
constexpr std::size_t kFirstSoftEnd = 4u << 20;
constexpr std::size_t kPage = 4096;

std::size_t RoundToPage(std::size_t n) {
    return (n + kPage - 1) / kPage * kPage;
}

}  // namespace

FrameQueue::FrameQueue(std::size_t bytes, std::size_t items)
    : bytes_(std::make_unique_for_overwrite<std::uint8_t[]>(bytes)),
      capacity_(bytes),
      softEnd_(std::min(bytes, kFirstSoftEnd)),
      slots_(items < 64 ? 64 : items),
      frameByteLimit_(bytes - bytes / 16),
      frameItemLimit_(slots_.size() - 32) {}

bool FrameQueue::Push(const QueueItem& item, const void* payload, std::size_t size) {
    const bool frame = item.kind == ItemKind::Frame;
    bool notify = false;
    {
        std::lock_guard lock(mutex_);
        if (count_ >= (frame ? frameItemLimit_ : slots_.size())) return false;
        if (usedBytes_ == 0) {
            writePos_ = 0;
            runCount_ = 0;
        }
        Placement at;
        if (!Place(size, &at)) return false;
        if (usedBytes_ + at.waste + size > (frame ? frameByteLimit_ : capacity_)) return false;
        Slot& slot = At(count_);
        slot.item = item;
        slot.item.offset = at.start;
        slot.item.size = size;
        slot.item.span = at.waste + size;
        slot.item.ticket = headTicket_ + count_;
        slot.kept = slot.released = false;
        if (size > 0) std::memcpy(bytes_.get() + at.start, payload, size);
        if (at.newRun) {
            if (runCount_ > 0) {
                Run& last = RunAt(runCount_ - 1);
                last.end = writePos_;
                last.top = writePos_ + at.waste;
            }
            RunAt(runCount_++) = Run{slot.item.ticket, at.start, 0, 0};
        }
        softEnd_ = at.softEnd;
        usedBytes_ += slot.item.span;
        waitingBytes_ += slot.item.span;
        writePos_ = at.start + size;
        ++count_;
        // The writer takes frames when its periodic work is due; waking it costs the camera
        // thread a system call, so only control items, a filling queue and a writer with
        // nothing in progress do.
        notify = waiting_ && (!frame || wakeOnFrame_ || waitingBytes_ > capacity_ / 8);
    }
    if (notify) cv_.notify_one();
    return true;
}

const QueueItem* FrameQueue::Front(int timeoutMs, bool wakeOnFrame) {
    std::unique_lock lock(mutex_);
    if (count_ == taken_ && timeoutMs > 0 && !woken_) {
        waiting_ = true;
        wakeOnFrame_ = wakeOnFrame;
        cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                     [&] { return count_ > taken_ || woken_; });
        waiting_ = false;
    }
    woken_ = false;
    return count_ > taken_ ? &At(taken_).item : nullptr;
}

void FrameQueue::Wake() {
    {
        std::lock_guard lock(mutex_);
        woken_ = true;
    }
    cv_.notify_one();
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
    // A run is gone once the next one's first item is: that item's span held its skip.
    while (runCount_ > 1 && RunAt(1).first < headTicket_) {
        runHead_ = (runHead_ + 1) % runs_.size();
        --runCount_;
    }
}

std::size_t FrameQueue::InUse(Regions& regions) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < runCount_; ++i) {
        const Run& run = RunAt(i);
        Region r{run.begin, i + 1 == runCount_ ? writePos_ : run.top};
        // The oldest run has lost its items up to the ring's head (all of them, once
        // the next run has started: only its skip is left then).
        if (i == 0 && count_ > 0 && headTicket_ > run.first) {
            r.begin = runCount_ > 1 && headTicket_ >= RunAt(1).first ? run.end : At(0).item.offset;
        }
        if (r.begin < r.end) regions[n++] = r;
    }
    return n;
}

bool FrameQueue::Fits(const Regions& regions, std::size_t n, std::size_t start, std::size_t size,
                      std::size_t bound) {
    if (start + size > bound) return false;
    for (std::size_t i = 0; i < n; ++i) {
        if (regions[i].begin < start + size && start < regions[i].end) return false;
    }
    return true;
}

bool FrameQueue::Place(std::size_t size, Placement* out) {
    Regions regions;
    const std::size_t n = InUse(regions);
    auto at = [&](std::size_t start, std::size_t softEnd) {
        out->start = start;
        out->softEnd = std::max(softEnd, start + size);
        out->newRun = runCount_ == 0 || start != writePos_;
        out->waste = 0;
        if (runCount_ > 0 && out->newRun) {
            std::size_t next = out->softEnd;
            for (std::size_t i = 0; i < n; ++i) {
                if (regions[i].begin >= writePos_) next = std::min(next, regions[i].begin);
            }
            out->waste = next - writePos_;
        }
        return !out->newRun || runCount_ < runs_.size();
    };
    if (Fits(regions, n, writePos_, size, softEnd_)) return at(writePos_, softEnd_);
    // A lap of the ring holds what is in use and a quarter more.
    const std::size_t use = usedBytes_ + size;
    const std::size_t grown = std::min(capacity_, std::max(softEnd_, RoundToPage(use + use / 4)));
    // The write position first, else the lowest free place: the ring's start or the end
    // of bytes in use.
    for (const std::size_t bound : {grown, capacity_}) {
        if (Fits(regions, n, writePos_, size, bound)) return at(writePos_, grown);
        std::size_t best = capacity_;
        for (std::size_t i = 0; i <= n; ++i) {
            const std::size_t start = i < n ? regions[i].end : 0;
            if (start < best && Fits(regions, n, start, size, bound)) best = start;
        }
        if (best < capacity_) return at(best, grown);
    }
    return false;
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
