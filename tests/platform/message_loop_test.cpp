#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/message_loop.h"
#include "support/fake_clock.h"
#include "support/loop_driver.h"

using zeb::platform::MessageLoop;
using zeb::test::FakeClock;

namespace {

struct LoopFixture : ::testing::Test {
    FakeClock clock;
    MessageLoop loop{clock};
    std::vector<std::pair<UINT, WPARAM>> seen;
    std::thread::id handlerThread;

    void SetUp() override {
        loop.BindToCurrentThread();
        loop.SetHandler([this](UINT msg, WPARAM w, LPARAM l) -> LRESULT {
            handlerThread = std::this_thread::get_id();
            seen.emplace_back(msg, w);
            return static_cast<LRESULT>(w) + l;
        });
    }
};

TEST_F(LoopFixture, PostedMessagesRunInOrderOnTheLoopThread) {
    std::thread worker([this] {
        for (WPARAM i = 0; i < 3; ++i) loop.PostMessage(WM_USER, i, 0);
    });
    worker.join();
    loop.RunPending();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_EQ(seen[0].second, 0u);
    EXPECT_EQ(seen[2].second, 2u);
    EXPECT_EQ(handlerThread, std::this_thread::get_id());
}

TEST_F(LoopFixture, SendFromAnotherThreadWaitsForTheHandlersAnswer) {
    LRESULT answer = 0;
    std::thread worker([&] { answer = loop.SendMessage(WM_USER, 40, 2); });
    while (seen.empty()) loop.PumpOne(10);
    worker.join();
    EXPECT_EQ(answer, 42);
}

TEST_F(LoopFixture, SendOnTheLoopThreadRunsAtOnce) {
    EXPECT_EQ(loop.SendMessage(WM_USER, 1, 1), 2);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopFixture, SendAfterQuitAnswersZeroWithoutWaiting) {
    loop.Quit();
    LRESULT answer = -1;
    std::thread worker([&] { answer = loop.SendMessage(WM_USER, 5, 5); });
    worker.join();
    EXPECT_EQ(answer, 0);
    EXPECT_FALSE(loop.PumpOne(0));
}

TEST_F(LoopFixture, QuitReleasesASenderThatIsAlreadyWaiting) {
    std::atomic<bool> returned{false};
    std::thread worker([&] {
        loop.SendMessage(WM_USER, 1, 0);
        returned = true;
    });
    while (!returned) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        loop.Quit();
    }
    worker.join();
    EXPECT_TRUE(returned);
}

TEST_F(LoopFixture, PeriodicTimerFiresOncePerPeriodOnTheVirtualClock) {
    loop.SetTimer(7, 1000);
    zeb::test::RunFor(clock, loop, 3500);
    ASSERT_EQ(seen.size(), 3u);
    for (auto& [msg, id] : seen) {
        EXPECT_EQ(msg, WM_TIMER);
        EXPECT_EQ(id, 7u);
    }
}

TEST_F(LoopFixture, MissedPeriodsCoalesceIntoOneTimerMessage) {
    loop.SetTimer(7, 1000);
    clock.Advance(10000);
    loop.RunPending();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopFixture, KillTimerInsideItsHandlerStopsIt) {
    loop.SetTimer(9, 100);
    loop.SetHandler([this](UINT msg, WPARAM w, LPARAM) -> LRESULT {
        seen.emplace_back(msg, w);
        loop.KillTimer(static_cast<UINT>(w));
        return 0;
    });
    zeb::test::RunFor(clock, loop, 1000);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_FALSE(loop.HasTimer(9));
}

TEST_F(LoopFixture, SetTimerAgainRestartsThePeriod) {
    loop.SetTimer(3, 1000);
    zeb::test::RunFor(clock, loop, 900);
    loop.SetTimer(3, 1000);
    zeb::test::RunFor(clock, loop, 900);
    EXPECT_TRUE(seen.empty());
    zeb::test::RunFor(clock, loop, 100);
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopFixture, QueuedMessagesRunBeforeDueTimers) {
    loop.SetTimer(1, 10);
    clock.Advance(10);
    loop.PostMessage(WM_USER, 99, 0);
    loop.RunPending();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, WM_USER);
    EXPECT_EQ(seen[1].first, WM_TIMER);
}

// The deadlock a plain wait would cause: the loop waits for a worker that
// itself needs the loop to answer.
TEST_F(LoopFixture, WaitDispatchingServesAWorkerThatSendsToTheLoop) {
    std::atomic<bool> done{false};
    std::thread worker([&] {
        loop.SendMessage(WM_USER, 1, 0);
        done = true;
    });
    EXPECT_TRUE(loop.WaitDispatching([&] { return done.load(); }));
    worker.join();
    EXPECT_EQ(seen.size(), 1u);
}

TEST_F(LoopFixture, InvokeRunsAClosureOnTheLoopThread) {
    std::thread::id ran;
    std::thread worker(
        [&] { EXPECT_TRUE(loop.Invoke([&] { ran = std::this_thread::get_id(); })); });
    while (ran == std::thread::id()) loop.PumpOne(10);
    worker.join();
    EXPECT_EQ(ran, std::this_thread::get_id());
}

}  // namespace

namespace {

TEST_F(LoopFixture, DropPostedMessagesHandsOverQueuedMessagesOnly) {
    int closures = 0;
    loop.PostMessage(WM_USER, 1, 10);
    loop.Post([&] { ++closures; });
    loop.PostMessage(WM_USER + 1, 2, 20);
    std::vector<std::pair<UINT, LPARAM>> dropped;
    loop.DropPostedMessages([&](UINT msg, WPARAM, LPARAM l) { dropped.emplace_back(msg, l); });
    EXPECT_EQ(dropped, (std::vector<std::pair<UINT, LPARAM>>{{WM_USER, 10}, {WM_USER + 1, 20}}));
    loop.RunPending();
    EXPECT_TRUE(seen.empty()) << "a dropped message was still dispatched";
    EXPECT_EQ(closures, 1);
}

}  // namespace
