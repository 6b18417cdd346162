// Bounded queue between the camera threads and one drive's writer thread. All memory
// is allocated up front: a byte ring for payloads and a ring of fixed items, so a push
// never allocates and never blocks beyond a short lock. Frames may not take the last
// part of either ring, which is kept for control items (close, events, cameras).
// The writer may keep a frame's bytes after taking it (Pop(true)), to write them from
// where they are; they stay in the ring until released, in any order.
//
// The byte ring is left uninitialised and only the part the traffic needs is touched
// (and counted as memory), though the writer keeps frames in it: payloads stay below a
// soft end and go back to the ring's start there. The soft end starts at 4 MB; where
// the write position must move, it grows to a quarter more than the bytes in use
// (kept ones too) if that is more, and as far as a push needs when nothing below it
// fits, up to the whole ring, so a stalled writer still has all of it. It never moves
// back (the pages stay touched anyway: nothing is returned to the system).
// Payloads are placed in runs, back to back. When the next one does not fit at the
// write position (the soft end, or bytes still in use above), a new run starts at the
// lowest free place: the ring's start once its payloads are freed, else past the bytes
// in use (the ring's start may be held by a kept frame). Like a plain ring's unused end,
// the free bytes left at the old write position count for the new run's first item
// and are free with it. Runs only pile up while the writer falls behind: a push that
// would need more than kMaxRuns is refused.
#pragma once

#include <array>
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
    // Frames alone do not wake a waiting reader until the queue is an eighth full, unless
    // wakeOnFrame (a reader with nothing in progress). Wake ends the wait early.
    const QueueItem* Front(int timeoutMs, bool wakeOnFrame = false);
    // Ends the reader's wait now, or its next one if it is not waiting. Any thread.
    void Wake();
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

    // Items placed back to back, in queue order; the newest one ends at writePos_.
    struct Run {
        std::uint64_t first = 0;  // its first item's ticket
        std::size_t begin = 0;
        std::size_t end = 0;  // once closed: where its last payload ends...
        std::size_t top = 0;  // ...and the skipped bytes after it (the next run's first span)
    };
    // Bytes in use, [begin, end); at most one per run.
    struct Region {
        std::size_t begin = 0;
        std::size_t end = 0;
    };
    static constexpr std::size_t kMaxRuns = 32;
    using Regions = std::array<Region, kMaxRuns>;
    struct Placement {
        std::size_t start = 0;
        std::size_t waste = 0;  // free bytes skipped at writePos_ for a new run
        std::size_t softEnd = 0;
        bool newRun = false;
    };
    Run& RunAt(std::size_t i) { return runs_[(runHead_ + i) % runs_.size()]; }
    // The bytes in use: the runs' payloads, and the skipped bytes of runs whose next
    // run's first item is still there. Returns how many.
    std::size_t InUse(Regions& regions);
    // [start, start + size) below bound and clear of the first n regions.
    static bool Fits(const Regions& regions, std::size_t n, std::size_t start, std::size_t size,
                     std::size_t bound);
    // Where size bytes go; false when nowhere.
    bool Place(std::size_t size, Placement* out);

    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
    bool wakeOnFrame_ = false;               // of the reader waiting
    bool woken_ = false;                     // by Wake, since the reader last waited
    std::unique_ptr<std::uint8_t[]> bytes_;  // left uninitialised
    std::size_t capacity_;
    std::size_t softEnd_;  // payloads stay below it; grows, never shrinks
    std::array<Run, kMaxRuns> runs_{};
    std::size_t runHead_ = 0;
    std::size_t runCount_ = 0;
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
