// One channel's frames to every consumer: inline sinks on the camera thread (the store
// write path, motion), asynchronous sinks (viewers, the pre-event ring, snapshots) each
// behind a bounded queue of its own with a delivery thread of its own.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "media/frame.h"
#include "media/frame_queue.h"
#include "media/frame_sink.h"

namespace zeb::media {

// A registration; 0 is none.
using SinkId = std::uint64_t;

struct AsyncSinkOptions {
    std::size_t capacity = 8;  // frames queued at most, at least 1
    DropPolicy policy = DropPolicy::kOldest;
    std::size_t initialBytes = 0;  // buffer reserved per queued frame; 0: sized on first use
    // Called once under the fan-out's lock as the sink is registered, with the open stream
    // (null when none): no frame is pushed between this call and the sink's first queued
    // frame, so the sink can go on from what the call copied out of an inline sink (a
    // FrameRing). With it, a stream open at registration is the sink's from the start: its
    // delivery thread calls OnStreamStart for it at once, and that stream's first frames
    // may be delta frames. Must be short and must not call the fan-out.
    std::function<void(const StreamInfo* open)> atRegistration = {};
};

// One sink's counters. For an asynchronous sink, every frame pushed while it is
// registered is delivered, dropped, skipped, queued, or being delivered right now.
struct SinkStats {
    std::uint64_t delivered = 0;  // OnFrame calls that returned
    std::uint64_t dropped = 0;    // pushed out of the full queue
    std::uint64_t skipped = 0;    // DropPolicy::kOldestUntilKey: deltas discarded
    std::size_t queued = 0;       // waiting in the queue
};

// The losses of all of a fan-out's asynchronous sinks together, those removed included:
// counters that only grow.
struct FanoutLosses {
    std::uint64_t dropped = 0;  // SinkStats::dropped
    std::uint64_t skipped = 0;  // SinkStats::skipped
};

enum class RemoveWait : std::uint8_t {
    // Remove returns once no callback of the sink runs any more, so the caller may then
    // destroy what the sink uses. Waits as long as a callback blocks.
    kUntilIdle,
    // Remove returns at once; a callback still running finishes on the sink's delivery
    // thread, which then gives the sink OnStreamEnd if it was in a stream and drops its
    // reference to the sink. For a sink that may be stuck.
    kNoWait,
};

// Every call may come from any thread, concurrently with the others, except the
// destructor. An inline sink's callbacks run under the fan-out's lock: Add, Remove,
// GetStats, BeginStream, EndStream and Push on another thread wait for the inline sinks of
// the current call; nothing ever waits for an asynchronous sink except Remove(kUntilIdle).
class FrameFanout {
  public:
    // channel: the 0-based channel index written into every frame and stream.
    explicit FrameFanout(int channel);
    // Ends the open stream (the inline sinks' OnStreamEnd now, the asynchronous sinks' on
    // their threads) and stops every asynchronous sink without waiting for a callback that
    // is running (as RemoveWait::kNoWait), so it never hangs on a stuck sink; queued frames
    // are discarded. Precondition: no other call of this fan-out runs or follows.
    ~FrameFanout();
    FrameFanout(const FrameFanout&) = delete;
    FrameFanout& operator=(const FrameFanout&) = delete;

    int Channel() const { return channel_; }

    // Adds a sink called on the pushing thread, after the inline sinks added before it.
    // Added during a stream, it gets OnStreamStart at once, on the calling thread.
    // 0: null sink, or called from an inline callback.
    SinkId AddInline(std::shared_ptr<IFrameSink> sink);
    // Adds a sink called on a delivery thread of its own, fed from a queue of
    // options.capacity frame copies. 0: null sink, capacity 0, no thread could be
    // started, or called from an inline callback.
    SinkId AddAsync(std::shared_ptr<IFrameSink> sink, AsyncSinkOptions options = {});
    // Stops delivery to the sink: no callback starts after this returns. An inline sink
    // gets OnStreamEnd first during a stream, on the calling thread; an asynchronous one
    // gets it on its delivery thread, and its queued frames are discarded. Called from the
    // asynchronous sink's own callback, it does not wait whatever wait says. False: no
    // such sink (or already removed), or called from an inline callback.
    bool Remove(SinkId id, RemoveWait wait = RemoveWait::kUntilIdle);
    // False: no such sink, or called from an inline callback.
    bool GetStats(SinkId id, SinkStats& stats) const;
    // Every asynchronous sink's losses since the fan-out was made. False when called from an
    // inline callback.
    bool GetStats(FanoutLosses& losses) const;

    // A new stream (connect): ends the open one first. The inline sinks get OnStreamStart
    // now; an asynchronous sink gets it before its first frame of the stream, and never
    // hears of a stream none of whose frames reached it.
    void BeginStream(const StreamInfo& stream);
    // The stream ended (disconnect); nothing when none is open.
    void EndStream();
    // A frame of the camera thread: sets its channel and sequence, calls every inline
    // sink in order, then copies it into every asynchronous sink's queue. Never waits
    // for an asynchronous sink; allocates only when a frame is larger than every earlier
    // one. A frame outside a stream begins one with the frame's codec and size.
    void Push(const FrameView& frame);

  private:
    class AsyncSink;
    struct InlineEntry {
        SinkId id = 0;
        std::shared_ptr<IFrameSink> sink;
        std::uint64_t delivered = 0;
    };
    struct AsyncEntry {
        SinkId id = 0;
        std::shared_ptr<AsyncSink> sink;
    };
    // Marks the calling thread as inside inline callbacks while it lives.
    class InlineCall;

    bool InsideInlineCallback() const;
    void BeginLocked(const StreamInfo& stream);
    void EndLocked();

    const int channel_;
    mutable std::mutex mutex_;  // everything below
    std::vector<InlineEntry> inline_;
    std::vector<AsyncEntry> async_;
    SinkId nextId_ = 1;
    std::uint64_t nextSequence_ = 0;
    std::uint64_t generation_ = 0;  // the current or last stream's number
    bool streamOpen_ = false;
    StreamInfo stream_;
    FanoutLosses removedLosses_;  // of the sinks already removed
    // The thread running inline callbacks now, to refuse its calls back in (they would
    // deadlock on mutex_).
    std::atomic<std::thread::id> inlineCaller_{};
};

}  // namespace zeb::media
