// A live feed the test drives: it holds the channel list it is given and hands the
// frames the test plays to the sinks subscribed to that channel, on the test's thread.
// As the recorder's feed, it keeps each open stream's frames from the latest key frame
// on: a new subscriber of a streaming channel gets the stream's start and those frames
// at once (within Subscribe, on the subscribing thread), then the live ones.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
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
        const Kept& kept = kept_[static_cast<std::size_t>(channel)];
        if (kept.open) {
            entry->open = true;
            entry->stream = kept.stream;
            entry->sink->OnStreamStart(kept.stream);
            for (const KeptFrame& f : kept.frames) {
                FrameView view = f.view;
                view.data = f.bytes.data();
                entry->sink->OnFrame(view);
            }
        }
        return std::make_unique<Subscription>(entry);
    }

    // The fake's sub feed carries the channel's own frames; SubSubscribes says it was asked.
    std::unique_ptr<ILiveSubscription> SubscribeSub(int channel,
                                                    std::shared_ptr<IFrameSink> sink) override {
        {
            std::lock_guard lock(mutex_);
            subSubscribes_.push_back(channel);
        }
        return Subscribe(channel, std::move(sink));
    }
    std::vector<int> SubSubscribes() const {
        std::lock_guard lock(mutex_);
        return subSubscribes_;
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
        {
            std::lock_guard lock(mutex_);
            Kept& kept = kept_[static_cast<std::size_t>(stream.channel)];
            kept.open = true;
            kept.stream = stream;
            kept.frames.clear();
        }
        ForEach(stream.channel, [&](Entry& e) {
            e.stream = stream;
            e.open = true;
            e.sink->OnStreamStart(stream);
        });
    }
    void PushFrame(FrameView frame) {
        Keep(frame);
        ForEach(frame.channel, [&](Entry& e) {
            if (e.open) e.sink->OnFrame(frame);
        });
    }
    void EndStream(int channel) {
        {
            std::lock_guard lock(mutex_);
            Kept& kept = kept_[static_cast<std::size_t>(channel)];
            kept.open = false;
            kept.frames.clear();
        }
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

    // The frames a new subscriber of the channel gets first.
    std::size_t KeptFrames(int channel) const {
        std::lock_guard lock(mutex_);
        return kept_[static_cast<std::size_t>(channel)].frames.size();
    }

    // A picture group longer than this is not kept (until the next key frame), as the
    // recorder's ring lets go of one over its bound.
    static constexpr std::size_t kMaxKeptFrames = 512;

  private:
    struct KeptFrame {
        FrameView view;
        std::vector<std::uint8_t> bytes;
    };
    // A channel's open stream and its frames from the latest key frame on.
    struct Kept {
        bool open = false;
        StreamInfo stream;
        std::vector<KeptFrame> frames;
    };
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
    void Keep(const FrameView& frame) {
        if (frame.channel < 0 || frame.channel >= 32) return;
        std::lock_guard lock(mutex_);
        Kept& kept = kept_[static_cast<std::size_t>(frame.channel)];
        if (!kept.open) return;
        if (frame.key) {
            kept.frames.clear();
        } else if (kept.frames.empty()) {
            return;  // no key frame to start from
        }
        if (kept.frames.size() >= kMaxKeptFrames) {
            kept.frames.clear();  // kept again from the next key frame
            return;
        }
        KeptFrame f{frame, std::vector<std::uint8_t>(frame.data, frame.data + frame.size)};
        f.view.data = nullptr;
        kept.frames.push_back(std::move(f));
    }
    void Drop(const std::shared_ptr<Entry>& entry) {
        std::lock_guard lock(mutex_);
        if (entry->open) entry->sink->OnStreamEnd(entry->stream);
        entries_.erase(std::remove(entries_.begin(), entries_.end(), entry), entries_.end());
    }

    mutable std::mutex mutex_;
    std::vector<std::shared_ptr<Entry>> entries_;
    std::array<LiveChannel, 32> channels_{};
    std::array<Kept, 32> kept_{};
    bool answering_ = true;
    int subscribeCount_ = 0;
    std::vector<int> subSubscribes_;  // channels of SubscribeSub calls
};

}  // namespace zeb::media::test
