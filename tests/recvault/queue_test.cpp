// The bounded queue between camera threads and a drive's writer.
#include <gtest/gtest.h>

#include <numeric>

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

}  // namespace
}  // namespace zeb::test
