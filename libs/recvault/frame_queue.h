// Bounded queue between the camera threads and one drive's writer thread. All memory
// is allocated up front: a byte ring for payloads and a ring of fixed items, so a push
// never allocates and never blocks beyond a short lock. Frames may not take the last
// part of either ring, which is kept for control items (close, events, cameras).
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    std::size_t span = 0;  // payload plus the unused ring end skipped before it
};

class FrameQueue {
  public:
    FrameQueue(std::size_t bytes, std::size_t items);

    // Copies the payload in; false when there is no room (nothing is changed then).
    bool Push(const QueueItem& item, const void* payload, std::size_t size);
    // Waits up to timeoutMs for an item; the item and its payload stay valid until Pop.
    // Frames alone do not wake a waiting reader until the queue is an eighth full.
    const QueueItem* Front(int timeoutMs);
    const std::uint8_t* Payload(const QueueItem& item) const { return bytes_.data() + item.offset; }
    void Pop();
    std::size_t UsedBytes();
    // Items waiting.
    std::size_t Items();

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool waiting_ = false;
    std::vector<std::uint8_t> bytes_;
    std::vector<QueueItem> items_;
    std::size_t frameByteLimit_;
    std::size_t frameItemLimit_;
    std::size_t usedBytes_ = 0;
    std::size_t writePos_ = 0;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
};

}  // namespace zeb::recvault
