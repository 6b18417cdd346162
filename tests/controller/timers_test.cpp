#include "controller_fixture.h"

using ::testing::Return;
using namespace zeb::controller;

namespace {

struct TimersTest : zeb::test::ControllerFixture {
    void StartOk() {
        ASSERT_EQ(Start(), 1);
        ClearScreen();
    }
};

TEST_F(TimersTest, TheRestartCountdownTicksSixteenTimes) {
    StartOk();
    loop.SetTimer(TIMER_RECONNECT, 15000);
    dlg->m_bRebootFS = 1;
    dlg->m_Channel[4].bChkReconnect = 1;

    // Ten ticks: counts 15..6, the reconnect timer stopped on the first.
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).Times(0);
    Run(10000);
    EXPECT_FALSE(loop.HasTimer(TIMER_RECONNECT));
    EXPECT_EQ(dlg->m_Channel[4].bChkReconnect.load(), 0);
    ::testing::Mock::VerifyAndClearExpectations(&parts.cameras);

    // The eleventh tick (count 5) closes the sessions and the store.
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).WillOnce(Return(0));
    EXPECT_CALL(parts.recording, Unload_FileSystem()).WillOnce(Return(0));
    EXPECT_CALL(parts.cameras, Connect_usingNVRCameraList()).Times(0);
    Run(5000);
    ::testing::Mock::VerifyAndClearExpectations(&parts.cameras);
    ::testing::Mock::VerifyAndClearExpectations(&parts.recording);
    EXPECT_EQ(dlg->m_nRebootCount, 0);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 1);

    // The sixteenth starts everything again.
    EXPECT_CALL(parts.recording, Update_FixedDrvList()).WillOnce(Return(1));
    EXPECT_CALL(parts.cameras, Load_NVRCameraList());
    EXPECT_CALL(parts.cameras, Connect_usingNVRCameraList()).WillOnce(Return(1));
    EXPECT_CALL(parts.recording, Set_NVRFileSystem()).WillOnce(Return(1));
    Run(1000);
    EXPECT_EQ(dlg->m_nRebootCount, 15);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 0);
    EXPECT_EQ(mmTimers.Running(), 1);
    EXPECT_EQ(mmTimers.Started(), 2);

    std::vector<std::string> expected;
    for (int n = 15; n >= 6; --n)
        expected.push_back("Set reboot time: " + std::string(n < 10 ? "0" : "") +
                           std::to_string(n) + "sec\n");
    expected.push_back("Unload_ZEBCameraSDK() failed.");
    expected.push_back("Unload_FileSystem() failed.");
    for (int n = 5; n >= 1; --n)
        expected.push_back("Set reboot time: 0" + std::to_string(n) + "sec\n");
    EXPECT_EQ(Screen(), expected);

    // Idle again: nothing more.
    Run(3000);
    EXPECT_EQ(Screen().size(), expected.size());
}

TEST_F(TimersTest, TheRestartReportsEachFailingStep) {
    StartOk();
    dlg->m_bRebootFS = 1;
    dlg->m_nRebootCount = 1;
    ON_CALL(parts.recording, Update_FixedDrvList()).WillByDefault(Return(0));
    ON_CALL(parts.recording, Set_NVRFileSystem()).WillByDefault(Return(0));
    Run(2000);
    EXPECT_EQ(Screen(), (std::vector<std::string>{
                            "Set reboot time: 01sec\n", "Update_FixedDrvList() failed.",
                            "Set_NVRFileSystem() failed.", "Start_FileSystem() failed."}));
}

TEST_F(TimersTest, TheFirstScheduleTickAcrossAnHourRefreshesTheSchedule) {
    Destroy();
    clock.SetWall(zeb::test::UtcMs(2026, 12, 24, 10, 59, 59) + 500);
    Create(parts.All());
    StartOk();
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(1);
    Run(1000);
    EXPECT_EQ(Screen(), (std::vector<std::string>{"Update_RecordSchedule Start",
                                                  "Update_RecordSchedule End"}));
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(0);
    Run(5000);
}

// Rows: connected without a letter, with a letter, disconnected without one.
TEST_F(TimersTest, AConnectedRowWithoutScheduleLetterRefreshesAfterItAndEveryLaterRow) {
    StartOk();
    struct Row {
        const char* chNo;
        const char* status;
        const char* letter;
    };
    struct Case {
        std::vector<Row> rows;
        int refreshes;
    } cases[] = {
        {{{"1", "Connected", "C"},
          {"2", "Connected", ""},
          {"3", "Disconnected", ""},
          {"4", "Connected", "E"}},
         3},
        {{{"1", "Connected", ""}}, 1},
        {{{"1", "Connected", "N"}, {"2", "Try connect", ""}}, 0},
        {{}, 0},
    };
    for (const auto& c : cases) {
        dlg->m_ListChannel.DeleteAllItems();
        for (const auto& r : c.rows) {
            int row = dlg->m_ListChannel.InsertItem(dlg->m_ListChannel.GetItemCount(), r.chNo);
            dlg->m_ListChannel.SetItemText(row, COL_CSTATUS, r.status);
            dlg->m_ListChannel.SetItemText(row, COL_SCHEDULE, r.letter);
        }
        ClearScreen();
        EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(c.refreshes);
        dlg->OnScheduleClock();
        ::testing::Mock::VerifyAndClearExpectations(&parts.recording);
        EXPECT_EQ(Screen(),
                  std::vector<std::string>(c.refreshes, "Update_RecordSchedule Start (Reboot) "));
    }
}

TEST_F(TimersTest, LocalMidnightStartsOneLogCleanUp) {
    Destroy();
    clock.SetWall(zeb::test::LocalMs(2026, 12, 24, 23, 59, 30));
    Create(parts.All());
    StartOk();
    EXPECT_CALL(parts.cameras, checkConnection2Receive()).Times(3);
    Run(60000);  // 00:00:30 on the next day
    loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
    Run(120000);
    loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
    auto lines = Screen();
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "Timer clearLogFile."), 1);
    int cleanups = 0;
    for (int i = 0; i < dlg->m_ListLog.GetItemCount(); ++i)
        if (dlg->m_ListLog.GetItemText(i, 0).find("DeleteLogFileThread") != std::string::npos)
            ++cleanups;
    EXPECT_EQ(cleanups, 1);
}

TEST_F(TimersTest, AClockSetBackADayAlsoStartsTheCleanUp) {
    StartOk();
    Run(60000);
    EXPECT_TRUE(Screen().empty());
    clock.SetWall(clock.UnixMs() - 86400000);
    Run(60000);
    loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
    EXPECT_EQ(Screen(), std::vector<std::string>{"Timer clearLogFile."});
}

TEST_F(TimersTest, TheReconnectTimerIsAOneShotRetry) {
    StartOk();
    EXPECT_CALL(parts.cameras, StartReconnectThread()).Times(1);
    loop.SetTimer(TIMER_RECONNECT, 15000);
    Run(45000);
    EXPECT_FALSE(loop.HasTimer(TIMER_RECONNECT));
}

TEST_F(TimersTest, TheCompanionWatchStartsRelayThenWebServerEveryTenSeconds) {
    StartOk();
    {
        ::testing::InSequence order;
        for (int i = 0; i < 2; ++i) {
            EXPECT_CALL(parts.companions, Run_NVRStreamRelay());
            EXPECT_CALL(parts.companions, Run_SandpiperWebServer());
        }
    }
    Run(20000);
}

TEST_F(TimersTest, AnUnknownTimerIdChangesNothing) {
    StartOk();
    dlg->OnTimer(4242);
    EXPECT_TRUE(Screen().empty());
}

TEST_F(TimersTest, TheMultimediaTimerRefreshesUntilExit) {
    StartOk();
    EXPECT_CALL(parts.cameras, OnReceiveRefresh()).Times(1);
    mmTimers.FireAll();
    dlg->m_bExiting = 1;
    mmTimers.FireAll();
    dlg->m_bExiting = 0;
}

}  // namespace
