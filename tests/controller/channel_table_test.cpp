#include "controller_fixture.h"

using namespace zeb::controller;

namespace {

struct ChannelTableTest : zeb::test::ControllerFixture {
    void SetUp() override {
        ControllerFixture::SetUp();
        dlg->Set_ListControl_forMainDlg();
        for (int chNo : {1, 3, 12}) {
            int row = dlg->m_ListChannel.InsertItem(dlg->m_ListChannel.GetItemCount(),
                                                    std::to_string(chNo));
            for (int col = 1; col < 8; ++col) dlg->m_ListChannel.SetItemText(row, col, "x");
        }
    }
    std::vector<std::string> Row(int row) {
        std::vector<std::string> cells;
        for (int col = 0; col < 8; ++col) cells.push_back(dlg->m_ListChannel.GetItemText(row, col));
        return cells;
    }
};

TEST_F(ChannelTableTest, FindChannelRowMatchesTheNumberWithoutLeadingZeros) {
    EXPECT_EQ(dlg->FindChannelRow(1), 0);
    EXPECT_EQ(dlg->FindChannelRow(12), 2);
    EXPECT_EQ(dlg->FindChannelRow(2), 3);  // no row: the row count
    dlg->m_ListChannel.DeleteAllItems();
    EXPECT_EQ(dlg->FindChannelRow(1), 0);
}

TEST_F(ChannelTableTest, SetChannelStatusWritesTheTextAndItsExtraCell) {
    struct Case {
        int status;
        int column;
        const char* text;
    } cases[] = {
        {1, 4, "Initialized"},      {2, 4, "Try connect"},   {5, 4, "Connected"},
        {6, 4, "CAM open succeed"}, {7, 5, "Not recording"}, {8, 5, "Waiting"},
    };
    for (const auto& c : cases) {
        dlg->SetChannelStatus(2, c.status);  // channel 3 is row 1
        EXPECT_EQ(dlg->m_ListChannel.GetItemText(1, c.column), c.text) << c.status;
    }
    dlg->SetChannelStatus(2, 4);
    EXPECT_EQ(Row(1)[4], "Connected");
    EXPECT_EQ(Row(1)[5], "Recording");
    dlg->SetChannelStatus(2, 3);
    EXPECT_EQ(Row(1)[4], "Disconnected");
    EXPECT_EQ(Row(1)[5], "");
}

TEST_F(ChannelTableTest, AnOutOfRangeStatusEmptiesTheColumnOfThatNumber) {
    // Status 9 names a column that does not exist: nothing changes.
    auto before = dlg->m_ListChannel.Snapshot();
    dlg->SetChannelStatus(0, 9);
    EXPECT_EQ(dlg->m_ListChannel.Snapshot(), before);
    // Status 0 empties column 0 of the channel's row.
    dlg->SetChannelStatus(11, 0);  // channel 12 is row 2
    EXPECT_EQ(Row(2)[0], "");
    EXPECT_EQ(Row(2)[1], "x");
}

TEST_F(ChannelTableTest, AChannelWithoutARowShowsNothing) {
    auto before = dlg->m_ListChannel.Snapshot();
    dlg->SetChannelStatus(1, 5);  // channel 2 has no row
    dlg->SetChannelStatus(31, 4);
    EXPECT_EQ(dlg->m_ListChannel.Snapshot(), before);
}

TEST_F(ChannelTableTest, TheConnectionLineCountsConnectedAndConfiguredChannels) {
    dlg->UpdateConnectedCount();
    EXPECT_EQ(dlg->m_strConnection, "- Connected IP Camera: 0/0");
    dlg->m_Channel[0].bCameraToken = 1;
    dlg->m_Channel[5].bCameraToken = 1;
    dlg->m_Channel[5].bCameraConnect = 1;
    dlg->m_Channel[9].bCameraToken = 1;
    dlg->UpdateConnectedCount();
    EXPECT_EQ(dlg->m_strConnection, "- Connected IP Camera: 1/3");
    EXPECT_EQ(ui.connection, "- Connected IP Camera: 1/3");
    EXPECT_EQ(dlg->m_nCameraTotal, 3);
}

TEST_F(ChannelTableTest, SetChkReconnectTakesOnlyOneAsSet) {
    dlg->SetChkReconnect(4, 1);
    EXPECT_EQ(dlg->m_Channel[4].bChkReconnect.load(), 1);
    dlg->SetChkReconnect(4, 7);
    EXPECT_EQ(dlg->m_Channel[4].bChkReconnect.load(), 0);
}

TEST_F(ChannelTableTest, ConstructionTakesTheCurrentTimes) {
    EXPECT_EQ(dlg->m_nLogKeepDays, 30);
    EXPECT_EQ(dlg->m_stLastTimerLocal.wHour, 10);
    EXPECT_EQ(dlg->m_stLastTimerLocal.wMinute, 20);
    EXPECT_EQ(dlg->m_stLastTimerUtc.wHour, 9);  // Berlin is UTC+1 in December
    EXPECT_EQ(g_pMainDlg, dlg.get());
}

}  // namespace
