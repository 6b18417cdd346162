#include "media/frame_fanout.h"

#include <algorithm>
#include <condition_variable>
#include <system_error>
#include <utility>

namespace zeb::media {

// One delivery thread per asynchronous sink, not one per fan-out nor one for all channels:
// a callback cannot be interrupted, so a thread shared by two sinks is held by the slower
// one, and a sink whose OnFrame never returns would starve every sink behind it. A thread
// of its own per sink keeps a stuck viewer from delaying the ring or a snapshot of the same
// channel. The cost is a few sleeping threads per channel (three sinks on 32 channels:
// about a hundred threads that wait on a condition variable when idle).
class FrameFanout::AsyncSink : public std::enable_shared_from_this<AsyncSink> {
  public:
    AsyncSink(std::shared_ptr<IFrameSink> sink, const AsyncSinkOptions& options)
        : sink_(std::move(sink)), queue_(options.capacity, options.policy, options.initialBytes) {}

    // Starts the delivery thread, which holds a reference to this object until it ends.
    bool Start() {
        try {
            thread_ = std::thread([self = shared_from_this()] { self->Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    void Enqueue(const FrameView& frame, const StreamInfo& stream, std::uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            queue_.Push(frame, stream, generation);
        }
        work_.notify_one();
    }

    // The sink is in this open stream from now on (AsyncSinkOptions::atRegistration).
    void Join(const StreamInfo& stream, std::uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            queue_.Continue(generation);
            joinStream_ = stream;
            joinGeneration_ = generation;
        }
        work_.notify_one();
    }

    void EndGeneration(std::uint64_t generation) {
        {
            std::lock_guard lock(mutex_);
            ended_ = generation;
        }
        work_.notify_one();
    }

    // Precondition: called once, after the sink left the fan-out's lists.
    void Stop(RemoveWait wait) {
        std::unique_lock lock(mutex_);
        stop_ = true;
        work_.notify_one();
        bool detach = false;
        if (wait == RemoveWait::kNoWait || thread_.get_id() == std::this_thread::get_id()) {
            // Only until the thread is inside a callback or gone: never for a callback.
            state_.wait(lock, [this] { return exited_ || busy_; });
            detach = !exited_;
        }
        lock.unlock();
        if (detach) {
            thread_.detach();
        } else {
            thread_.join();
        }
    }

    SinkStats Stats() const {
        std::lock_guard lock(mutex_);
        return SinkStats{delivered_, queue_.Dropped(), queue_.Skipped(), queue_.Size()};
    }

  private:
    void Run() {
        QueuedFrame current;
        StreamInfo open;
        std::uint64_t openGeneration = 0;  // 0: the sink is in no stream
        std::unique_lock lock(mutex_);
        for (;;) {
            work_.wait(lock, [&] {
                return stop_ || joinGeneration_ != 0 || queue_.Size() > 0 ||
                       (openGeneration != 0 && ended_ >= openGeneration);
            });
            if (stop_) break;
            if (joinGeneration_ != 0) {
                open = joinStream_;
                openGeneration = joinGeneration_;
                joinGeneration_ = 0;
                busy_ = true;
                lock.unlock();
                sink_->OnStreamStart(open);
                lock.lock();
                busy_ = false;
                continue;
            }
            const bool haveFrame = queue_.Pop(current);
            busy_ = true;
            lock.unlock();
            if (openGeneration != 0 && (!haveFrame || current.generation != openGeneration)) {
                sink_->OnStreamEnd(open);
                openGeneration = 0;
            }
            if (haveFrame) {
                if (openGeneration == 0) {
                    open = current.stream;
                    openGeneration = current.generation;
                    sink_->OnStreamStart(open);
                }
                sink_->OnFrame(current.frame);
            }
            lock.lock();
            busy_ = false;
            if (haveFrame) ++delivered_;
        }
        if (openGeneration != 0) {
            busy_ = true;
            state_.notify_all();
            lock.unlock();
            sink_->OnStreamEnd(open);
            lock.lock();
        }
        exited_ = true;
        state_.notify_all();
    }

    const std::shared_ptr<IFrameSink> sink_;
    std::thread thread_;
    mutable std::mutex mutex_;       // everything below
    std::condition_variable work_;   // to the delivery thread: a frame, a stream end, stop
    std::condition_variable state_;  // from it: busy or exited
    FrameQueue queue_;
    std::uint64_t ended_ = 0;  // the last stream that ended
    StreamInfo joinStream_;
    std::uint64_t joinGeneration_ = 0;  // a stream joined at registration, not yet announced
    std::uint64_t delivered_ = 0;
    bool stop_ = false;
    bool busy_ = false;  // inside a callback of the sink
    bool exited_ = false;
};

class FrameFanout::InlineCall {
  public:
    explicit InlineCall(std::atomic<std::thread::id>& caller) : caller_(caller) {
        caller_.store(std::this_thread::get_id(), std::memory_order_relaxed);
    }
    ~InlineCall() { caller_.store(std::thread::id{}, std::memory_order_relaxed); }
    InlineCall(const InlineCall&) = delete;
    InlineCall& operator=(const InlineCall&) = delete;

  private:
    std::atomic<std::thread::id>& caller_;
};

FrameFanout::FrameFanout(int channel) : channel_(channel) {}

FrameFanout::~FrameFanout() {
    std::vector<AsyncEntry> async;
    {
        std::lock_guard lock(mutex_);
        EndLocked();
        inline_.clear();
        async.swap(async_);
    }
    for (AsyncEntry& entry : async) entry.sink->Stop(RemoveWait::kNoWait);
}

bool FrameFanout::InsideInlineCallback() const {
    // Only this thread stores its own id here, so a relaxed load is exact for it.
    return inlineCaller_.load(std::memory_order_relaxed) == std::this_thread::get_id();
}

SinkId FrameFanout::AddInline(std::shared_ptr<IFrameSink> sink) {
    if (!sink || InsideInlineCallback()) return 0;
    std::lock_guard lock(mutex_);
    const SinkId id = nextId_++;
    inline_.push_back(InlineEntry{id, sink, 0});
    if (streamOpen_) {
        InlineCall call(inlineCaller_);
        sink->OnStreamStart(stream_);
    }
    return id;
}

SinkId FrameFanout::AddAsync(std::shared_ptr<IFrameSink> sink, AsyncSinkOptions options) {
    if (!sink || options.capacity == 0 || InsideInlineCallback()) return 0;
    auto async = std::make_shared<AsyncSink>(std::move(sink), options);
    if (!async->Start()) return 0;
    std::lock_guard lock(mutex_);
    const SinkId id = nextId_++;
    if (options.atRegistration) {
        InlineCall call(inlineCaller_);
        options.atRegistration(streamOpen_ ? &stream_ : nullptr);
        if (streamOpen_) async->Join(stream_, generation_);
    }
    async_.push_back(AsyncEntry{id, std::move(async)});
    return id;
}

bool FrameFanout::Remove(SinkId id, RemoveWait wait) {
    if (InsideInlineCallback()) return false;
    std::shared_ptr<AsyncSink> async;
    {
        std::lock_guard lock(mutex_);
        const auto in = std::find_if(inline_.begin(), inline_.end(),
                                     [id](const InlineEntry& e) { return e.id == id; });
        if (in != inline_.end()) {
            if (streamOpen_) {
                InlineCall call(inlineCaller_);
                in->sink->OnStreamEnd(stream_);
            }
            inline_.erase(in);
            return true;
        }
        const auto as = std::find_if(async_.begin(), async_.end(),
                                     [id](const AsyncEntry& e) { return e.id == id; });
        if (as == async_.end()) return false;
        async = std::move(as->sink);
        async_.erase(as);
        // Out of the list, the sink gets no more frames: its losses are final.
        const SinkStats last = async->Stats();
        removedLosses_.dropped += last.dropped;
        removedLosses_.skipped += last.skipped;
    }
    async->Stop(wait);
    return true;
}

bool FrameFanout::GetStats(SinkId id, SinkStats& stats) const {
    if (InsideInlineCallback()) return false;
    std::lock_guard lock(mutex_);
    for (const InlineEntry& e : inline_) {
        if (e.id != id) continue;
        stats = SinkStats{};
        stats.delivered = e.delivered;
        return true;
    }
    for (const AsyncEntry& e : async_) {
        if (e.id != id) continue;
        stats = e.sink->Stats();
        return true;
    }
    return false;
}

bool FrameFanout::GetStats(FanoutLosses& losses) const {
    if (InsideInlineCallback()) return false;
    std::lock_guard lock(mutex_);
    losses = removedLosses_;
    for (const AsyncEntry& e : async_) {
        const SinkStats st = e.sink->Stats();
        losses.dropped += st.dropped;
        losses.skipped += st.skipped;
    }
    return true;
}

void FrameFanout::BeginStream(const StreamInfo& stream) {
    if (InsideInlineCallback()) return;
    std::lock_guard lock(mutex_);
    BeginLocked(stream);
}

void FrameFanout::EndStream() {
    if (InsideInlineCallback()) return;
    std::lock_guard lock(mutex_);
    EndLocked();
}

void FrameFanout::Push(const FrameView& in) {
    if (InsideInlineCallback()) return;
    std::lock_guard lock(mutex_);
    FrameView frame = in;
    frame.channel = channel_;
    frame.sequence = nextSequence_++;
    if (!streamOpen_) BeginLocked(StreamInfo{channel_, frame.codec, frame.width, frame.height, 0});
    {
        InlineCall call(inlineCaller_);
        for (InlineEntry& e : inline_) {
            e.sink->OnFrame(frame);
            ++e.delivered;
        }
    }
    for (AsyncEntry& e : async_) e.sink->Enqueue(frame, stream_, generation_);
}

void FrameFanout::BeginLocked(const StreamInfo& stream) {
    EndLocked();
    stream_ = stream;
    stream_.channel = channel_;
    ++generation_;
    streamOpen_ = true;
    InlineCall call(inlineCaller_);
    for (InlineEntry& e : inline_) e.sink->OnStreamStart(stream_);
}

void FrameFanout::EndLocked() {
    if (!streamOpen_) return;
    streamOpen_ = false;
    {
        InlineCall call(inlineCaller_);
        for (InlineEntry& e : inline_) e.sink->OnStreamEnd(stream_);
    }
    for (AsyncEntry& e : async_) e.sink->EndGeneration(generation_);
}

}  // namespace zeb::media
