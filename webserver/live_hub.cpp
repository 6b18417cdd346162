#include "webserver/live_hub.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <deque>

#include "webserver/fmp4_writer.h"
#include "webserver/live_records.h"

namespace zeb::web {
namespace {

constexpr const char* kRecorderSilent = "The recorder does not answer.";
constexpr const char* kNoStream = "The camera sends no stream.";
constexpr const char* kStreamEnded = "The camera's stream ended.";
constexpr const char* kCannotShow = "The stream cannot be shown: no key frame with parameter sets.";

struct Item {
    std::shared_ptr<const std::string> record;
    int channel = 0;  // 0-based
    LiveRecord kind = LiveRecord::kState;
    bool key = false;
    media::Codec codec = media::Codec::kUnknown;
};

unsigned PlaysBit(media::Codec codec) {
    switch (codec) {
        case media::Codec::kH264:
            return kPlaysH264;
        case media::Codec::kH265:
            return kPlaysH265;
        case media::Codec::kMpeg4:
            return kPlaysMpeg4;
        default:
            return 0;
    }
}

Item MakeItem(int channel, LiveRecord kind, std::string_view payload, bool key = false,
              media::Codec codec = media::Codec::kUnknown) {
    auto record = std::make_shared<std::string>();
    record->reserve(kLiveRecordHeader + payload.size());
    AppendLiveRecord(*record, channel + 1, kind, payload);
    return Item{std::move(record), channel, kind, key, codec};
}

std::string_view View(const std::vector<std::uint8_t>& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

// A page's records not yet sent. Fragments over the byte bound are dropped, and so are the
// channel's next ones up to its next key frame.
class ViewerQueue {
  public:
    ViewerQueue(std::size_t limit, unsigned plays) : limit_(limit), plays_(plays) {}

    void Push(const Item& item) {
        std::lock_guard lock(mutex_);
        if (closed_) return;
        const std::size_t size = item.record->size();
        if (item.kind == LiveRecord::kFragment) {
            if ((plays_ & PlaysBit(item.codec)) == 0) return;
            bool& skip = skipping_[static_cast<std::size_t>(item.channel)];
            if (skip && !item.key) return;
            skip = bytes_ + size > limit_;
            if (skip) return;
        } else if (item.kind == LiveRecord::kJpeg && bytes_ + size > limit_) {
            return;  // the next picture replaces it
        }
        bytes_ += size;
        items_.push_back(item.record);
        cv_.notify_one();
    }

    bool Take(std::string& out, int waitMs, std::int64_t nowMs, std::int64_t keepAliveMs) {
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                     [&] { return closed_ || !items_.empty(); });
        if (closed_) return false;
        if (lastSentMs_ < 0) lastSentMs_ = nowMs;
        for (const auto& record : items_) out += *record;
        items_.clear();
        bytes_ = 0;
        if (out.empty() && nowMs - lastSentMs_ >= keepAliveMs)
            AppendLiveRecord(out, 0, LiveRecord::kKeepAlive, std::string_view{});
        if (!out.empty()) lastSentMs_ = nowMs;
        return true;
    }

    void Close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<std::shared_ptr<const std::string>> items_;
    std::size_t bytes_ = 0;
    std::size_t limit_;
    unsigned plays_;
    std::array<bool, 32> skipping_{};
    std::int64_t lastSentMs_ = -1;
    bool closed_ = false;
};

// One channel's subscription sink: muxes each frame once and hands the record to the pages.
class ChannelFeed final : public media::IFrameSink {
  public:
    ChannelFeed(int channel, std::size_t keptBytes, std::int64_t nowMs)
        : channel_(channel), keptLimit_(keptBytes), stateSinceMs_(nowMs) {
        state_ = MakeState("connecting", "");
    }

    void OnStreamStart(const media::StreamInfo& stream) override {
        std::lock_guard lock(mutex_);
        stream_ = stream;
        open_ = true;
        Restart();
        SetState("connecting", "");
    }

    void OnFrame(const media::FrameView& frame) override {
        std::lock_guard lock(mutex_);
        if (!open_) return;
        if (frame.codec == media::Codec::kMjpeg) {
            Item item =
                MakeItem(channel_, LiveRecord::kJpeg,
                         std::string_view(reinterpret_cast<const char*>(frame.data), frame.size));
            ClearFrames();
            Keep(item, frame);
            SetState("live", "");
            Broadcast(item);
            return;
        }
        if (frame.key && !writer_.SameParameters(frame)) {
            if (!writer_.Start(stream_, frame)) {
                Restart();
                SetState("lost", kCannotShow);
                return;
            }
            ClearFrames();
            init_ = MakeItem(channel_, LiveRecord::kInit,
                             LiveInitPayload(writer_.MimeType(), writer_.Init()));
            Broadcast(init_);
        }
        if (!writer_.Started()) return;  // waits for a key frame
        if (!writer_.Write(frame, fragment_)) {
            Restart();  // the next key frame starts again
            return;
        }
        Item item =
            MakeItem(channel_, LiveRecord::kFragment, View(fragment_), frame.key, frame.codec);
        if (frame.key) ClearFrames();
        Keep(item, frame);
        SetState("live", "");
        Broadcast(item);
    }

    void OnStreamEnd(const media::StreamInfo&) override {
        std::lock_guard lock(mutex_);
        open_ = false;
        Restart();
        SetState("lost", kStreamEnded);
    }

    // The page gets the channel's state, then its init segment and the frames from the
    // latest key frame on, then the live ones: no gap, no repeat.
    void Attach(const std::shared_ptr<ViewerQueue>& queue) {
        std::lock_guard lock(mutex_);
        queue->Push(state_);
        if (init_.record) queue->Push(init_);
        if (keptWhole_)
            for (const Item& item : kept_) queue->Push(item);
        viewers_.push_back(queue);
    }

    void Detach(const ViewerQueue* queue) {
        std::lock_guard lock(mutex_);
        std::erase_if(viewers_, [&](const auto& q) { return q.get() == queue; });
    }

    // The sweep's view of the subscription.
    void Tick(bool connected, std::int64_t nowMs) {
        std::lock_guard lock(mutex_);
        now_ = nowMs;
        if (open_) return;
        if (!connected) {
            SetState("lost", kRecorderSilent);
        } else if (stateName_ == "lost" && stateReason_ == kRecorderSilent) {
            SetState("connecting", "");
        } else if (stateName_ == "connecting" && nowMs - stateSinceMs_ >= noStreamMs_) {
            SetState("lost", kNoStream);
        }
    }
    void SetNoStreamMs(std::int64_t ms) { noStreamMs_ = ms; }

    // Waits up to waitMs for kept frames whose newest came at minReceivedUs or later; else
    // takes what there is.
    bool Latest(int waitMs, std::int64_t minReceivedUs, LatestFrames& out) const {
        std::unique_lock lock(mutex_);
        auto whole = [&] { return keptWhole_ && !frames_.empty(); };
        keptCv_.wait_for(lock, std::chrono::milliseconds(waitMs),
                         [&] { return whole() && newestReceivedUs_ >= minReceivedUs; });
        if (!whole()) return false;
        out.codec = stream_.codec;
        out.width = stream_.width;
        out.height = stream_.height;
        out.frames = frames_;
        out.newestReceivedUs = newestReceivedUs_;
        return true;
    }

  private:
    Item MakeState(std::string_view state, std::string_view reason) const {
        return MakeItem(channel_, LiveRecord::kState,
                        LiveStatePayload(state, reason, LiveCodecName(stream_.codec)));
    }
    void SetState(const std::string& state, const std::string& reason) {
        if (state == stateName_ && reason == stateReason_) return;
        stateName_ = state;
        stateReason_ = reason;
        stateSinceMs_ = now_;
        state_ = MakeState(state, reason);
        Broadcast(state_);
    }
    void Broadcast(const Item& item) {
        for (const auto& q : viewers_) q->Push(item);
    }
    void ClearFrames() {
        kept_.clear();
        frames_.clear();
        keptBytes_ = 0;
        keptWhole_ = true;
    }
    void Restart() {
        writer_.Reset();
        init_ = {};
        ClearFrames();
    }
    // A frame from the latest key frame on, as long as they fit.
    void Keep(const Item& item, const media::FrameView& frame) {
        newestReceivedUs_ = frame.receivedUs;
        const std::size_t size = item.record->size() + frame.size;
        if (!keptWhole_ || keptBytes_ + size > keptLimit_) {
            keptWhole_ = false;
            kept_.clear();
            frames_.clear();
            return;
        }
        keptBytes_ += size;
        kept_.push_back(item);
        frames_.emplace_back(frame.data, frame.data + frame.size);
        keptCv_.notify_all();
    }

    const int channel_;
    const std::size_t keptLimit_;
    std::int64_t noStreamMs_ = 3000;
    mutable std::mutex mutex_;
    mutable std::condition_variable keptCv_;
    std::vector<std::shared_ptr<ViewerQueue>> viewers_;
    media::StreamInfo stream_;
    bool open_ = false;
    Fmp4Writer writer_;
    std::vector<std::uint8_t> fragment_;
    Item init_;
    std::vector<Item> kept_;                         // records from the latest key frame on
    std::vector<std::vector<std::uint8_t>> frames_;  // the same frames as they came
    std::size_t keptBytes_ = 0;
    bool keptWhole_ = true;  // false: over the bound since the latest key frame
    std::int64_t newestReceivedUs_ = 0;
    std::string stateName_ = "connecting", stateReason_;
    std::int64_t stateSinceMs_ = 0;
    std::int64_t now_ = 0;
    Item state_;
};

LiveViewer::LiveViewer(LiveHub& hub, std::shared_ptr<ViewerQueue> queue)
    : hub_(hub), queue_(std::move(queue)) {}

LiveViewer::~LiveViewer() {
    for (auto& [channel, feed] : channels_) {
        feed->Detach(queue_.get());
        hub_.Release(channel);
    }
    hub_.ViewerGone();
}

bool LiveViewer::Take(std::string& out, int waitMs) {
    return queue_->Take(out, waitMs, hub_.clock_.MonotonicMs(), hub_.limits_.keepAliveMs);
}

LiveHub::LiveHub(media::ILiveFeed& feed, platform::IClock& clock, LiveHubLimits limits)
    : feed_(feed), clock_(clock), limits_(limits) {}

LiveHub::~LiveHub() {
    Close();
    std::map<int, Channel> channels;
    {
        std::lock_guard lock(mutex_);
        channels.swap(channels_);
    }
    for (auto& [n, c] : channels) c.subscription.reset();  // no sink call after this
}

void LiveHub::StartSweeping() {
    std::lock_guard lock(mutex_);
    if (sweeper_.joinable() || closed_) return;
    sweeper_ = std::thread([this] {
        std::unique_lock held(mutex_);
        while (!closed_) {
            // Without a subscription there is nothing to update: sleep until one is made.
            if (channels_.empty()) {
                wake_.wait(held, [this] { return closed_ || !channels_.empty(); });
                continue;
            }
            wake_.wait_for(held, std::chrono::seconds(1));
            if (closed_) break;
            held.unlock();
            Sweep();
            held.lock();
        }
    });
}

void LiveHub::Close() {
    std::vector<std::weak_ptr<ViewerQueue>> queues;
    std::thread sweeper;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        queues.swap(queues_);
        sweeper.swap(sweeper_);
        wake_.notify_all();
    }
    for (auto& q : queues)
        if (auto queue = q.lock()) queue->Close();
    if (sweeper.joinable()) sweeper.join();
}

std::unique_ptr<LiveViewer> LiveHub::OpenViewer(const std::vector<int>& channels, unsigned plays) {
    for (int c : channels)
        if (c < 0 || c >= 2 * kLiveSubFeed) return nullptr;
    auto queue = std::make_shared<ViewerQueue>(limits_.viewerQueueBytes, plays);
    {
        std::lock_guard lock(mutex_);
        if (closed_ || viewers_ >= limits_.maxViewers) return nullptr;
        ++viewers_;
        std::erase_if(queues_, [](const auto& q) { return q.expired(); });
        queues_.push_back(queue);
    }
    std::unique_ptr<LiveViewer> viewer(new LiveViewer(*this, queue));
    for (int c : channels) {
        auto& watched = viewer->channels_;
        if (std::any_of(watched.begin(), watched.end(),
                        [&](const auto& w) { return w.first == c; }))
            continue;
        watched.emplace_back(c, Use(c));
        watched.back().second->Attach(queue);
    }
    return viewer;
}

std::shared_ptr<ChannelFeed> LiveHub::Use(int channel) {
    std::lock_guard lock(mutex_);
    const bool first = channels_.empty();
    Channel& c = channels_[channel];
    if (first) wake_.notify_all();
    if (!c.feed) {
        const int number = channel % kLiveSubFeed;
        c.feed = std::make_shared<ChannelFeed>(number, limits_.keptBytes, clock_.MonotonicMs());
        c.feed->SetNoStreamMs(limits_.noStreamMs);
        c.subscription = channel >= kLiveSubFeed ? feed_.SubscribeSub(number, c.feed)
                                                 : feed_.Subscribe(number, c.feed);
    }
    ++c.users;
    return c.feed;
}

void LiveHub::Release(int channel) {
    std::lock_guard lock(mutex_);
    auto it = channels_.find(channel);
    if (it == channels_.end()) return;
    if (--it->second.users <= 0) it->second.idleSinceMs = clock_.MonotonicMs();
}

void LiveHub::ViewerGone() {
    std::lock_guard lock(mutex_);
    --viewers_;
}

bool LiveHub::Latest(int channel, int waitMs, std::int64_t maxAgeMs, LatestFrames& out) {
    if (channel < 0 || channel >= 32) return false;
    std::shared_ptr<ChannelFeed> feed = Use(channel);
    const bool found = feed->Latest(waitMs, (clock_.UnixMs() - maxAgeMs) * 1000, out);
    Release(channel);
    return found;
}

bool LiveHub::ListChannels(std::vector<media::LiveChannel>& channels) {
    return feed_.ListChannels(channels);
}

void LiveHub::Sweep() {
    std::vector<Channel> dropped;
    {
        std::lock_guard lock(mutex_);
        const std::int64_t now = clock_.MonotonicMs();
        for (auto it = channels_.begin(); it != channels_.end();) {
            Channel& c = it->second;
            if (c.users <= 0 && now - c.idleSinceMs >= limits_.lingerMs) {
                dropped.push_back(std::move(c));
                it = channels_.erase(it);
                continue;
            }
            c.feed->Tick(c.subscription && c.subscription->Connected(), now);
            ++it;
        }
    }
    // Outside the lock: a subscription's end waits for its sink's running call.
    for (Channel& c : dropped) c.subscription.reset();
}

int LiveHub::Subscriptions() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(channels_.size());
}

int LiveHub::Viewers() const {
    std::lock_guard lock(mutex_);
    return viewers_;
}

}  // namespace zeb::web
