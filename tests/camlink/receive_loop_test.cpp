// The shared receive loop on socket pairs, and the delivery queue behind it.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camlink/delivery_queue.h"
#include "camlink/receive_loop.h"

namespace zeb::camlink {
namespace {

constexpr auto kWait = std::chrono::seconds(30);  // a bound for failures, not a measure

// One member: a socket pair whose far end the test writes; serve reads what came.
struct Pair {
    int ours = -1, far = -1;
    std::mutex mutex;
    std::condition_variable cv;
    std::string got;  // under mutex
    int serves = 0;   // under mutex
    bool closed = false;
    ServeFunction serve = [this](int) {
        char buffer[4096];
        const ssize_t n = recv(ours, buffer, sizeof buffer, MSG_DONTWAIT);
        std::lock_guard lock(mutex);
        ++serves;
        if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
        if (n == 0) closed = true;
        cv.notify_all();
        return n == 0 ? LoopStep::kDone : LoopStep::kGoOn;
    };

    Pair() {
        int fds[2];
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        ours = fds[0];
        far = fds[1];
    }
    ~Pair() {
        if (ours >= 0) close(ours);
        if (far >= 0) close(far);
    }
    void Send(const std::string& text) const {
        ASSERT_EQ(write(far, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    bool WaitFor(const std::function<bool()>& pred) {
        std::unique_lock lock(mutex);
        return cv.wait_for(lock, kWait, pred);
    }
    std::string Got() {
        std::lock_guard lock(mutex);
        return got;
    }
    int Serves() {
        std::lock_guard lock(mutex);
        return serves;
    }
};

TEST(ReceiveLoop, ServesEveryMemberItsOwnBytesInOrderAcrossLoops) {
    ReceiveLoops loops;
    constexpr int kMembers = ReceiveLoops::kSessionsPerLoop * 2 + 3;  // three loops
    std::vector<std::unique_ptr<Pair>> pairs;
    std::vector<LoopMember> members;
    for (int i = 0; i < kMembers; ++i) {
        pairs.push_back(std::make_unique<Pair>());
        members.push_back(loops.Add(pairs.back()->ours, pairs.back()->serve));
        ASSERT_TRUE(members.back());
    }
    EXPECT_NE(members.front().loop, members.back().loop);
    EXPECT_EQ(members[0].loop, members[ReceiveLoops::kSessionsPerLoop - 1].loop);
    std::vector<std::string> expected(kMembers);
    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kMembers; ++i) {
            const std::string part = std::to_string(i) + ":" + std::to_string(round) + ";";
            pairs[i]->Send(part);
            expected[i] += part;
        }
    }
    for (int i = 0; i < kMembers; ++i) {
        SCOPED_TRACE(i);
        EXPECT_TRUE(pairs[i]->WaitFor([&] { return pairs[i]->got.size() >= expected[i].size(); }));
        EXPECT_EQ(pairs[i]->Got(), expected[i]);
    }
    for (auto& member : members) loops.Remove(member);
    EXPECT_FALSE(members.front());
}

TEST(ReceiveLoop, MemberThatEndsIsDroppedAndMayStillBeRemoved) {
    ReceiveLoops loops;
    Pair pair;
    LoopMember member = loops.Add(pair.ours, pair.serve);
    ASSERT_TRUE(member);
    pair.Send("last");
    close(pair.far);
    pair.far = -1;
    EXPECT_TRUE(pair.WaitFor([&] { return pair.closed; }));
    const int serves = pair.Serves();
    // Dropped: the sweep and the closed socket's readiness call it no more.
    Pair other;  // a member served after it, so the loop has gone round since
    LoopMember second = loops.Add(other.ours, other.serve);
    other.Send("x");
    EXPECT_TRUE(other.WaitFor([&] { return other.got == "x"; }));
    EXPECT_TRUE(other.WaitFor([&] { return other.serves >= 3; }));  // sweeps
    EXPECT_EQ(pair.Serves(), serves);
    EXPECT_EQ(pair.Got(), "last");
    loops.Remove(member);
    loops.Remove(second);
}

TEST(ReceiveLoop, RemoveWaitsForTheServeInProgress) {
    ReceiveLoops loops;
    Pair pair;
    std::promise<void> entered, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> finished{false}, once{false};
    const ServeFunction serve = [&](int readMs) {
        if (!once.exchange(true)) {
            entered.set_value();
            released.wait();
            finished = true;
        }
        return pair.serve(readMs);
    };
    LoopMember member = loops.Add(pair.ours, serve);
    pair.Send("a");
    ASSERT_EQ(entered.get_future().wait_for(kWait), std::future_status::ready);
    bool finishedWhenRemoved = false;
    std::thread remover([&] {
        loops.Remove(member);
        finishedWhenRemoved = finished.load();
    });
    release.set_value();
    remover.join();
    EXPECT_TRUE(finishedWhenRemoved);
    const int serves = pair.Serves();
    pair.Send("after");
    Pair other;  // the loop goes on for the others
    LoopMember second = loops.Add(other.ours, other.serve);
    other.Send("y");
    EXPECT_TRUE(other.WaitFor([&] { return other.serves >= 3; }));
    EXPECT_EQ(pair.Serves(), serves);
    loops.Remove(second);
}

TEST(ReceiveLoop, PausedMemberIsNotReadUntilResumed) {
    ReceiveLoops loops;
    Pair pair, other;
    LoopMember member = loops.Add(pair.ours, pair.serve);
    LoopMember second = loops.Add(other.ours, other.serve);
    ASSERT_EQ(member.loop, second.loop);
    member.loop->SetReading(member.id, false);
    // One thread serves both: once the other is served again, no serve of the pair runs.
    const int before = other.Serves();
    EXPECT_TRUE(other.WaitFor([&] { return other.serves > before; }));
    const int serves = pair.Serves();
    pair.Send("held");
    other.Send("z");
    EXPECT_TRUE(other.WaitFor([&] { return other.got == "z" && other.serves >= before + 3; }));
    EXPECT_EQ(pair.Serves(), serves);
    EXPECT_EQ(pair.Got(), "");
    member.loop->SetReading(member.id, true);
    EXPECT_TRUE(pair.WaitFor([&] { return pair.got == "held"; }));
    loops.Remove(member);
    loops.Remove(second);
}

NETSDK_FRAME_TIME At(std::int64_t ticks) {
    return NETSDK_FRAME_TIME{ticks, ticks};
}

TEST(DeliveryQueue, FramesComeInOrderThenTheEnd) {
    DeliveryQueue queue;
    for (int i = 0; i < 100; ++i) {
        const std::vector<std::uint8_t> data(static_cast<std::size_t>(i + 1),
                                             static_cast<std::uint8_t>(i));
        queue.Push(data, i % 25 == 0, At(i * 3600));
    }
    queue.Flush();
    queue.End();
    DeliveryQueue::Frame frame;
    for (int i = 0; i < 100; ++i) {
        ASSERT_EQ(queue.Take(frame, true), DeliveryQueue::Next::kFrame);
        EXPECT_EQ(frame.data.size(), static_cast<std::size_t>(i + 1));
        EXPECT_EQ(frame.data.back(), static_cast<std::uint8_t>(i));
        EXPECT_EQ(frame.key, i % 25 == 0);
        EXPECT_EQ(frame.time.llDts, i * 3600);
        queue.Recycle(std::move(frame.data));
    }
    EXPECT_EQ(queue.Take(frame, true), DeliveryQueue::Next::kEnded);
    EXPECT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kEnded);
}

TEST(DeliveryQueue, EmptyWithoutWaitingAndStopDropsWhatIsQueued) {
    DeliveryQueue queue;
    DeliveryQueue::Frame frame;
    EXPECT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kEmpty);
    const std::vector<std::uint8_t> data(10, 1);
    queue.Push(data, true, At(0));
    queue.Stop();
    EXPECT_EQ(queue.Take(frame, true), DeliveryQueue::Next::kStopped);
    queue.Push(data, true, At(1));  // after Stop: nothing
    EXPECT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kStopped);
}

TEST(DeliveryQueue, WaitingTakeWakesForFramesTheEndAndStop) {
    struct Case {
        const char* name;
        void (*act)(DeliveryQueue&);
        DeliveryQueue::Next expected;
    };
    const Case cases[] = {
        {"pushed and flushed",
         [](DeliveryQueue& q) {
             q.Push(std::vector<std::uint8_t>(5, 1), true, At(0));
             q.Flush();
         },
         DeliveryQueue::Next::kFrame},
        {"ended", [](DeliveryQueue& q) { q.End(); }, DeliveryQueue::Next::kEnded},
        {"stopped", [](DeliveryQueue& q) { q.Stop(); }, DeliveryQueue::Next::kStopped},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryQueue queue;
        std::promise<DeliveryQueue::Next> result;
        std::thread taker([&] {
            DeliveryQueue::Frame frame;
            result.set_value(queue.Take(frame, true));
        });
        c.act(queue);
        taker.join();
        EXPECT_EQ(result.get_future().get(), c.expected);
    }
}

struct BoundCase {
    const char* name;
    std::size_t frameBytes;
    std::size_t framesToPause;  // the push that reaches the bound
};

TEST(DeliveryQueue, ReadingPausesAtTheBoundAndResumesAtHalf) {
    const BoundCase cases[] = {
        {"by frames", 100, DeliveryQueue::kPauseFrames},
        {"by bytes", 1024 * 1024, DeliveryQueue::kPauseBytes / (1024 * 1024)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryQueue queue;
        std::vector<bool> calls;
        queue.SetReadControl([&](bool reading) { calls.push_back(reading); });
        const std::vector<std::uint8_t> data(c.frameBytes, 7);
        for (std::size_t i = 0; i + 1 < c.framesToPause; ++i) queue.Push(data, false, At(0));
        EXPECT_TRUE(calls.empty());
        queue.Push(data, false, At(0));
        EXPECT_EQ(calls, std::vector<bool>{false});
        // Past the bound nothing is dropped: one read's frames still come in.
        for (int i = 0; i < 5; ++i) queue.Push(data, false, At(0));
        const std::size_t queued = c.framesToPause + 5;
        DeliveryQueue::Frame frame;
        std::size_t taken = 0;
        while (calls.size() == 1) {
            ASSERT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kFrame);
            ++taken;
        }
        EXPECT_EQ(calls, (std::vector<bool>{false, true}));
        EXPECT_GE(taken, queued / 2);
        while (queue.Take(frame, false) == DeliveryQueue::Next::kFrame) ++taken;
        EXPECT_EQ(taken, queued);
    }
}

TEST(DeliveryQueue, RecycledBuffersServeTheNextFrames) {
    DeliveryQueue queue;
    const std::vector<std::uint8_t> big(64 * 1024, 1), small(1000, 2);
    queue.Push(big, true, At(0));
    DeliveryQueue::Frame frame;
    ASSERT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kFrame);
    const std::uint8_t* buffer = frame.data.data();
    queue.Recycle(std::move(frame.data));
    queue.Push(small, false, At(1));
    ASSERT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kFrame);
    EXPECT_EQ(frame.data.data(), buffer);
    EXPECT_EQ(frame.data, small);
}

}  // namespace
}  // namespace zeb::camlink
