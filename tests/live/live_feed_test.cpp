// The live feed end to end in one process: the recorder's server on a socket in a temporary
// folder, real channels with their fan-outs fed with real encoded frames, and the
// companions' client (ConnectLiveFeed) subscribing to them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "live/live_feed_server.h"
#include "media/live_feed.h"
#include "media/live_wire.h"
#include "platform/local_socket.h"
#include "platform/window_endpoint.h"
#include "support/sample_stream.h"
#include "support/temp_dir.h"

namespace zeb::live {
namespace {

using media::Codec;
using media::FrameView;
using media::StreamInfo;
namespace wire = media::wire;

// What a subscriber's sink got: every call in order, with the frames' bytes.
class CollectingSink final : public media::IFrameSink {
  public:
    struct Event {
        char kind = 'F';  // 'S' start, 'F' frame, 'E' end
        StreamInfo stream;
        std::uint64_t sequence = 0;
        bool key = false;
        std::vector<std::uint8_t> bytes;
    };

    void OnStreamStart(const StreamInfo& stream) override { Add(Event{'S', stream, 0, false, {}}); }
    void OnFrame(const FrameView& frame) override {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !held_; });
        events_.push_back(Event{'F',
                                {},
                                frame.sequence,
                                frame.key,
                                std::vector<std::uint8_t>(frame.data, frame.data + frame.size)});
        changed_.notify_all();
    }
    void OnStreamEnd(const StreamInfo& stream) override { Add(Event{'E', stream, 0, false, {}}); }

    // OnFrame blocks (the client stops reading) until Release.
    void Hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void WaitFor(const std::function<bool(const std::vector<Event>&)>& done) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return done(events_); });
    }
    std::vector<Event> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

  private:
    void Add(Event e) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(e));
        changed_.notify_all();
    }
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Event> events_;
    bool held_ = false;
};

using Events = std::vector<CollectingSink::Event>;

std::size_t CountKind(const Events& events, char kind) {
    std::size_t n = 0;
    for (const auto& e : events) n += e.kind == kind ? 1 : 0;
    return n;
}
std::vector<std::uint64_t> Sequences(const Events& events) {
    std::vector<std::uint64_t> out;
    for (const auto& e : events)
        if (e.kind == 'F') out.push_back(e.sequence);
    return out;
}
std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}
auto FramesAtLeast(std::size_t n) {
    return [n](const Events& e) { return CountKind(e, 'F') >= n; };
}
auto EndsAtLeast(std::size_t n) {
    return [n](const Events& e) { return CountKind(e, 'E') >= n; };
}

// The store's side: an inline sink registered before the feed's, counting every frame.
class CountingSink final : public media::IFrameSink {
  public:
    void OnFrame(const FrameView&) override { ++frames; }
    std::uint64_t frames = 0;  // the pushing thread's only
};

void WaitUntil(const std::function<bool()>& done) {
    while (!done()) usleep(2000);
}

constexpr int kChannel = 4;

struct LiveFeedTest : ::testing::Test {
    void SetUp() override {
        sample.codec = Codec::kH264;
        sample.frames = 40;
        sample.gop = 10;
        std::string error;
        ASSERT_TRUE(media::test::MakeSampleStream(sample, frames, error)) << error;
        channels.At(kChannel).Frames().AddInline(store);
        path = platform::EndpointPath(folder.path(), media::kLiveFeedEndpoint);
        ASSERT_TRUE(server->Open(path));
        feed = media::ConnectLiveFeed(path);
    }
    void TearDown() override {
        feed.reset();
        server.reset();
    }

    media::FrameFanout& Fanout() { return channels.At(kChannel).Frames(); }
    StreamInfo Stream() const {
        return StreamInfo{kChannel, sample.codec, sample.width, sample.height, sample.frameRate};
    }
    // Pushes frames n of the sample over and over; the fan-out numbers them 0, 1, 2, ...
    // They arrive 40 ms apart from nowUs on.
    void Push(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i, ++pushed, nowUs += 40000) {
            FrameView v =
                media::test::SampleView(frames[pushed % frames.size()], sample, kChannel, 0);
            v.receivedUs = nowUs;
            Fanout().Push(v);
        }
    }
    // A viewer came and went: the feed's ring keeps frames for the next one.
    void Watched() {
        auto s = Subscribe(std::make_shared<CollectingSink>());
        WaitUntil([&] { return s->Connected(); });
        s.reset();
        WaitUntil([&] { return server->Connections() == 0; });
    }
    // The frame's bytes and key flag are those of the sample frame its sequence names.
    void ExpectIntact(const Events& events) const {
        for (const auto& e : events) {
            if (e.kind != 'F') continue;
            const media::test::SampleFrame& f = frames[e.sequence % frames.size()];
            EXPECT_EQ(e.bytes, f.bytes) << e.sequence;
            EXPECT_EQ(e.key, f.key) << e.sequence;
        }
    }
    std::unique_ptr<media::ILiveSubscription> Subscribe(std::shared_ptr<CollectingSink> sink) {
        auto s = feed->Subscribe(kChannel, std::move(sink));
        EXPECT_NE(s, nullptr);
        return s;
    }

    test::TempDir folder;
    core::ChannelTable channels;
    std::shared_ptr<CountingSink> store = std::make_shared<CountingSink>();
    LiveFeedOptions options;
    std::unique_ptr<LiveFeedServer> server = std::make_unique<LiveFeedServer>(channels, options);
    std::string path;
    std::unique_ptr<media::ILiveFeed> feed;
    media::test::SampleStreamOptions sample;
    std::vector<media::test::SampleFrame> frames;
    std::uint64_t pushed = 0;
    std::int64_t nowUs = 1'000'000'000'000'000;
};

TEST_F(LiveFeedTest, ASubscriptionStartsAtTheRingsKeyFrameAtOnceThenGoesOnLiveWithoutGap) {
    Watched();
    Fanout().BeginStream(Stream());
    Push(15);  // key frames at 0 and 10: the ring holds 10..14
    auto sink = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(sink);
    // Nothing more is pushed: the ring's frames alone come.
    sink->WaitFor(FramesAtLeast(5));
    EXPECT_TRUE(subscription->Connected());
    Events events = sink->Events();
    ASSERT_EQ(events.front().kind, 'S');
    EXPECT_EQ(events.front().stream.channel, kChannel);
    EXPECT_EQ(events.front().stream.codec, Codec::kH264);
    EXPECT_EQ(events.front().stream.width, sample.width);
    EXPECT_EQ(events.front().stream.height, sample.height);
    EXPECT_EQ(Sequences(events), Range(10, 14));
    EXPECT_TRUE(events[1].key);

    Push(25);
    sink->WaitFor(FramesAtLeast(30));
    Fanout().EndStream();
    sink->WaitFor(EndsAtLeast(1));
    events = sink->Events();
    EXPECT_EQ(Sequences(events), Range(10, 39));
    EXPECT_EQ(CountKind(events, 'S'), 1u);
    EXPECT_EQ(events.back().kind, 'E');
    ExpectIntact(events);
    EXPECT_EQ(store->frames, pushed);
}

TEST_F(LiveFeedTest, TheSubFeedCarriesTheChannelsSubFanOutOnly) {
    auto watched = feed->SubscribeSub(kChannel, std::make_shared<CollectingSink>());
    WaitUntil([&] { return watched->Connected(); });
    watched.reset();
    WaitUntil([&] { return server->Connections() == 0; });
    media::FrameFanout& sub = channels.At(kChannel).SubFrames();
    StreamInfo small = Stream();
    small.width = 320;
    small.height = 180;
    sub.BeginStream(small);
    for (std::uint64_t i = 0; i < 12; ++i)
        sub.Push(media::test::SampleView(frames[i], sample, kChannel, 0));
    std::vector<media::LiveChannel> list;
    ASSERT_TRUE(feed->ListChannels(list));
    EXPECT_TRUE(list[kChannel].subStreaming);
    EXPECT_FALSE(list[kChannel].streaming);
    EXPECT_FALSE(list[kChannel + 1].subStreaming);

    auto subSink = std::make_shared<CollectingSink>();
    auto mainSink = std::make_shared<CollectingSink>();
    auto subSubscription = feed->SubscribeSub(kChannel, subSink);
    ASSERT_NE(subSubscription, nullptr);
    auto mainSubscription = Subscribe(mainSink);
    subSink->WaitFor(FramesAtLeast(2));  // the sub ring: key frame 10 on
    WaitUntil([&] { return mainSubscription->Connected(); });
    Events events = subSink->Events();
    ASSERT_EQ(events.front().kind, 'S');
    EXPECT_EQ(events.front().stream.width, 320);
    EXPECT_EQ(Sequences(events), Range(10, 11));

    // The main stream's frames reach the main feed and the store, not the sub feed.
    Fanout().BeginStream(Stream());
    Push(5);
    mainSink->WaitFor(FramesAtLeast(5));
    sub.EndStream();
    subSink->WaitFor(EndsAtLeast(1));
    EXPECT_EQ(Sequences(subSink->Events()), Range(10, 11));
    EXPECT_EQ(store->frames, 5u);
    ASSERT_TRUE(feed->ListChannels(list));
    EXPECT_FALSE(list[kChannel].subStreaming);
    EXPECT_TRUE(list[kChannel].streaming);
}

TEST_F(LiveFeedTest, StreamsThatBeginAfterSubscribingStartAndEndAtTheSink) {
    auto sink = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(sink);
    WaitUntil([&] { return subscription->Connected(); });
    Fanout().BeginStream(Stream());
    Push(12);
    sink->WaitFor(FramesAtLeast(12));
    Fanout().BeginStream(Stream());  // a reconnect of the camera: the first stream ends
    Push(8);                         // frames 12..19 of the sample: deltas until its key frame 20
    Push(3);
    Fanout().EndStream();
    sink->WaitFor(EndsAtLeast(2));
    const Events events = sink->Events();
    std::string shape;
    for (const auto& e : events)
        if (e.kind != 'F' || shape.empty() || shape.back() != 'F') shape += e.kind;
    EXPECT_EQ(shape, "SFESFE");
    std::vector<std::uint64_t> expected = Range(0, 11);
    for (std::uint64_t s : Range(20, 22)) expected.push_back(s);
    EXPECT_EQ(Sequences(events), expected);
    ExpectIntact(events);
}

TEST_F(LiveFeedTest, ASubscriptionEndsItsStreamAndConnectsAgainWhenTheServerRestarts) {
    Watched();
    Fanout().BeginStream(Stream());
    Push(3);
    auto sink = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(sink);
    sink->WaitFor(FramesAtLeast(3));
    server->Close();
    sink->WaitFor(EndsAtLeast(1));
    WaitUntil([&] { return !subscription->Connected(); });
    Push(10);  // nobody listens: the frames go to the store only

    ASSERT_TRUE(server->Open(path));
    WaitUntil([&] { return subscription->Connected(); });
    sink->WaitFor([](const Events& e) { return CountKind(e, 'S') >= 2; });
    Push(15);  // the reopened ring is empty: the sink's new stream starts at key frame 20
    sink->WaitFor(FramesAtLeast(3 + 8));
    const Events events = sink->Events();
    std::vector<std::uint64_t> expected = Range(0, 2);
    for (std::uint64_t s : Range(20, 27)) expected.push_back(s);
    EXPECT_EQ(Sequences(events), expected);
    ExpectIntact(events);
    EXPECT_EQ(store->frames, pushed);
}

TEST_F(LiveFeedTest, ASubscriberThatStopsReadingLosesFramesUpToAKeyFrameAndTheStoreNone) {
    auto slow = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(slow);
    WaitUntil([&] { return subscription->Connected(); });
    Fanout().BeginStream(Stream());
    Push(1);
    slow->WaitFor(FramesAtLeast(1));
    slow->Hold();
    // Far more than the socket buffers and the queue hold.
    std::size_t bytes = 0;
    while (bytes < (16u << 20)) {
        bytes += frames[pushed % frames.size()].bytes.size();
        Push(1);
    }
    slow->Release();
    Push(frames.size());
    Fanout().EndStream();
    slow->WaitFor(EndsAtLeast(1));

    EXPECT_EQ(store->frames, pushed);
    const Events events = slow->Events();
    const std::vector<std::uint64_t> seq = Sequences(events);
    ASSERT_FALSE(seq.empty());
    EXPECT_LT(seq.size(), pushed);  // it lost frames
    // After every loss it goes on at a key frame.
    std::size_t frameIndex = 0;
    for (const auto& e : events) {
        if (e.kind != 'F') continue;
        if (frameIndex == 0 || seq[frameIndex - 1] + 1 != e.sequence) {
            EXPECT_TRUE(e.key) << "frame " << e.sequence << " after a gap";
        }
        if (frameIndex > 0) {
            EXPECT_GT(e.sequence, seq[frameIndex - 1]);
        }
        ++frameIndex;
    }
    ExpectIntact(events);
}

TEST_F(LiveFeedTest, TheChannelListSaysWhatIsConfiguredNamedAndStreaming) {
    core::Channel& ch = channels.At(kChannel);
    ch.bCameraToken = 1;
    ch.SetCameraName("gate\x01 east");
    channels.At(9).bCameraToken = 1;
    Fanout().BeginStream(Stream());
    std::vector<media::LiveChannel> list;
    ASSERT_TRUE(feed->ListChannels(list));
    ASSERT_EQ(list.size(), 32u);
    for (int i = 0; i < 32; ++i) {
        const media::LiveChannel& c = list[static_cast<std::size_t>(i)];
        EXPECT_EQ(c.channel, i);
        EXPECT_EQ(c.configured, i == kChannel || i == 9) << i;
        EXPECT_EQ(c.streaming, i == kChannel) << i;
    }
    EXPECT_EQ(list[kChannel].name, "gate east");
    EXPECT_EQ(list[kChannel].stream.codec, Codec::kH264);
    EXPECT_EQ(list[kChannel].stream.width, sample.width);

    server->Close();
    EXPECT_FALSE(feed->ListChannels(list));
    EXPECT_FALSE(media::ConnectLiveFeed(folder / "none.sock")->ListChannels(list));
}

TEST_F(LiveFeedTest, SubscribeRefusesABadChannelOrSink) {
    auto sink = std::make_shared<CollectingSink>();
    EXPECT_EQ(feed->Subscribe(-1, sink), nullptr);
    EXPECT_EQ(feed->Subscribe(32, sink), nullptr);
    EXPECT_EQ(feed->Subscribe(0, nullptr), nullptr);
}

TEST_F(LiveFeedTest, DestroyingASubscriptionEndsItsStreamAndItsConnection) {
    Watched();
    Fanout().BeginStream(Stream());
    Push(5);
    auto sink = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(sink);
    sink->WaitFor(FramesAtLeast(5));
    EXPECT_EQ(server->Connections(), 1u);
    subscription.reset();
    EXPECT_EQ(sink->Events().back().kind, 'E');
    WaitUntil([&] { return server->Connections() == 0; });
    Push(5);
    EXPECT_EQ(CountKind(sink->Events(), 'F'), 5u);
}

TEST_F(LiveFeedTest, AFeedNobodyWatchedHoldsNothingAndItsFirstViewerStartsAtTheNextKeyFrame) {
    Fanout().BeginStream(Stream());
    Push(15);
    EXPECT_EQ(server->RingOf(kChannel, false).frames, 0u);
    EXPECT_EQ(server->RingOf(kChannel, false).capacity, 0u);
    EXPECT_FALSE(server->RingOf(kChannel, false).keeping);
    auto sink = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(sink);
    sink->WaitFor([](const Events& e) { return CountKind(e, 'S') >= 1; });  // the open stream
    EXPECT_TRUE(server->RingOf(kChannel, false).keeping);
    Push(10);  // 15..24: from key frame 20 on
    sink->WaitFor(FramesAtLeast(5));
    EXPECT_EQ(Sequences(sink->Events()), Range(20, 24));
    ExpectIntact(sink->Events());
    EXPECT_EQ(server->RingOf(kChannel, false).frames, 5u);
    EXPECT_EQ(store->frames, pushed);
}

TEST_F(LiveFeedTest, AFeedKeepsItsRingForItsTimeAfterTheLastViewerLeftThenGivesItBack) {
    Watched();
    Fanout().BeginStream(Stream());
    Push(15);  // the ring: 10..14
    // 15 arrives 40 ms before the ring's time after the last viewer is up.
    nowUs += kLiveRingKeepMs * 1000 - 16 * 40000;
    Push(1);
    auto early = std::make_shared<CollectingSink>();
    {
        auto subscription = Subscribe(early);
        early->WaitFor(FramesAtLeast(6));  // the ring's frames at once
        EXPECT_EQ(Sequences(early->Events()), Range(10, 15));
    }
    WaitUntil([&] { return server->Connections() == 0; });
    Push(2);  // 16 starts the new quiet spell
    EXPECT_EQ(server->RingOf(kChannel, false).frames, 8u);
    nowUs += kLiveRingKeepMs * 1000;
    Push(1);  // the spell is over: nothing kept, the memory given back
    EXPECT_EQ(server->RingOf(kChannel, false).frames, 0u);
    EXPECT_EQ(server->RingOf(kChannel, false).capacity, 0u);
    EXPECT_FALSE(server->RingOf(kChannel, false).keeping);

    auto late = std::make_shared<CollectingSink>();
    auto subscription = Subscribe(late);
    late->WaitFor([](const Events& e) { return CountKind(e, 'S') >= 1; });
    Push(12);  // 19..30: from key frame 20 on
    late->WaitFor(FramesAtLeast(11));
    EXPECT_EQ(Sequences(late->Events()), Range(20, 30));
    EXPECT_EQ(store->frames, pushed);
}

// One raw request and the server's first answer.
wire::Message Ask(const std::string& path, const std::vector<std::uint8_t>& request) {
    const int fd = platform::ConnectLocal(path);
    EXPECT_GE(fd, 0);
    platform::SetSocketTimeouts(fd, 0);
    // A server that refuses at once (busy) may have closed before the request is sent; its
    // refusal is still there to read.
    (void)platform::SendAll(fd, request.data(), request.size());
    wire::Decoder decoder;
    wire::Message m;
    m.type = wire::MessageType::kSubscribe;  // none of the server's
    while (decoder.Next(m) == wire::DecodeResult::kNeedMore) {
        std::uint8_t b[256];
        const ssize_t n = recv(fd, b, sizeof(b), 0);
        if (n <= 0) break;
        decoder.Feed(b, static_cast<std::size_t>(n));
    }
    close(fd);
    return m;
}

TEST_F(LiveFeedTest, RequestsOutsideTheProtocolAreRefusedWithTheirReason) {
    struct Case {
        const char* name;
        std::vector<std::uint8_t> request;
        wire::RefuseReason reason;
    };
    std::vector<std::uint8_t> beyond, twice, serverType,
        garbage = {'G', 'E', 'T', ' ', '/', ' ', 'H', 'T', 'T', 'P', '/', '1'};
    wire::AppendSubscribe(beyond, 32);
    wire::AppendSubscribe(twice, 1);
    wire::AppendSubscribe(twice, 2);
    wire::AppendStreamEnd(serverType, Stream());
    const std::vector<Case> cases = {
        {"not this protocol", garbage, wire::RefuseReason::kBadRequest},
        {"a channel beyond 31", beyond, wire::RefuseReason::kNoSuchChannel},
        {"two requests", twice, wire::RefuseReason::kBadRequest},
        {"a message of the server", serverType, wire::RefuseReason::kBadRequest},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const wire::Message m = Ask(path, c.request);
        EXPECT_EQ(m.type, wire::MessageType::kRefused);
        EXPECT_EQ(m.reason, c.reason);
    }
    WaitUntil([&] { return server->Connections() == 0; });
}

TEST_F(LiveFeedTest, ConnectionsBeyondTheCapAreRefusedAsBusy) {
    server = std::make_unique<LiveFeedServer>(channels, LiveFeedOptions{2, 32, 5000, 5000, {}});
    ASSERT_TRUE(server->Open(path));
    auto a = Subscribe(std::make_shared<CollectingSink>());
    auto b = Subscribe(std::make_shared<CollectingSink>());
    WaitUntil([&] { return a->Connected() && b->Connected(); });
    std::vector<std::uint8_t> request;
    wire::AppendSubscribe(request, kChannel);
    const wire::Message m = Ask(path, request);
    EXPECT_EQ(m.type, wire::MessageType::kRefused);
    EXPECT_EQ(m.reason, wire::RefuseReason::kBusy);
    b.reset();
    WaitUntil([&] { return server->Connections() == 1; });
    EXPECT_EQ(Ask(path, request).type, wire::MessageType::kSubscribed);
}

}  // namespace
}  // namespace zeb::live
