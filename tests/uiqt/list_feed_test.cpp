// The feed between a list model and the GUI: writes coalesce into one wake,
// appends and single cells travel alone, anything that moves rows is sent whole.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "ui/qt/list_feed.h"

using namespace zeb::ui;
using zeb::ui::qt::ListFeed;
using zeb::ui::qt::ListUpdate;

namespace {

struct FeedTest : ::testing::Test {
    ListModel model;
    std::atomic<int> wakes{0};
    std::unique_ptr<ListFeed> feed;
    void SetUp() override {
        model.InsertColumn(0, "ChNo", 50);
        model.InsertColumn(1, "Receive", 80);
        feed = std::make_unique<ListFeed>(model, [this] { ++wakes; });
    }
    ListUpdate Take() {
        ListUpdate u;
        EXPECT_TRUE(feed->Take(u));
        return u;
    }
};

TEST_F(FeedTest, FirstTakeIsWholeThenAppendsAndCellsTravelAlone) {
    EXPECT_EQ(wakes, 1);
    ListUpdate first = Take();
    EXPECT_TRUE(first.full);
    EXPECT_EQ(first.columns.size(), 2u);
    EXPECT_TRUE(first.rows.empty());

    model.InsertItem(0, "1");
    model.InsertItem(1, "2");
    model.SetItemText(1, 1, "25");
    ListUpdate appended = Take();
    EXPECT_FALSE(appended.full);
    EXPECT_EQ(appended.appendAt, 0);
    EXPECT_EQ(appended.appended, (std::vector<std::vector<std::string>>{{"1", ""}, {"2", "25"}}));
    EXPECT_TRUE(appended.cells.empty()) << "cells of appended rows come with them";

    // Many writes from a camera thread: one wake, the last text of each cell.
    wakes = 0;
    std::thread camera([&] {
        for (int n = 0; n < 1000; ++n) model.SetItemText(n % 2, 1, std::to_string(n));
    });
    camera.join();
    EXPECT_EQ(wakes, 1);
    ListUpdate cells = Take();
    ASSERT_EQ(cells.cells.size(), 2u);
    EXPECT_EQ(cells.cells[0].text, "998");
    EXPECT_EQ(cells.cells[1].text, "999");
    EXPECT_TRUE(Take().Empty());
}

TEST_F(FeedTest, AnInsertAboveShownRowsOrADeleteSendsTheWholeList) {
    model.InsertItem(0, "2");
    Take();
    Take();
    model.InsertItem(0, "1");
    ListUpdate moved = Take();
    EXPECT_TRUE(moved.full);
    EXPECT_EQ(moved.rows, (std::vector<std::vector<std::string>>{{"1", ""}, {"2", ""}}));
    model.DeleteItem(0);
    EXPECT_TRUE(Take().full);
    model.DeleteAllItems();
    ListUpdate cleared = Take();
    EXPECT_TRUE(cleared.full);
    EXPECT_TRUE(cleared.rows.empty());
}

TEST_F(FeedTest, AfterDetachNothingIsReadOrWoken) {
    Take();
    feed->Detach();
    EXPECT_FALSE(feed->Attached());
    wakes = 0;
    model.InsertItem(0, "1");
    EXPECT_EQ(wakes, 0);
    ListUpdate u;
    EXPECT_FALSE(feed->Take(u));
}

}  // namespace
