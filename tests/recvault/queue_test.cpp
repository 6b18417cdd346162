// The bounded queue between camera threads and a drive's writer.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <numeric>
#include <thread>
#include <vector>

#include "recvault/frame_queue.h"

namespace zeb::test {
namespace {
using recvault::FrameQueue;
using recvault::ItemKind;
using recvault::QueueItem;

QueueItem Item(ItemKind kind, int ch) {
    QueueItem item;
    item.kind = kind;
    item.chNo = ch;
    return item;
}

std::uint8_t PatternByte(std::uint64_t seq, std::size_t i) {
    return static_cast<std::uint8_t>(seq * 131 + i * 7 + (i >> 9));
}

// Plays the drive's writer against a queue: frames of several channels, each kept in the
// ring after it is taken until its channel has `fragment` of them (so they are released
// out of queue order). Every payload carries its own pattern, checked when it is taken
// and again when it is released: a payload placed over bytes still in use shows.
class Writer {
  public:
    Writer(FrameQueue& q, std::size_t fragment) : q_(q), fragment_(fragment) {}

    bool Push(int ch, std::size_t size, ItemKind kind = ItemKind::Frame) {
        buffer_.resize(size);
        for (std::size_t i = 0; i < size; ++i) buffer_[i] = PatternByte(seq_, i);
        if (!q_.Push(Item(kind, ch), buffer_.data(), size)) return false;
        pushed_.push_back(seq_++);
        return true;
    }
    // Pushes one frame per channel; false when one was refused.
    bool PushRound(int channels, std::size_t size) {
        for (int ch = 1; ch <= channels; ++ch) {
            if (!Push(ch, size)) return false;
        }
        return true;
    }
    void TakeAll() {
        while (const QueueItem* item = q_.Front(0)) {
            Held held{*item, pushed_.front()};
            pushed_.pop_front();
            Check(held);
            offsets_.push_back(item->offset);
            maxEnd_ = std::max(maxEnd_, item->offset + item->size);
            if (item->kind != ItemKind::Frame) {
                q_.Pop();
                continue;
            }
            q_.Pop(true);
            std::vector<Held>& channel = held_[held.item.chNo];
            channel.push_back(held);
            // The channels' fragments end at different times.
            if ((++taken_[held.item.chNo] + held.item.chNo) % fragment_ == 0) {
                Release(held.item.chNo);
            }
        }
    }
    void Release(int ch) {
        for (const Held& held : held_[ch]) {
            Check(held);
            q_.Release(held.item.ticket);
        }
        held_[ch].clear();
    }
    void ReleaseAll() {
        for (auto& [ch, frames] : held_) Release(ch);
    }
    // The newest payload taken lies below the oldest one still kept: the ring's start
    // was reused while bytes above stay in use.
    bool Wrapped() const {
        const Held* oldest = nullptr;
        for (const auto& [ch, frames] : held_) {
            if (!frames.empty() && (oldest == nullptr || frames.front().seq < oldest->seq)) {
                oldest = &frames.front();
            }
        }
        return oldest != nullptr && offsets_.back() < oldest->item.offset;
    }
    // The end of the highest payload taken so far.
    std::size_t MaxEnd() const { return maxEnd_; }
    // Where the payloads taken so far were, in queue order.
    const std::vector<std::size_t>& Offsets() const { return offsets_; }

  private:
    struct Held {
        QueueItem item;
        std::uint64_t seq = 0;
    };
    void Check(const Held& held) {
        const std::uint8_t* p = q_.Payload(held.item);
        for (std::size_t i = 0; i < held.item.size; i += i + 61 < held.item.size ? 61 : 1) {
            if (p[i] != PatternByte(held.seq, i)) {
                ADD_FAILURE() << "payload " << held.seq << " overwritten at byte " << i;
                return;
            }
        }
    }

    FrameQueue& q_;
    std::size_t fragment_;
    std::uint64_t seq_ = 0;
    std::vector<std::uint8_t> buffer_;
    std::deque<std::uint64_t> pushed_;
    std::map<int, std::vector<Held>> held_;
    std::map<int, std::size_t> taken_;
    std::vector<std::size_t> offsets_;
    std::size_t maxEnd_ = 0;
};

constexpr std::size_t kMiB = 1u << 20;

TEST(FrameQueue, RefusesFramesWhenFullButKeepsRoomForControl) {
    FrameQueue q(16 * 1024, 64);
    std::vector<std::uint8_t> frame(4000);
    int pushed = 0;
    while (q.Push(Item(ItemKind::Frame, 1), frame.data(), frame.size())) ++pushed;
    EXPECT_EQ(pushed, 3);  // frames may fill 15/16 of the ring
    _EVENT_RECORD_ ev{};
    EXPECT_TRUE(q.Push(Item(ItemKind::Event, 1), &ev, sizeof ev));
    EXPECT_TRUE(q.Push(Item(ItemKind::Close, 1), nullptr, 0));
    EXPECT_FALSE(q.Push(Item(ItemKind::Frame, 1), frame.data(), frame.size()));
    q.Pop();
    EXPECT_TRUE(q.Push(Item(ItemKind::Frame, 2), frame.data(), frame.size()));
    // Control items may use the whole ring, frames not.
    std::vector<std::uint8_t> big(3000);  // fits the free start of the ring
    EXPECT_FALSE(q.Push(Item(ItemKind::Frame, 1), big.data(), big.size()));
    EXPECT_TRUE(q.Push(Item(ItemKind::CameraUpsert, 1), big.data(), big.size()));
}

TEST(FrameQueue, PayloadsSurviveWrapAround) {
    FrameQueue q(10000, 64);
    std::vector<std::uint8_t> data(3000);
    int next = 0, expect = 0;
    for (int round = 0; round < 50; ++round) {
        while (true) {
            std::iota(data.begin(), data.end(), static_cast<std::uint8_t>(next));
            if (!q.Push(Item(ItemKind::Frame, next % 32 + 1), data.data(),
                        data.size() - next % 7)) {
                break;
            }
            ++next;
        }
        const QueueItem* item = q.Front(0);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->chNo, expect % 32 + 1);
        EXPECT_EQ(item->size, data.size() - expect % 7);
        const std::uint8_t* p = q.Payload(*item);
        EXPECT_EQ(p[0], static_cast<std::uint8_t>(expect));
        EXPECT_EQ(p[item->size - 1], static_cast<std::uint8_t>(expect + item->size - 1));
        q.Pop();
        ++expect;
    }
    while (q.Front(0) != nullptr) q.Pop();
    EXPECT_EQ(q.UsedBytes(), 0u);
}

TEST(FrameQueue, FrontWaitsAtMostItsTimeout) {
    FrameQueue q(4096, 64);
    EXPECT_EQ(q.Front(1), nullptr);
    QueueItem close = Item(ItemKind::Close, 3);
    ASSERT_TRUE(q.Push(close, nullptr, 0));
    const QueueItem* item = q.Front(1000);
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, ItemKind::Close);
}

// A reader with nothing in progress is woken by a frame; any reader by Wake. (Should
// either wake fail, the long waits hold the test up to its time limit.)
TEST(FrameQueue, AFrameWakesAnIdleReaderAndWakeEndsAnyWait) {
    constexpr int kLong = 3600 * 1000;
    FrameQueue q(1 << 20, 64);
    std::vector<std::uint8_t> frame(100);
    std::thread pusher([&] {
        // Most likely once the reader waits (a frame pushed before is taken without one).
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_TRUE(q.Push(Item(ItemKind::Frame, 1), frame.data(), frame.size()));
    });
    const QueueItem* item = q.Front(kLong, true);
    pusher.join();
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(item->kind, ItemKind::Frame);
    q.Pop();

    std::thread waker([&] { q.Wake(); });
    EXPECT_EQ(q.Front(kLong), nullptr);
    waker.join();
    // A wake while the reader is busy ends its next wait, once.
    q.Wake();
    EXPECT_EQ(q.Front(kLong), nullptr);
    EXPECT_EQ(q.Front(1), nullptr);
}

TEST(FrameQueue, KeptFramesStayInTheRingUntilReleasedInAnyOrder) {
    FrameQueue q(16 * 1024, 64);
    std::vector<std::uint8_t> frame(4000, 7);
    std::vector<std::uint64_t> tickets;
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(q.Push(Item(ItemKind::Frame, 1), frame.data(), 4000));
    for (int i = 0; i < 3; ++i) {
        const QueueItem* item = q.Front(0);
        ASSERT_NE(item, nullptr);
        q.Payload(*item)[0] = static_cast<std::uint8_t>(i);  // the writer's to change
        tickets.push_back(item->ticket);
        q.Pop(i != 1);  // the middle one is popped as before
    }
    EXPECT_EQ(q.Front(0), nullptr);
    EXPECT_EQ(q.Items(), 0u);
    EXPECT_EQ(q.UsedBytes(), 0u);      // nothing waits for the writer
    EXPECT_EQ(q.KeptBytes(), 12000u);  // but the ring is still taken up to the last kept one
    EXPECT_FALSE(q.Push(Item(ItemKind::Frame, 1), frame.data(), 4000));
    q.Release(tickets[2]);  // behind the first kept: nothing freed yet
    EXPECT_EQ(q.KeptBytes(), 12000u);
    q.Release(tickets[0]);
    EXPECT_EQ(q.KeptBytes(), 0u);
    q.Release(tickets[0]);  // twice, or a ticket never kept: no effect
    q.Release(12345);
    EXPECT_EQ(q.KeptBytes(), 0u);
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(q.Push(Item(ItemKind::Frame, 2), frame.data(), 4000));
    EXPECT_EQ(q.Front(0)->ticket, tickets[2] + 1);
}

TEST(FrameQueue, AReleaseOfAnItemNotTakenYetIsIgnored) {
    FrameQueue q(4096, 64);
    std::vector<std::uint8_t> frame(100);
    ASSERT_TRUE(q.Push(Item(ItemKind::Frame, 1), frame.data(), frame.size()));
    ASSERT_NE(q.Front(0), nullptr);
    const std::uint64_t ticket = q.Front(0)->ticket;
    q.Release(ticket);
    ASSERT_NE(q.Front(0), nullptr);
    EXPECT_EQ(q.UsedBytes(), 100u);
    q.Pop(true);
    EXPECT_EQ(q.KeptBytes(), 100u);
    q.Release(ticket);
    EXPECT_EQ(q.KeptBytes(), 0u);
}

struct SteadyCase {
    const char* name;
    int channels;
    std::size_t frame;
    std::size_t fragment;  // frames each channel keeps
    std::size_t maxEnd;    // payloads stay below this
};

TEST(FrameQueue, SteadyTrafficWithKeptFramesStaysInAPrefixOfTheRing) {
    const SteadyCase cases[] = {
        // About 1 MB in use: within the first soft end.
        {"small", 8, 5000, 25, 4 * kMiB},
        // About 6 MB in use: the soft end grows to a quarter more.
        {"larger", 16, 15000, 25, 10 * kMiB},
        // Frames of 1 MB, a few in use.
        {"big frames", 2, kMiB, 2, 8 * kMiB},
    };
    for (const SteadyCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameQueue q(32 * kMiB, 8192);
        Writer writer(q, c.fragment);
        std::size_t pushed = 0;
        while (pushed < 96 * kMiB) {  // three times the ring
            ASSERT_TRUE(writer.PushRound(c.channels, c.frame));
            pushed += c.channels * c.frame;
            writer.TakeAll();
        }
        EXPECT_LE(writer.MaxEnd(), c.maxEnd);
        // The payloads went back to the ring's start again and again.
        EXPECT_GT(std::count(writer.Offsets().begin(), writer.Offsets().end(), 0u), 3);
        writer.ReleaseAll();
        EXPECT_EQ(q.KeptBytes(), 0u);
    }
}

struct StallCase {
    const char* name;
    int channels;
    int steadyRounds;  // of each channel's frames before the writer stalls...
    bool wrapped;      // ...and then more until the ring's start is in use again
    std::size_t frame;
};

TEST(FrameQueue, AStalledWriterStillHasTheWholeRing) {
    const StallCase cases[] = {
        {"from the start", 16, 0, false, 20000},
        {"after steady traffic", 16, 500, false, 20000},
        {"wrapped", 16, 500, true, 20000},
        {"wrapped, big frames", 4, 300, true, 150000},
        {"wrapped, odd sizes", 16, 433, true, 33333},
    };
    const std::size_t ring = 16 * kMiB;
    const std::size_t frameLimit = ring - ring / 16;
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        FrameQueue q(ring, 8192);
        Writer writer(q, 10);
        for (int i = 0; i < c.steadyRounds || (c.wrapped && !writer.Wrapped()); ++i) {
            ASSERT_LT(i, 10 * c.steadyRounds);
            ASSERT_TRUE(writer.PushRound(c.channels, c.frame));
            writer.TakeAll();
        }
        // Frames kept by the writer stay; nothing more is taken.
        const std::size_t before = q.KeptBytes();
        int accepted = 0;
        while (writer.Push(accepted % c.channels + 1, c.frame)) ++accepted;
        const std::size_t used = q.UsedBytes() + q.KeptBytes();
        EXPECT_LE(used, frameLimit);
        if (c.steadyRounds == 0) {
            EXPECT_EQ(static_cast<std::size_t>(accepted), frameLimit / c.frame);  // as ever
        } else {
            // Refused only within a frame's skips of the limit, as a plain ring.
            EXPECT_GT(used + 2 * c.frame, frameLimit);
            EXPECT_GE(static_cast<std::size_t>(accepted), (frameLimit - before) / c.frame - 2);
        }
        // Control items keep their part.
        EXPECT_TRUE(writer.Push(1, sizeof(_EVENT_RECORD_), ItemKind::Event));
        EXPECT_TRUE(writer.Push(1, ring / 32, ItemKind::CameraUpsert));
        EXPECT_FALSE(writer.Push(1, 1));
        // The writer catches up: everything is taken, checked and released.
        writer.TakeAll();
        writer.ReleaseAll();
        EXPECT_EQ(q.KeptBytes(), 0u);
        EXPECT_EQ(q.Items(), 0u);
    }
}

TEST(FrameQueue, WrapsAtTheSoftEndAroundAKeptFrameAcrossIt) {
    FrameQueue q(16 * kMiB, 8192);
    const std::size_t size = 1000000;
    std::vector<std::uint8_t> frame(size);
    std::vector<QueueItem> taken;
    auto push = [&](int n) {
        for (int i = 0; i < n; ++i) {
            const std::size_t seq = taken.size() + q.Items();
            for (std::size_t b = 0; b < frame.size(); b += 4096) frame[b] = PatternByte(seq, b);
            ASSERT_TRUE(q.Push(Item(ItemKind::Frame, 1), frame.data(), frame.size()));
        }
    };
    auto take = [&] {
        while (const QueueItem* item = q.Front(0)) {
            taken.push_back(*item);
            q.Pop(true);
        }
    };
    auto intact = [&](std::size_t seq) {
        const std::uint8_t* p = q.Payload(taken[seq]);
        for (std::size_t b = 0; b < size; b += 4096) {
            if (p[b] != PatternByte(seq, b)) return false;
        }
        return true;
    };
    push(4);
    take();
    q.Release(taken[0].ticket);
    push(1);  // 4 MB in use: goes on past the first soft end (4 MiB), which grows
    take();
    EXPECT_LT(taken[4].offset, 4 * kMiB);
    EXPECT_GT(taken[4].offset + size, 4 * kMiB);
    for (int seq = 1; seq < 4; ++seq) q.Release(taken[seq].ticket);
    push(4);  // back to the start at the new soft end, up to the kept frame 4
    take();
    EXPECT_EQ(taken[5].offset, 0u);
    EXPECT_EQ(taken[8].offset, 3 * size);
    EXPECT_LE(taken[8].offset + size, taken[4].offset);
    push(1);  // past the kept frame
    take();
    EXPECT_GE(taken[9].offset, taken[4].offset + size);
    for (std::size_t seq = 4; seq < taken.size(); ++seq) EXPECT_TRUE(intact(seq)) << seq;
    // Released out of order: nothing is free until frame 4 is.
    for (std::size_t seq = taken.size() - 1; seq > 4; --seq) q.Release(taken[seq].ticket);
    EXPECT_GE(q.KeptBytes(), 6 * size);  // frames 4 to 9 and the skipped ring end
    EXPECT_TRUE(intact(4));
    q.Release(taken[4].ticket);
    EXPECT_EQ(q.KeptBytes(), 0u);
    push(1);
    take();
    EXPECT_EQ(taken.back().offset, 0u);
}

}  // namespace
}  // namespace zeb::test
