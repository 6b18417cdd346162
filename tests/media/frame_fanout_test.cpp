#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "media/frame_fanout.h"
#include "support/recording_frame_sink.h"

namespace zeb::media {
namespace {

using test::RecordingSink;
using test::SinkEvent;
using test::TestFrames;

constexpr int kChannel = 3;

std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

// Until none of the frames pushed is queued or being delivered (a sink records a frame
// before its OnFrame returns; delivered counts it after).
SinkStats WaitUntilDrained(const FrameFanout& fanout, SinkId id, std::uint64_t frames) {
    SinkStats stats;
    while (fanout.GetStats(id, stats) &&
           (stats.queued > 0 || stats.delivered + stats.dropped + stats.skipped < frames))
        std::this_thread::yield();
    return stats;
}

struct FanoutTest : ::testing::Test {
    FrameFanout fanout{kChannel};
    TestFrames frames;
    std::uint64_t pushed = 0;

    void PushFrames(std::uint64_t n) {
        for (std::uint64_t i = 0; i < n; ++i) fanout.Push(frames.Make(pushed++));
    }
    SinkStats Stats(SinkId id) {
        SinkStats stats;
        EXPECT_TRUE(fanout.GetStats(id, stats));
        return stats;
    }
};

// Records into a log shared with other sinks, to show the order between them.
class OrderSink : public IFrameSink {
  public:
    OrderSink(std::string name, std::vector<std::string>& log)
        : name_(std::move(name)), log_(log) {}
    void OnStreamStart(const StreamInfo&) override { log_.push_back(name_ + " start"); }
    void OnFrame(const FrameView& f) override {
        log_.push_back(name_ + " " + std::to_string(f.sequence));
    }
    void OnStreamEnd(const StreamInfo&) override { log_.push_back(name_ + " end"); }

  private:
    std::string name_;
    std::vector<std::string>& log_;
};

TEST_F(FanoutTest, InlineSinksGetEveryFrameInRegistrationOrderOnThePushingThread) {
    std::vector<std::string> log;
    auto store = std::make_shared<OrderSink>("store", log);
    auto motion = std::make_shared<OrderSink>("motion", log);
    const SinkId storeId = fanout.AddInline(store);
    ASSERT_NE(fanout.AddInline(motion), 0u);
    fanout.BeginStream(StreamInfo{0, Codec::kH264, 640, 480, 25});
    PushFrames(3);
    fanout.EndStream();
    EXPECT_EQ(log, (std::vector<std::string>{"store start", "motion start", "store 0", "motion 0",
                                             "store 1", "motion 1", "store 2", "motion 2",
                                             "store end", "motion end"}));
    EXPECT_EQ(Stats(storeId).delivered, 3u);
}

TEST_F(FanoutTest, FramesCarryTheChannelAndASequenceOfTheirOwn) {
    auto sink = std::make_shared<RecordingSink>();
    fanout.AddInline(sink);
    FrameView frame = frames.Make(0);
    frame.channel = 9;
    frame.sequence = 1234;
    fanout.Push(frame);
    fanout.Push(frames.Make(1));
    const auto events = sink->Events();
    ASSERT_EQ(sink->Shape(), "SFF");
    EXPECT_EQ(events[0].stream.channel, kChannel);
    EXPECT_EQ(sink->Sequences(), (std::vector<std::uint64_t>{0, 1}));
    EXPECT_TRUE(events[1].bytesIntact);
}

TEST_F(FanoutTest, AFrameOutsideAStreamBeginsOneWithItsCodecAndSize) {
    auto sink = std::make_shared<RecordingSink>();
    fanout.AddInline(sink);
    FrameView frame = frames.Make(0);
    frame.codec = Codec::kMjpeg;
    frame.width = 320;
    frame.height = 240;
    fanout.Push(frame);
    const auto events = sink->Events();
    ASSERT_EQ(sink->Shape(), "SF");
    EXPECT_EQ(events[0].stream.codec, Codec::kMjpeg);
    EXPECT_EQ(events[0].stream.width, 320);
    EXPECT_EQ(events[0].stream.height, 240);
    EXPECT_EQ(events[0].stream.channel, kChannel);
}

TEST_F(FanoutTest, StreamBoundariesComeInPairsForInlineSinks) {
    auto early = std::make_shared<RecordingSink>();
    const SinkId earlyId = fanout.AddInline(early);
    fanout.EndStream();  // none open: nothing
    fanout.BeginStream(StreamInfo{0, Codec::kH264, 640, 480, 25});
    PushFrames(1);
    auto late = std::make_shared<RecordingSink>();
    const SinkId lateId = fanout.AddInline(late);  // during the stream: started at once
    EXPECT_EQ(late->Shape(), "S");
    PushFrames(1);
    fanout.BeginStream(StreamInfo{0, Codec::kH264, 1280, 720, 25});  // ends the first
    PushFrames(1);
    ASSERT_TRUE(fanout.Remove(earlyId));  // during a stream: ended
    EXPECT_EQ(early->Shape(), "SFFESFE");
    PushFrames(1);
    fanout.EndStream();
    EXPECT_EQ(late->Shape(), "SFESFFE");
    EXPECT_EQ(late->Events()[3].stream.width, 1280);
    EXPECT_FALSE(fanout.Remove(earlyId));
    EXPECT_TRUE(fanout.Remove(lateId));
}

TEST_F(FanoutTest, AnAsyncSinkGetsFramesInOrderBetweenItsStreamBoundaries) {
    auto sink = std::make_shared<RecordingSink>();
    const SinkId id = fanout.AddAsync(sink, AsyncSinkOptions{64, DropPolicy::kOldest, 0});
    ASSERT_NE(id, 0u);
    fanout.BeginStream(StreamInfo{0, Codec::kH264, 640, 480, 25});
    PushFrames(50);
    fanout.EndStream();
    fanout.BeginStream(StreamInfo{0, Codec::kMpeg4, 352, 288, 0});
    PushFrames(10);
    fanout.EndStream();
    sink->WaitForEvents(64);
    EXPECT_EQ(sink->Shape(), "S" + std::string(50, 'F') + "ES" + std::string(10, 'F') + "E");
    EXPECT_EQ(sink->Sequences(), Range(0, 59));
    const auto events = sink->Events();
    for (const SinkEvent& e : events)
        if (e.kind == SinkEvent::kFrame) {
            EXPECT_TRUE(e.bytesIntact) << e.sequence;
        }
    EXPECT_EQ(events[0].stream.codec, Codec::kH264);
    EXPECT_EQ(events[52].stream.codec, Codec::kMpeg4);
    EXPECT_EQ(events[52].stream.channel, kChannel);
    const SinkStats stats = Stats(id);
    EXPECT_EQ(stats.delivered, 60u);
    EXPECT_EQ(stats.dropped, 0u);
    EXPECT_EQ(stats.queued, 0u);
}

// The store's write path is inline; a viewer that stops reading must cost it nothing.
TEST_F(FanoutTest, ABlockedAsyncSinkNeitherDelaysNorDropsWhatTheStoreGets) {
    constexpr std::size_t kCapacity = 4;
    constexpr std::uint64_t kFrames = 100;
    auto store = std::make_shared<RecordingSink>();
    auto viewer = std::make_shared<RecordingSink>();
    auto ring = std::make_shared<RecordingSink>();
    const SinkId storeId = fanout.AddInline(store);
    const SinkId viewerId = fanout.AddAsync(viewer, AsyncSinkOptions{kCapacity});
    const SinkId ringId = fanout.AddAsync(ring, AsyncSinkOptions{kFrames + 1});
    viewer->HoldNext();
    PushFrames(1);
    viewer->WaitUntilHeld();  // the viewer's thread is stuck inside OnFrame(0)
    for (std::uint64_t i = 1; i <= kFrames; ++i) {
        fanout.Push(frames.Make(pushed++));
        // Synchronous: the store has the frame when Push returns.
        ASSERT_EQ(store->Count(SinkEvent::kFrame), i + 1);
    }
    EXPECT_EQ(store->Sequences(), Range(0, kFrames));
    SinkStats stats = Stats(viewerId);
    EXPECT_EQ(stats.delivered, 0u);
    EXPECT_EQ(stats.queued, kCapacity);
    EXPECT_EQ(stats.dropped, kFrames - kCapacity);
    // Another asynchronous sink of the same channel is not held up by the stuck one.
    ring->WaitForFrames(kFrames + 1);
    EXPECT_EQ(ring->Sequences(), Range(0, kFrames));

    viewer->Release();
    viewer->WaitForFrames(1 + kCapacity);
    // Drop-oldest: after the frame it was stuck on, the viewer gets the newest frames.
    EXPECT_EQ(viewer->Sequences(), (std::vector<std::uint64_t>{0, 97, 98, 99, 100}));
    stats = WaitUntilDrained(fanout, viewerId, kFrames + 1);
    EXPECT_EQ(stats.delivered, 1 + kCapacity);
    EXPECT_EQ(stats.dropped, kFrames - kCapacity);
    EXPECT_EQ(stats.queued, 0u);
    EXPECT_EQ(Stats(storeId).delivered, kFrames + 1);
    EXPECT_EQ(Stats(ringId).dropped, 0u);
}

TEST_F(FanoutTest, AfterADropAKeyResyncSinkResumesAtAKeyFrame) {
    TestFrames gop(10);  // keys at 0, 10, 20, ...
    auto viewer = std::make_shared<RecordingSink>();
    const SinkId id = fanout.AddAsync(viewer, AsyncSinkOptions{8, DropPolicy::kOldestUntilKey});
    viewer->HoldNext();
    fanout.Push(gop.Make(0));
    viewer->WaitUntilHeld();
    for (std::uint64_t i = 1; i <= 34; ++i) fanout.Push(gop.Make(i));
    // Queue of 8: 1..8 fill it; 9 drops 1 and skips the deltas 2..8 and itself; 10 starts
    // a GOP and 10..17 fill the queue; 18 drops 10 and skips 11..18, then 19; 20..27 fill it;
    // 28 drops 20 and skips 21..28, then 29; 30..34 are queued.
    SinkStats stats = Stats(id);
    EXPECT_EQ(stats.dropped, 3u);
    EXPECT_EQ(stats.skipped, 3u * 8 + 2);
    EXPECT_EQ(stats.queued, 5u);
    viewer->Release();
    viewer->WaitForFrames(6);
    EXPECT_EQ(viewer->Sequences(), (std::vector<std::uint64_t>{0, 30, 31, 32, 33, 34}));
    EXPECT_TRUE(viewer->Events()[2].key) << "the first frame after the loss is a key frame";
    stats = WaitUntilDrained(fanout, id, 35);
    EXPECT_EQ(stats.delivered, 6u);
    EXPECT_EQ(stats.queued, 0u);
}

TEST_F(FanoutTest, CountersAddUpToTheFramesPushed) {
    struct Case {
        std::size_t capacity;
        DropPolicy policy;
        int gop;
        std::uint64_t frames;  // the first is held inside OnFrame until all are pushed
        std::uint64_t delivered;
        std::uint64_t dropped;
        std::uint64_t skipped;
    };
    const std::vector<Case> cases = {
        {1, DropPolicy::kOldest, 1, 20, 2, 18, 0},
        {3, DropPolicy::kOldest, 4, 50, 4, 46, 0},
        // 4 drops 1 and skips 2, 3; each later GOP but the last fills the queue by its third
        // frame, so its fourth drops the key frame and skips the rest.
        {3, DropPolicy::kOldestUntilKey, 4, 50, 3, 1 + 11, 2 + 11 * 3},
        // 6 drops 1 and skips 2..11; GOPs 12..95 each lose the key frame and skip 11.
        {5, DropPolicy::kOldestUntilKey, 12, 100, 5, 1 + 7, 10 + 7 * 11},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.capacity) + "/" + std::to_string(c.gop));
        FrameFanout local(0);
        TestFrames gop(c.gop);
        auto sink = std::make_shared<RecordingSink>();
        const SinkId id = local.AddAsync(sink, AsyncSinkOptions{c.capacity, c.policy});
        sink->HoldNext();
        local.Push(gop.Make(0));
        sink->WaitUntilHeld();
        for (std::uint64_t i = 1; i < c.frames; ++i) local.Push(gop.Make(i));
        sink->Release();
        const SinkStats stats = WaitUntilDrained(local, id, c.frames);
        EXPECT_EQ(stats.delivered, c.delivered);
        EXPECT_EQ(stats.dropped, c.dropped);
        EXPECT_EQ(stats.skipped, c.skipped);
        EXPECT_EQ(stats.delivered + stats.dropped + stats.skipped, c.frames);
        EXPECT_EQ(sink->Count(SinkEvent::kFrame), c.delivered);
    }
}

TEST_F(FanoutTest, RemoveWaitsForARunningCallbackAndEndsTheStream) {
    auto sink = std::make_shared<RecordingSink>();
    const SinkId id = fanout.AddAsync(sink);
    sink->HoldNext();
    PushFrames(3);
    sink->WaitUntilHeld();
    std::atomic<bool> removed{false};
    std::string shapeAtRemoval;
    std::thread remover([&] {
        EXPECT_TRUE(fanout.Remove(id));
        shapeAtRemoval = sink->Shape();
        removed = true;
    });
    SinkStats stats;
    while (fanout.GetStats(id, stats)) std::this_thread::yield();  // Remove has begun
    EXPECT_FALSE(removed) << "returned while the callback was still running";
    sink->Release();
    remover.join();
    // Remove returned after the held OnFrame and the stream's end, and nothing came after.
    EXPECT_EQ(shapeAtRemoval.substr(0, 2), "SF");
    EXPECT_EQ(shapeAtRemoval.back(), 'E');
    PushFrames(5);
    EXPECT_EQ(sink->Shape(), shapeAtRemoval);
}

// Signals when the last reference to it is gone.
class TrackedSink : public RecordingSink {
  public:
    std::future<void> Gone() { return destroyed_.get_future(); }
    ~TrackedSink() override { destroyed_.set_value(); }

  private:
    std::promise<void> destroyed_;
};

TEST_F(FanoutTest, RemoveWithoutWaitingLeavesAStuckSinkToFinishOnItsOwn) {
    auto sink = std::make_shared<TrackedSink>();
    std::future<void> gone = sink->Gone();
    const SinkId id = fanout.AddAsync(sink);
    sink->HoldNext();
    PushFrames(2);
    sink->WaitUntilHeld();
    // Would never return if it waited: the callback is released only afterwards.
    EXPECT_TRUE(fanout.Remove(id, RemoveWait::kNoWait));
    PushFrames(3);
    RecordingSink* raw = sink.get();
    sink.reset();
    EXPECT_EQ(raw->Shape(), "S") << "the delivery thread still holds the sink, inside OnFrame";
    raw->Release();
    gone.wait();
}

TEST_F(FanoutTest, DestroyingTheFanoutDoesNotWaitForAStuckSink) {
    auto stuck = std::make_shared<TrackedSink>();
    std::future<void> gone = stuck->Gone();
    auto idle = std::make_shared<RecordingSink>();
    auto store = std::make_shared<RecordingSink>();
    RecordingSink* raw = stuck.get();
    {
        FrameFanout local(1);
        local.AddInline(store);
        local.AddAsync(stuck);
        local.AddAsync(idle);
        stuck->HoldNext();
        local.Push(frames.Make(0));
        stuck->WaitUntilHeld();
        idle->WaitForFrames(1);
        stuck.reset();
    }
    // The inline sink's stream ended in the destructor, the asynchronous ones' on their threads.
    EXPECT_EQ(store->Shape(), "SFE");
    idle->WaitForEvents(3);
    EXPECT_EQ(idle->Shape(), "SFE");
    raw->Release();
    gone.wait();  // let go once its callback returned
}

TEST_F(FanoutTest, SinksComeAndGoWhileFramesFlow) {
    auto store = std::make_shared<RecordingSink>();
    fanout.AddInline(store);
    std::atomic<bool> stop{false};
    std::atomic<std::uint64_t> sent{0};
    std::thread camera([&] {
        TestFrames cameraFrames(5);
        for (std::uint64_t i = 0; !stop || i < 200; ++i) {
            fanout.Push(cameraFrames.Make(i));
            sent = i + 1;
        }
    });
    for (int round = 0; round < 40; ++round) {
        auto inlineSink = std::make_shared<RecordingSink>();
        auto asyncSink = std::make_shared<RecordingSink>();
        const DropPolicy policy =
            round % 2 == 0 ? DropPolicy::kOldest : DropPolicy::kOldestUntilKey;
        const SinkId a = fanout.AddInline(inlineSink);
        const SinkId b = fanout.AddAsync(asyncSink, AsyncSinkOptions{2, policy});
        EXPECT_NE(a, 0u);
        EXPECT_NE(b, 0u);
        const std::uint64_t until = sent + 10;
        while (sent < until) std::this_thread::yield();
        EXPECT_TRUE(fanout.Remove(b));
        EXPECT_TRUE(fanout.Remove(a));
        // Nothing arrives after Remove, and every stream a sink saw was ended.
        const std::string shapeA = inlineSink->Shape();
        const std::string shapeB = asyncSink->Shape();
        while (sent < until + 10) std::this_thread::yield();
        EXPECT_EQ(inlineSink->Shape(), shapeA);
        EXPECT_EQ(asyncSink->Shape(), shapeB);
        for (const std::string* shape : {&shapeA, &shapeB}) {
            EXPECT_EQ(std::count(shape->begin(), shape->end(), 'S'),
                      std::count(shape->begin(), shape->end(), 'E'));
            if (!shape->empty()) {
                EXPECT_EQ(shape->back(), 'E');
            }
        }
        const auto seqA = inlineSink->Sequences();
        EXPECT_TRUE(std::is_sorted(seqA.begin(), seqA.end()));
        EXPECT_EQ(seqA.size(), seqA.empty() ? 0 : seqA.back() - seqA.front() + 1) << "no gaps";
        const auto seqB = asyncSink->Sequences();
        EXPECT_TRUE(std::adjacent_find(seqB.begin(), seqB.end(), std::greater_equal<>()) ==
                    seqB.end());
        if (policy == DropPolicy::kOldestUntilKey && !seqB.empty()) {
            EXPECT_TRUE(asyncSink->Events()[1].key);
        }
    }
    stop = true;
    camera.join();
    EXPECT_EQ(store->Sequences(), Range(0, sent - 1));
}

// Calls back into its own fan-out from inside a callback.
class ReentrantSink : public IFrameSink {
  public:
    FrameFanout* fanout = nullptr;
    SinkId self = 0;
    std::vector<bool> results;
    std::atomic<int> done{0};
    void OnFrame(const FrameView&) override {
        if (done != 0) return;
        SinkStats stats;
        results.push_back(fanout->AddInline(std::make_shared<RecordingSink>()) != 0);
        results.push_back(fanout->GetStats(self, stats));
        results.push_back(fanout->Remove(self));
        done = 1;
        done.notify_all();
    }
};

TEST_F(FanoutTest, AnInlineSinkCallingItsFanoutIsRefusedInsteadOfDeadlocking) {
    auto sink = std::make_shared<ReentrantSink>();
    sink->fanout = &fanout;
    sink->self = fanout.AddInline(sink);
    PushFrames(2);
    EXPECT_EQ(sink->results, (std::vector<bool>{false, false, false}));
    SinkStats stats;
    ASSERT_TRUE(fanout.GetStats(sink->self, stats));
    EXPECT_EQ(stats.delivered, 2u);
}

TEST_F(FanoutTest, AnAsyncSinkMayRemoveItselfFromItsCallback) {
    auto sink = std::make_shared<ReentrantSink>();
    sink->fanout = &fanout;
    sink->self = fanout.AddAsync(sink);
    PushFrames(1);
    sink->done.wait(0);
    EXPECT_EQ(sink->results, (std::vector<bool>{true, true, true}));
    PushFrames(1);
    SinkStats stats;
    EXPECT_FALSE(fanout.GetStats(sink->self, stats));
}

TEST_F(FanoutTest, RegistrationRefusesWhatCannotWork) {
    EXPECT_EQ(fanout.AddInline(nullptr), 0u);
    EXPECT_EQ(fanout.AddAsync(nullptr), 0u);
    EXPECT_EQ(fanout.AddAsync(std::make_shared<RecordingSink>(), AsyncSinkOptions{0}), 0u);
    EXPECT_FALSE(fanout.Remove(0));
    EXPECT_FALSE(fanout.Remove(77));
    SinkStats stats;
    EXPECT_FALSE(fanout.GetStats(77, stats));
    EXPECT_EQ(fanout.Channel(), kChannel);
}

TEST_F(FanoutTest, AnAsyncSinkWithARegistrationHookGoesOnFromTheOpenStreamWithoutGap) {
    TestFrames groups(10);
    fanout.BeginStream(StreamInfo{kChannel, Codec::kH264, 640, 480, 25});
    for (; pushed < 5; ++pushed) fanout.Push(groups.Make(pushed));
    auto sink = std::make_shared<RecordingSink>();
    bool sawOpen = false;
    AsyncSinkOptions options{8, DropPolicy::kOldestUntilKey};
    options.atRegistration = [&](const StreamInfo* open) {
        sawOpen = open != nullptr && open->width == 640;
        // Under the fan-out's lock: a call back is refused, not a deadlock.
        EXPECT_EQ(fanout.AddInline(std::make_shared<RecordingSink>()), 0u);
    };
    const SinkId id = fanout.AddAsync(sink, options);
    ASSERT_NE(id, 0u);
    EXPECT_TRUE(sawOpen);
    sink->WaitForEvents(1);  // the open stream's start, before any frame
    EXPECT_EQ(sink->Shape(), "S");
    for (; pushed < 8; ++pushed) fanout.Push(groups.Make(pushed));
    sink->WaitForFrames(3);
    EXPECT_EQ(sink->Sequences(), Range(5, 7));  // delta frames, right after the snapshot
    fanout.EndStream();
    sink->WaitForEvents(5);
    EXPECT_EQ(sink->Shape(), "SFFFE");

    // Without an open stream the hook hears so, and the sink waits for a key frame.
    auto later = std::make_shared<RecordingSink>();
    bool sawNone = false;
    options.atRegistration = [&](const StreamInfo* open) { sawNone = open == nullptr; };
    ASSERT_NE(fanout.AddAsync(later, options), 0u);
    EXPECT_TRUE(sawNone);
    for (; pushed < 11; ++pushed) fanout.Push(groups.Make(pushed));  // 8, 9 deltas, 10 key
    later->WaitForFrames(1);
    EXPECT_EQ(later->Sequences(), std::vector<std::uint64_t>{10});
}

}  // namespace
}  // namespace zeb::media
