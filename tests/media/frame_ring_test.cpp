#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "media/frame_ring.h"
#include "support/recording_frame_sink.h"

namespace zeb::media {
namespace {

using test::TestFrames;

const StreamInfo kStream{2, Codec::kH264, 640, 480, 25};

struct RingFeeder {
    explicit RingFeeder(FrameRing& r, int gop) : ring(r), frames(gop) {}
    // Frames next .. next+n-1 (index = sequence; a key frame every gop).
    void Push(std::uint64_t n, std::size_t size = 0) {
        for (std::uint64_t i = 0; i < n; ++i) {
            FrameView f = frames.Make(next, size);
            f.receivedUs += shiftUs;
            f.sequence = next++;
            ring.OnFrame(f);
        }
    }
    FrameRing& ring;
    TestFrames frames;
    std::uint64_t next = 0;
    std::int64_t shiftUs = 0;  // added to every frame's arrival (40 ms a frame)
};

// The sequences a snapshot holds, after checking its frames: intact, first a key frame.
std::vector<std::uint64_t> Held(const FrameRing& ring) {
    RingSnapshot snapshot;
    ring.CopyTo(snapshot);
    std::vector<std::uint64_t> out;
    for (const FrameView& f : snapshot.frames) {
        EXPECT_TRUE(TestFrames::Intact(f)) << f.sequence;
        out.push_back(f.sequence);
    }
    if (!snapshot.frames.empty()) {
        EXPECT_TRUE(snapshot.frames.front().key);
    }
    return out;
}

std::vector<std::uint64_t> Range(std::uint64_t first, std::uint64_t last) {
    std::vector<std::uint64_t> out;
    for (std::uint64_t i = first; i <= last; ++i) out.push_back(i);
    return out;
}

TEST(FrameRing, HoldsTheFramesFromTheLatestKeyFrameOn) {
    struct Case {
        const char* name;
        int gop;
        std::uint64_t frames;
        std::vector<std::uint64_t> held;
    };
    const std::vector<Case> cases = {
        {"nothing before the first key frame", 5, 0, {}}, {"one key frame", 5, 1, {0}},
        {"within the first group", 5, 4, Range(0, 3)},    {"a key frame restarts it", 5, 6, {5}},
        {"the latest group", 5, 13, Range(10, 12)},       {"all key frames", 1, 9, {8}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring;
        ring.OnStreamStart(kStream);
        RingFeeder feed(ring, c.gop);
        feed.Push(c.frames);
        EXPECT_EQ(Held(ring), c.held);
        EXPECT_EQ(ring.Stats().frames, c.held.size());
    }
}

TEST(FrameRing, DeltaFramesBeforeAnyKeyFrameAreNotKept) {
    FrameRing ring;
    ring.OnStreamStart(kStream);
    RingFeeder feed(ring, 10);
    feed.next = 3;  // joins in the middle of a group
    feed.Push(6);
    EXPECT_TRUE(Held(ring).empty());
    feed.Push(3);  // 9, 10 (key), 11
    EXPECT_EQ(Held(ring), Range(10, 11));
}

TEST(FrameRing, BeyondItsBoundsItKeepsNothingUntilTheNextKeyFrame) {
    struct Case {
        const char* name;
        FrameRingOptions options;
        std::uint64_t overflowAt;  // frames pushed when the group no longer fits
    };
    // Frames of 1000 bytes, a key frame every 10.
    const std::vector<Case> cases = {
        {"bytes", FrameRingOptions{4500, 100, 0}, 5},
        {"frames", FrameRingOptions{1u << 20, 3, 0}, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FrameRing ring(c.options);
        ring.OnStreamStart(kStream);
        RingFeeder feed(ring, 10);
        feed.Push(c.overflowAt - 1, 1000);
        EXPECT_EQ(Held(ring), Range(0, c.overflowAt - 2));
        feed.Push(1, 1000);
        EXPECT_TRUE(Held(ring).empty());
        EXPECT_EQ(ring.Stats().overflows, 1u);
        feed.Push(10 - c.overflowAt, 1000);  // up to frame 9: still nothing
        EXPECT_TRUE(Held(ring).empty());
        EXPECT_EQ(ring.Stats().bytes, 0u);
        feed.Push(2, 1000);  // 10 (key), 11
        EXPECT_EQ(Held(ring), Range(10, 11));
        EXPECT_EQ(ring.Stats().overflows, 1u);
    }
}

TEST(FrameRing, AKeyFrameLargerThanTheBoundIsNotKept) {
    FrameRing ring(FrameRingOptions{500, 100, 0});
    ring.OnStreamStart(kStream);
    RingFeeder feed(ring, 2);
    feed.Push(2, 600);
    EXPECT_TRUE(Held(ring).empty());
    EXPECT_EQ(ring.Stats().overflows, 1u);
    feed.Push(2, 100);
    EXPECT_EQ(Held(ring), Range(2, 3));
}

TEST(FrameRing, AStreamsStartAndEndEmptyIt) {
    FrameRing ring;
    StreamInfo stream;
    EXPECT_FALSE(ring.CurrentStream(stream));
    ring.OnStreamStart(kStream);
    ASSERT_TRUE(ring.CurrentStream(stream));
    EXPECT_EQ(stream.width, 640);
    RingFeeder feed(ring, 5);
    feed.Push(3);
    ring.OnStreamEnd(kStream);
    EXPECT_FALSE(ring.CurrentStream(stream));
    RingSnapshot snapshot;
    ring.CopyTo(snapshot);
    EXPECT_FALSE(snapshot.streamOpen);
    EXPECT_TRUE(snapshot.frames.empty());

    ring.OnStreamStart(kStream);
    feed.Push(2);  // 3, 4: deltas before the new stream's first key frame
    EXPECT_TRUE(Held(ring).empty());
    feed.Push(1);
    EXPECT_EQ(Held(ring), std::vector<std::uint64_t>{5});
    ring.OnStreamStart(StreamInfo{2, Codec::kH265, 1280, 720, 30});
    EXPECT_TRUE(Held(ring).empty());
    ASSERT_TRUE(ring.CurrentStream(stream));
    EXPECT_EQ(stream.codec, Codec::kH265);
}

TEST(FrameRing, WithAWindowItKeepsTheLastSecondsFromAKeyFrame) {
    // 40 ms a frame, a key frame every 5 (200 ms); a window of 300 ms.
    FrameRing ring(FrameRingOptions{1u << 20, 512, 300});
    ring.OnStreamStart(kStream);
    RingFeeder feed(ring, 5);
    feed.Push(9);  // newest at 320 ms: 20 ms is before the window, so from frame 0
    EXPECT_EQ(Held(ring), Range(0, 8));
    feed.Push(4);  // newest 480 ms: the window starts at 180 ms, the key frame before it 0
    EXPECT_EQ(Held(ring), Range(0, 12));
    feed.Push(1);  // newest 520 ms: window from 220 ms, key frame at 200 ms (5)
    EXPECT_EQ(Held(ring), Range(5, 13));
    feed.Push(8);  // newest 840 ms: from 540 ms, key frame at 400 ms (10)
    EXPECT_EQ(Held(ring), Range(10, 21));
}

TEST(FrameRing, WithAWindowTheBoundDropsTheOldestGroupsFirst) {
    FrameRing ring(FrameRingOptions{8 * 1000, 512, 10000});
    ring.OnStreamStart(kStream);
    RingFeeder feed(ring, 3);
    feed.Push(8, 1000);  // 0..7
    EXPECT_EQ(Held(ring), Range(0, 7));
    feed.Push(1, 1000);  // 8 does not fit: the group of 0 goes
    EXPECT_EQ(Held(ring), Range(3, 8));
    feed.Push(4, 1000);  // 9..12
    EXPECT_EQ(Held(ring), Range(6, 12));
    EXPECT_EQ(ring.Stats().overflows, 0u);
}

const std::vector<std::uint64_t> kNothing;

// A ring on demand with 200 ms (40 ms a frame: five frames after the last viewer left), its
// stream open, a key frame every 5 frames.
struct OnDemandRing : ::testing::Test {
    void SetUp() override { ring.OnStreamStart(kStream); }
    FrameRing ring{FrameRingOptions{1u << 20, 512, 0, 200}};
    RingFeeder feed{ring, 5};
};

TEST_F(OnDemandRing, ItKeepsFramesFromAWatchOnAndForAWhileAfterItsLastViewer) {
    feed.Push(7);  // nobody watches: nothing, no memory
    EXPECT_EQ(Held(ring), kNothing);
    EXPECT_FALSE(ring.Stats().keeping);
    EXPECT_EQ(ring.Stats().capacity, 0u);

    ring.Watch();
    feed.Push(2);  // 7, 8: deltas, waiting for a key frame
    EXPECT_EQ(Held(ring), kNothing);
    feed.Push(3);  // 9..11: from key frame 10 on
    EXPECT_EQ(Held(ring), Range(10, 11));
    EXPECT_TRUE(ring.Stats().keeping);
    EXPECT_GT(ring.Stats().capacity, 0u);

    ring.Unwatch();
    feed.Push(5);  // 12 (480 ms) starts the quiet spell; 16 (640 ms) is within it
    EXPECT_EQ(Held(ring), Range(15, 16));
    feed.Push(1);  // 17 (680 ms): 200 ms quiet
    EXPECT_EQ(Held(ring), kNothing);
    EXPECT_FALSE(ring.Stats().keeping);
    EXPECT_EQ(ring.Stats().capacity, 0u);
    feed.Push(10);
    EXPECT_EQ(Held(ring), kNothing);

    ring.Watch();  // the next viewer: from the next key frame on again
    feed.Push(6);  // 28..33: key frame 30
    EXPECT_EQ(Held(ring), Range(30, 33));
}

TEST_F(OnDemandRing, ItGoesOnWhileAnyViewerStays) {
    ring.Watch();
    ring.Watch();
    feed.Push(3);
    ring.Unwatch();
    feed.Push(40);  // 1.6 s with one viewer left
    EXPECT_EQ(Held(ring), Range(40, 42));
    ring.Unwatch();
    ring.Unwatch();  // one more than came: no effect
    feed.Push(5);
    EXPECT_EQ(Held(ring), Range(45, 47));
    feed.Push(1);
    EXPECT_FALSE(ring.Stats().keeping);
}

TEST_F(OnDemandRing, AStreamsEndGivesTheMemoryBackOnlyWhenNobodyWatches) {
    ring.Watch();
    feed.Push(3);
    ring.OnStreamEnd(kStream);  // watched: empty, its buffer kept for the next stream
    EXPECT_TRUE(ring.Stats().keeping);
    EXPECT_GT(ring.Stats().capacity, 0u);
    ring.OnStreamStart(kStream);
    feed.Push(2);  // 3, 4: deltas of the new stream
    feed.Push(1);
    EXPECT_EQ(Held(ring), Range(5, 5));
    ring.Unwatch();
    ring.OnStreamEnd(kStream);
    EXPECT_FALSE(ring.Stats().keeping);
    EXPECT_EQ(ring.Stats().capacity, 0u);
}

TEST_F(OnDemandRing, AClockSetBackStartsTheQuietSpellAgain) {
    ring.Watch();
    feed.Push(3);
    ring.Unwatch();
    feed.Push(2);            // 3 (120 ms) starts the spell
    feed.shiftUs = -400000;  // 5 arrives at -200 ms: the spell starts there
    feed.Push(5);            // 5..9: up to -40 ms
    EXPECT_EQ(Held(ring), Range(5, 9));
    feed.Push(1);  // 10 at 0 ms: 200 ms after 5
    EXPECT_FALSE(ring.Stats().keeping);
}

TEST(FrameRing, WithoutOnDemandViewersChangeNothing) {
    FrameRing ring;
    ring.OnStreamStart(kStream);
    RingFeeder feed(ring, 5);
    feed.Push(3);
    ring.Watch();
    ring.Unwatch();
    feed.Push(100000);  // over an hour
    EXPECT_EQ(Held(ring), Range(100000, 100002));
    EXPECT_TRUE(ring.Stats().keeping);
}

}  // namespace
}  // namespace zeb::media
