// Bounded queue between the camera threads and one drive's writer thread. All memory
// is allocated up front: a byte ring for payloads and a ring of fixed items, so a push
// never allocates and never blocks beyond a short lock. Frames may not take the last
// part of either ring, which is kept for control items (close, events, cameras).
// The writer may keep a frame's bytes after taking it (Pop(true)), to write them from
// where they are; they stay in the ring until released, in any order.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "contracts/fs_control.h"

namespace zeb::recvault {

enum class ItemKind { Frame, Close, Event, CameraUpsert, CameraDelete, Stop };

struct QueueItem {
    ItemKind kind = ItemKind::Frame;
    int chNo = 0;
    _DATA_REF_ ref{};
    SYSTEMTIME utc{};
    bool timed = false;  // media carries the frame's media time (WriteExTimed)
    _MEDIA_TIME_ media{};
    std::size_t offset = 0;  // payload in the byte ring
    std::size_t size = 0;
    std::size_t span = 0;      // payload plus the unused ring end skipped before it
    std::uint64_t ticket = 0;  // set by Push, for Release
};

// Where frames whose bytes were kept in place go back once they have been written.
class IFrameRelease {
  public:
    virtual ~IFrameRelease() = default;
    virtual void Release(std::uint64_t ticket) = 0;
};

class FrameQueue final : public IFrameRelease {
  public:
    FrameQueue(std::size_t bytes, std::size_t items);

    // Copies the payload in; false when there is no room (nothing is changed then).
    bool Push(const QueueItem& item, const void* payload, std::size_t size);
    // Waits up to timeoutMs for an item; the item and its payload stay valid until Pop.
    // Frames alone do not wake a waiting reader until the queue is an eighth full.
    const QueueItem* Front(int timeoutMs);
    // The front item's bytes belong to the writer until Pop (or Release, if kept).
    std::uint8_t* Payload(const QueueItem& item) { return bytes_.get() + item.offset; }
    // Takes the front item; with keep its bytes stay in the ring until Release(ticket).
    void Pop(bool keep = false);
    // Frees the bytes of a kept item once it is popped. Any thread.
    void Release(std::uint64_t ticket) override;
    // Bytes waiting for the writer (kept bytes not counted).
    std::size_t UsedBytes();
    // Items waiting.
    std::size_t Items();
    // Bytes taken by the writer but still in the ring (kept, or behind a kept item).
    std::size_t KeptBytes();

  private:
    struct Slot {
        QueueItem item;
        bool kept = false;
        bool released = false;
    };
    Slot& At(std::size_t fromHead) { return slots_[(head_ + fromHead) % slots_.size()]; }
    // Frees popped items from the ring's start up to the first one still kept.
    void FreeTaken();

    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
    // Left uninitialised: the ring starts over at 0 whenever it empties, so only the
    // part a drive's traffic reaches is ever touched (and counted as memory).
    std::unique_ptr<std::uint8_t[]> bytes_;
    std::size_t capacity_;
    std::vector<Slot> slots_;
    std::size_t frameByteLimit_;
    std::size_t frameItemLimit_;
    std::size_t usedBytes_ = 0;     // every item in the ring, kept ones too
    std::size_t waitingBytes_ = 0;  // items not popped yet
    std::size_t writePos_ = 0;
    std::size_t head_ = 0;   // the oldest item in the ring
    std::size_t count_ = 0;  // items in the ring, popped and kept ones too
    std::size_t taken_ = 0;  // of them popped (the first ones)
    std::uint64_t headTicket_ = 0;
};

}  // namespace zeb::recvault
