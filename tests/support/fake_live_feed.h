// A live feed the test drives: it holds the channel list it is given and hands the
// frames the test plays to the sinks subscribed to that channel, on the test's thread.
#pragma once

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <vector>

#include "media/live_feed.h"

namespace zeb::media::test {

class FakeLiveFeed final : public ILiveFeed {
  public:
    FakeLiveFeed() {
        for (int i = 0; i < 32; ++i) channels_[static_cast<std::size_t>(i)].channel = i;
    }

    std::unique_ptr<ILiveSubscription> Subscribe(int channel,
                                                 std::shared_ptr<IFrameSink> sink) override {
        if (channel < 0 || channel >= 32 || !sink) return nullptr;
        std::lock_guard lock(mutex_);
        auto entry = std::make_shared<Entry>();
        entry->feed = this;
        entry->channel = channel;
        entry->sink = std::move(sink);
        entries_.push_back(entry);
        ++subscribeCount_;
        return std::make_unique<Subscription>(entry);
    }

    bool ListChannels(std::vector<LiveChannel>& channels) override {
        std::lock_guard lock(mutex_);
        if (!answering_) return false;
        channels.assign(channels_.begin(), channels_.end());
        return true;
    }

    // What ListChannels answers for one channel.
    void SetChannel(const LiveChannel& channel) {
        std::lock_guard lock(mutex_);
        channels_[static_cast<std::size_t>(channel.channel)] = channel;
    }
    void SetAnswering(bool answering) {
        std::lock_guard lock(mutex_);
        answering_ = answering;
    }

    // Every sink of the channel, now, on this thread.
    void StartStream(const StreamInfo& stream) {
        ForEach(stream.channel, [&](Entry& e) {
            e.stream = stream;
            e.open = true;
            e.sink->OnStreamStart(stream);
        });
    }
    void PushFrame(FrameView frame) {
        ForEach(frame.channel, [&](Entry& e) {
            if (e.open) e.sink->OnFrame(frame);
        });
    }
    void EndStream(int channel) {
        ForEach(channel, [&](Entry& e) {
            if (!e.open) return;
            e.open = false;
            e.sink->OnStreamEnd(e.stream);
        });
    }

    // Subscriptions alive now, and made in all.
    int Subscribers(int channel) const {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(entries_.begin(), entries_.end(), [&](const auto& e) {
            return e->channel == channel;
        }));
    }
    int SubscribeCount() const {
        std::lock_guard lock(mutex_);
        return subscribeCount_;
    }

  private:
    struct Entry {
        FakeLiveFeed* feed = nullptr;
        int channel = 0;
        std::shared_ptr<IFrameSink> sink;
        bool open = false;
        StreamInfo stream;
    };
    class Subscription final : public ILiveSubscription {
      public:
        explicit Subscription(std::shared_ptr<Entry> entry) : entry_(std::move(entry)) {}
        ~Subscription() override { entry_->feed->Drop(entry_); }
        bool Connected() const override { return true; }

      private:
        std::shared_ptr<Entry> entry_;
    };

    template <class F>
    void ForEach(int channel, F&& f) {
        std::lock_guard lock(mutex_);
        for (auto& e : entries_)
            if (e->channel == channel) f(*e);
    }
    void Drop(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex_);
        if (entry->open) entry->sink->OnStreamEnd(entry->stream);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::array<LiveChannel, 32> channels_{};
    bool answering_ = true;
    int subscribeCount_ = 0;
};

}  // namespace zeb::media::test
