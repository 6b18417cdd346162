#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "media/frame_queue.h"
#include "support/recording_frame_sink.h"

namespace zeb::media {
namespace {

using test::TestFrames;

FrameView Numbered(TestFrames& frames, std::uint64_t index, std::size_t size = 0) {
    FrameView frame = frames.Make(index, size);
    frame.sequence = index;
    return frame;
}

std::vector<std::uint64_t> PopAll(FrameQueue& queue) {
    std::vector<std::uint64_t> out;
    QueuedFrame frame;
    while (queue.Pop(frame)) {
        EXPECT_TRUE(TestFrames::Intact(frame.frame)) << "frame " << frame.frame.sequence;
        out.push_back(frame.frame.sequence);
    }
    return out;
}

struct OverflowCase {
    std::string name;
    std::size_t capacity;
    DropPolicy policy;
    int gop;
    std::uint64_t first;  // frames first..last are pushed, none taken out
    std::uint64_t last;
    std::vector<std::uint64_t> kept;
    std::uint64_t dropped;
    std::uint64_t skipped;
};

TEST(FrameQueue, AFullQueueGivesUpFramesByItsPolicy) {
    const std::vector<OverflowCase> cases = {
        {"oldest: the newest frames stay", 3, DropPolicy::kOldest, 1, 0, 7, {5, 6, 7}, 5, 0},
        {"oldest: deltas are kept after a drop",
         4,
         DropPolicy::kOldest,
         3,
         0,
         9,
         {6, 7, 8, 9},
         6,
         0},
        {"oldest: a sink joining mid-GOP gets the deltas",
         8,
         DropPolicy::kOldest,
         4,
         1,
         6,
         {1, 2, 3, 4, 5, 6},
         0,
         0},
        {"until key: queued deltas after the dropped frame go too",
         4,
         DropPolicy::kOldestUntilKey,
         3,
         0,
         9,
         {6, 7, 8, 9},
         2,
         4},
        {"until key: an emptied queue waits for the next key frame",
         2,
         DropPolicy::kOldestUntilKey,
         5,
         0,
         11,
         {10, 11},
         2,
         8},
        {"until key: a sink joining mid-GOP starts at a key frame",
         8,
         DropPolicy::kOldestUntilKey,
         4,
         1,
         6,
         {4, 5, 6},
         0,
         3},
        {"until key: no loss, nothing skipped",
         16,
         DropPolicy::kOldestUntilKey,
         4,
         0,
         9,
         {0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
         0,
         0},
    };
    for (const OverflowCase& c : cases) {
        SCOPED_TRACE(c.name);
        TestFrames frames(c.gop);
        FrameQueue queue(c.capacity, c.policy);
        for (std::uint64_t i = c.first; i <= c.last; ++i) queue.Push(Numbered(frames, i), {}, 1);
        EXPECT_EQ(queue.Dropped(), c.dropped);
        EXPECT_EQ(queue.Skipped(), c.skipped);
        EXPECT_EQ(queue.Size(), c.kept.size());
        EXPECT_EQ(PopAll(queue), c.kept);
        EXPECT_EQ(c.last - c.first + 1, c.kept.size() + c.dropped + c.skipped);
    }
}

TEST(FrameQueue, FramesTakenOutAsTheyComeAreAllKeptInOrder) {
    TestFrames frames(5);
    FrameQueue queue(2, DropPolicy::kOldestUntilKey);
    QueuedFrame out;
    for (std::uint64_t i = 0; i < 100; ++i) {
        queue.Push(Numbered(frames, i), {}, 1);
        ASSERT_TRUE(queue.Pop(out));
        EXPECT_EQ(out.frame.sequence, i);
        EXPECT_EQ(out.frame.key, frames.Key(i));
        EXPECT_TRUE(TestFrames::Intact(out.frame));
    }
    EXPECT_FALSE(queue.Pop(out));
    EXPECT_EQ(queue.Dropped(), 0u);
    EXPECT_EQ(queue.Skipped(), 0u);
}

TEST(FrameQueue, HoldsACopyNotTheCallersBytes) {
    TestFrames frames;
    FrameQueue queue(4, DropPolicy::kOldest);
    queue.Push(Numbered(frames, 7, 300), {}, 1);
    frames.Make(8, 300);  // overwrites the buffer frame 7 was made in
    QueuedFrame out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.frame.size, 300u);
    EXPECT_EQ(out.frame.data, out.bytes.data());
    EXPECT_TRUE(TestFrames::Intact(out.frame));
}

TEST(FrameQueue, CarriesTheStreamOfEachFrame) {
    TestFrames frames;
    FrameQueue queue(4, DropPolicy::kOldest);
    const StreamInfo first{2, Codec::kH264, 640, 480, 25};
    const StreamInfo second{2, Codec::kMjpeg, 320, 240, 0};
    queue.Push(Numbered(frames, 0), first, 1);
    queue.Push(Numbered(frames, 1), second, 2);
    QueuedFrame out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.generation, 1u);
    EXPECT_EQ(out.stream.codec, Codec::kH264);
    EXPECT_EQ(out.stream.frameRate, 25);
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_EQ(out.generation, 2u);
    EXPECT_EQ(out.stream.codec, Codec::kMjpeg);
    EXPECT_EQ(out.stream.width, 320);
}

TEST(FrameQueue, UntilKeyWaitsForAKeyFrameAtEveryNewStream) {
    TestFrames frames(4);  // keys at 0, 4, 8
    FrameQueue queue(16, DropPolicy::kOldestUntilKey);
    for (std::uint64_t i = 0; i < 3; ++i) queue.Push(Numbered(frames, i), {}, 1);
    // A new stream whose first frames are deltas: they cannot be decoded.
    for (std::uint64_t i = 5; i < 10; ++i) queue.Push(Numbered(frames, i), {}, 2);
    EXPECT_EQ(PopAll(queue), (std::vector<std::uint64_t>{0, 1, 2, 8, 9}));
    EXPECT_EQ(queue.Skipped(), 3u);
    EXPECT_EQ(queue.Dropped(), 0u);
}

TEST(FrameQueue, ASlotGrowsOnceForALargerFrameNotPerFrame) {
    TestFrames frames;
    FrameQueue queue(2, DropPolicy::kOldest);
    QueuedFrame out;
    std::set<const std::uint8_t*> buffers;
    std::uint64_t index = 0;
    auto cycle = [&](std::size_t size) {
        queue.Push(Numbered(frames, index, size), {}, 1);
        ASSERT_TRUE(queue.Pop(out));
        EXPECT_TRUE(TestFrames::Intact(out.frame));
        buffers.insert(out.bytes.data());
        ++index;
    };
    // The queue's two slots and the taker's buffer each get sized once.
    for (int i = 0; i < 3; ++i) cycle(10000);
    const std::set<const std::uint8_t*> sized = buffers;
    EXPECT_LE(sized.size(), 3u);
    for (std::size_t size = 100; size <= 15000; size += 250) cycle(size);
    EXPECT_EQ(buffers, sized) << "frames up to half as large again reuse the buffers";
    EXPECT_GE(out.bytes.capacity(), 15000u);
}

TEST(FrameQueue, InitialBytesAreReservedUpFront) {
    FrameQueue queue(3, DropPolicy::kOldest, 65536);
    TestFrames frames;
    queue.Push(Numbered(frames, 0, 10), {}, 1);
    QueuedFrame out;
    ASSERT_TRUE(queue.Pop(out));
    EXPECT_GE(out.bytes.capacity(), 65536u);
}

TEST(FrameQueue, HoldsAtLeastOneFrame) {
    FrameQueue queue(0, DropPolicy::kOldest);
    EXPECT_EQ(queue.Capacity(), 1u);
    TestFrames frames;
    queue.Push(Numbered(frames, 0), {}, 1);
    queue.Push(Numbered(frames, 1), {}, 1);
    EXPECT_EQ(PopAll(queue), (std::vector<std::uint64_t>{1}));
    EXPECT_EQ(queue.Dropped(), 1u);
}

TEST(Frame, CodecNamesOfTheCameraSdk) {
    const std::vector<std::pair<std::string, Codec>> cases = {
        {"H264", Codec::kH264},  {"MPEG4", Codec::kMpeg4}, {"MJPEG", Codec::kMjpeg},
        {"H265", Codec::kH265},  {"HEVC", Codec::kOther},  {"", Codec::kUnknown},
        {"h264", Codec::kOther},
    };
    for (const auto& [name, codec] : cases) EXPECT_EQ(CodecFromName(name), codec) << name;
}

TEST(Frame, SdkFrameTypeOneIsAKeyFrame) {
    const std::uint8_t bytes[3] = {1, 2, 3};
    const FrameView key = SdkFrame(bytes, 3, 1);
    EXPECT_TRUE(key.key);
    EXPECT_EQ(key.sdkFrameType, 1);
    EXPECT_EQ(key.Bytes().size(), 3u);
    EXPECT_EQ(key.Bytes().data(), bytes);
    for (int type : {0, 2, -1}) {
        const FrameView delta = SdkFrame(bytes, 3, type);
        EXPECT_FALSE(delta.key) << type;
        EXPECT_EQ(delta.sdkFrameType, type);
    }
}

}  // namespace
}  // namespace zeb::media
