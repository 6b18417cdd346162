// Connect results, closed sessions, reconnect passes, the watchdog, the refresh
// and the unload, on the scripted SDK and the virtual clock.
#include <thread>

#include "cameras_fixture.h"

namespace zeb::test {
namespace {

using ::testing::_;

struct Lifecycle : CamerasFixture {
    // Channels 1 and 3 configured and open.
    void Configure(FakeCameraScript::Answer answer = FakeCameraScript::Answer::kLater) {
        WriteDevices({Entry(1, "10.0.0.1", 554), Entry(3, "10.0.0.3", 8554, "ZN-D355")});
        sdk.Script(0).answer = answer;
        sdk.Script(2).answer = answer;
        StartCameras();
        ClearScreen();
    }
    // Connect result of a channel, dispatched.
    void Answer(int chNo, WPARAM result) {
        FakeCameraSession* s = sdk.Session(chNo - 1);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->AnswerConnect(result));
        loop.RunPending();
    }
    void Frame(int chNo) {
        FakeCameraSession* s = sdk.Session(chNo - 1);
        ASSERT_NE(s, nullptr);
        ASSERT_TRUE(s->DeliverFrame(std::vector<BYTE>(100, 7), NETSDK_FRAME_KEY));
    }
};

TEST_F(Lifecycle, SuccessfulConnectWithRateZeroAndMjpegOnPlatform2) {
    Configure();
    sdk.Script(2).frameRate = 0;
    sdk.Script(2).codecName = "MJPEG";
    sdk.Script(2).size = {640, 480};
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(::testing::AtLeast(1));
    cams->StartReconnectThread();
    // The pass waits for both answers; answer them from here as the SDK would.
    loop.WaitDispatching([&] { return sdk.Session(2) && sdk.Session(2)->connectPending(); }, 1);
    loop.WaitDispatching([&] { return sdk.Session(0) && sdk.Session(0)->connectPending(); }, 1);
    Answer(3, NETSDK_CONNECT_OK);
    Answer(1, NETSDK_CONNECT_OK);
    WaitPass();

    EXPECT_EQ(Ch(3).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(3).nFrameRate.load(), 30);
    EXPECT_EQ(Ch(3).nVideoWidth.load(), 640);
    EXPECT_EQ(Ch(3).nVideoHeight.load(), 480);
    EXPECT_EQ(Ch(3).bTryConnect.load(), 0);
    EXPECT_EQ(dlg->m_Channel[2].m_DataRef.byCodec, 4);
    EXPECT_EQ(dlg->m_Channel[0].m_DataRef.byCodec, 2);  // H264
    EXPECT_EQ(Ch(1).nFrameRate.load(), 25);
    EXPECT_TRUE(OnScreen("[03] 10.0.0.3:8554 connected. -  OnCameraConnectResult()"));
    EXPECT_EQ(Cell(1, core::COL_CSTATUS), "Connected");
    // Opened in the record store and playing.
    EXPECT_EQ(store.Count("FS_CameraOpen"), 2);
    EXPECT_NE(dlg->m_Channel[2].m_hFsCamera.load(), 0U);
    EXPECT_TRUE(sdk.Session(2)->playing());
    EXPECT_EQ(dlg->m_nCameraConnected, 2);
    const auto connect = sdk.Calls("Connect", 2);
    ASSERT_EQ(connect.size(), 1U);
    EXPECT_EQ(connect[0].args, "10.0.0.3 8554 admin pw3 1 3 5 0 0 0");
}

TEST_F(Lifecycle, CodecTable) {
    struct Row {
        const char* codec;
        int platform;
        int codecResult;
        BYTE expected;
    } rows[] = {{"MPEG4", 1, 0, 1}, {"H264", 3, 0, 2},  {"MJPEG", 1, 0, 3},
                {"MJPEG", 3, 0, 3}, {"MJPEG", 0, 0, 0}, {"mjpeg", 2, 0, 0},
                {"H264", 1, -3, 0}, {"H265", 0, 0, 5},  {"HEVC", 1, 0, 0}};
    Configure();
    for (const Row& r : rows) {
        SCOPED_TRACE(std::string(r.codec) + " on " + std::to_string(r.platform));
        Ch(1).nPlatform = r.platform;
        Ch(1).bCameraConnect = 0;
        sdk.Script(0).codecName = r.codec;
        sdk.Script(0).codecResult = r.codecResult;
        ClearScreen();
        cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
        EXPECT_EQ(dlg->m_Channel[0].m_DataRef.byCodec, r.expected);
        EXPECT_EQ(OnScreen("Ch 01: (-1037)-(-3)"), r.codecResult != 0);
    }
}

TEST_F(Lifecycle, FailedConnectClearsTheChannelAndLogs1031) {
    Configure();
    Ch(3).nVideoWidth = 9;
    Ch(3).nFrameRate = 9;
    Ch(3).bTryConnect = 1;
    Ch(3).bChkReconnect = 1;
    dlg->m_nPendingConnect = 1;
    cams->OnCameraConnectResult(NETSDK_CONNECT_TIMEOUT, reinterpret_cast<LPARAM>(&Ch(3)));
    // The session tells no reason of its own: the result's code speaks.
    EXPECT_EQ(Screen(), (std::vector<std::string>{"Ch 03: (-1031)",
                                                  "Ch 03: camera did not answer in time."}));
    EXPECT_EQ(dlg->m_Channel[2].Reason(), "camera did not answer in time");
    EXPECT_EQ(Ch(3).nVideoWidth.load(), 0);
    EXPECT_EQ(Ch(3).nFrameRate.load(), 0);
    EXPECT_EQ(Ch(3).bTryConnect.load(), 0);
    EXPECT_EQ(Ch(3).bChkReconnect.load(), 0);
    EXPECT_EQ(dlg->m_nPendingConnect.load(), 0);
}

// The lines of one channel ("Ch 01: ..."), in order.
std::vector<std::string> ChannelLines(const std::vector<std::string>& screen, const char* prefix) {
    std::vector<std::string> out;
    for (const auto& line : screen)
        if (line.rfind(prefix, 0) == 0) out.push_back(line);
    return out;
}

TEST_F(Lifecycle, FailedConnectLogsTheSessionsReasonRightAfterThe1031Line) {
    struct Case {
        WPARAM code;
        const char* detail;
        const char* reason;
    };
    const Case cases[] = {
        {NETSDK_CONNECT_UNAUTHORIZED, "DESCRIBE: 401 Unauthorized",
         "camera refused the credentials (DESCRIBE: 401 Unauthorized)"},
        {NETSDK_CONNECT_NOT_FOUND, "DESCRIBE: 404 Not Found",
         "camera has no stream at that path (DESCRIBE: 404 Not Found)"},
        {NETSDK_CONNECT_TRANSPORT_REFUSED, "SETUP: 461 Unsupported Transport",
         "camera refused the transport (SETUP: 461 Unsupported Transport)"},
        {NETSDK_CONNECT_UNREACHABLE, "open: Connection refused",
         "camera unreachable (open: Connection refused)"},
        {NETSDK_CONNECT_TIMEOUT, "", "camera did not answer in time"},
        {NETSDK_CONNECT_NO_DATA, "first frames: timed out",
         "no video data from the camera (first frames: timed out)"},
        {NETSDK_CONNECT_NO_VIDEO, "", "stream carries no video"},
        {NETSDK_CONNECT_CODEC_UNSUPPORTED, "HEVC",
         "camera sends video in a codec that cannot be recorded (HEVC)"},
        {NETSDK_CONNECT_CANCELLED, "", "connect cancelled"},
        {NETSDK_CONNECT_FAILED, "describe: 500", "connection failed (describe: 500)"},
        {99, "", "connection failed"},
    };
    Configure(FakeCameraScript::Answer::kFailed);
    bool first = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        sdk.Script(0).failCode = c.code;
        sdk.Script(0).reasonDetail = c.detail;
        ClearScreen();
        if (first) {
            Pass();
        } else {
            Run(15000);
            WaitPass();
        }
        first = false;
        EXPECT_EQ(
            ChannelLines(Screen(), "Ch 01: "),
            (std::vector<std::string>{"Ch 01: (-1031)", std::string("Ch 01: ") + c.reason + "."}));
        EXPECT_EQ(dlg->m_Channel[0].Reason(), c.reason);
    }
}

TEST_F(Lifecycle, ConnectedCameraClearsTheReasonUnlessItsCodecCannotBeRecorded) {
    Configure();
    dlg->m_Channel[0].SetReason("camera refused the credentials");
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_EQ(dlg->m_Channel[0].Reason(), "");
    EXPECT_TRUE(ChannelLines(Screen(), "Ch 01: ").empty());

    ClearScreen();
    sdk.Script(0).codecName = "HEVC";
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_EQ(ChannelLines(Screen(), "Ch 01: "),
              std::vector<std::string>{
                  "Ch 01: camera sends video in a codec that cannot be recorded (HEVC)."});
    EXPECT_EQ(dlg->m_Channel[0].Reason(),
              "camera sends video in a codec that cannot be recorded (HEVC)");
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);  // still connected

    // A codec the sdk could not name is not blamed (its -1037 line says it).
    ClearScreen();
    sdk.Script(0).codecResult = NETSDK_E_NO_INFO;
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_EQ(ChannelLines(Screen(), "Ch 01: "), std::vector<std::string>{"Ch 01: (-1037)-(-3)"});
    EXPECT_EQ(dlg->m_Channel[0].Reason(), "");
}

TEST_F(Lifecycle, LostStreamLogsTheSessionsReasonRightAfterTheDisconnectedLine) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_EQ(dlg->m_Channel[0].Reason(), "");
    ClearScreen();
    sdk.Script(0).reasonDetail = "no data for 10 s";
    ASSERT_TRUE(sdk.Session(0)->DropConnection(NETSDK_CONNECT_NO_DATA));
    loop.RunPending();
    const auto screen = Screen();
    ASSERT_GE(screen.size(), 2U);
    EXPECT_EQ(screen[0], "[01] 10.0.0.1:554 disconnected. -  OnCameraCloseSession()");
    EXPECT_EQ(screen[1], "Ch 01: no video data from the camera (no data for 10 s).");
    EXPECT_EQ(dlg->m_Channel[0].Reason(), "no video data from the camera (no data for 10 s)");
}

TEST_F(Lifecycle, ResolutionAndPlayFailuresAreLogged) {
    Configure();
    sdk.Script(0).sizeResult = NETSDK_E_NO_INFO;
    sdk.Script(0).playResult = NETSDK_E_STATE;
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_TRUE(OnScreen("Ch 01: (-1038)-(-3)"));
    EXPECT_TRUE(OnScreen("Ch 01: (-1035)-(-1)"));
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);  // Play failed
}

TEST_F(Lifecycle, RecordStoreRefusalLeavesTheCameraConnectedWithoutPlay) {
    Configure();
    store.FailNext("FS_CameraOpen", FS_ERR_NOT_OPEN);
    EXPECT_CALL(parts.recording, Update_RecordSchedule()).Times(0);
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_TRUE(OnScreen("Ch 01: (-1036)-(-1)"));
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_TRUE(sdk.Calls("Play", 0).empty());
}

TEST_F(Lifecycle, ResultForARecordNotInTheTableOrWithoutSessionTouchesNothing) {
    Configure();
    core::ChannelRecord stranger;
    stranger.nChNo = 1;
    dlg->m_nPendingConnect = 2;
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&stranger));
    cams->OnCameraConnectResult(0, reinterpret_cast<LPARAM>(&Ch(2)));  // no session
    EXPECT_EQ(dlg->m_nPendingConnect.load(), 0);
    EXPECT_TRUE(Screen().empty());
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 0);
}

TEST_F(Lifecycle, CloseSessionClearsConnectionStoreHandleAndFrameClock) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
    Frame(1);
    EXPECT_NE(dlg->m_Channel[0].m_stLastRecvUtc.wYear, 0);
    dlg->m_Channel[0].m_nFrameInterval = 40;
    ClearScreen();
    ASSERT_TRUE(sdk.Session(0)->DropConnection());
    loop.RunPending();
    EXPECT_EQ(Screen()[0], "[01] 10.0.0.1:554 disconnected. -  OnCameraCloseSession()");
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);
    EXPECT_EQ(Ch(1).bChkReconnect.load(), 0);
    EXPECT_EQ(dlg->m_Channel[0].m_hFsCamera.load(), 0U);
    EXPECT_EQ(store.Count("FS_CameraClose"), 1);
    EXPECT_EQ(dlg->m_Channel[0].m_nFrameInterval, 0);
    EXPECT_EQ(dlg->m_Channel[0].m_stLastRecvUtc.wYear, 0);
    EXPECT_EQ(dlg->m_Channel[0].m_stLastRecvLocal.wYear, 0);
    EXPECT_NE(dlg->m_Channel[0].m_pNetOpen, nullptr);  // the session stays for the next pass
    EXPECT_EQ(dlg->m_nCameraConnected, 1);
}

TEST_F(Lifecycle, ALostStreamAndItsReconnectAreCameraLostAndBackInTheEventIndex) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
    // The first connect is no event.
    EXPECT_EQ(store.Count("Event_Write"), 0);
    const FS_HANDLE first = dlg->m_Channel[0].m_hFsCamera.load();
    ASSERT_TRUE(sdk.Session(0)->DropConnection());
    loop.RunPending();
    auto events = store.CallsOf("Event_Write");
    ASSERT_EQ(events.size(), 1U);
    EXPECT_EQ(events[0].event.nEventType, FS_EVENT_CAMERA_LOST);
    EXPECT_EQ(events[0].event.nEventChNo, 1);
    EXPECT_EQ(events[0].handle, first);  // written before its store channel closed
    Pass();
    ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
    events = store.CallsOf("Event_Write");
    ASSERT_EQ(events.size(), 2U);
    EXPECT_EQ(events[1].event.nEventType, FS_EVENT_CAMERA_BACK);
    EXPECT_EQ(events[1].handle, dlg->m_Channel[0].m_hFsCamera.load());
}

TEST_F(Lifecycle, CloseSessionDuringExitChangesNothing) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    dlg->m_bExiting = 1;
    ClearScreen();
    cams->OnCameraCloseSession(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_TRUE(Screen().empty());
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_NE(dlg->m_Channel[0].m_hFsCamera.load(), 0U);
}

TEST_F(Lifecycle, FailingCameraIsRetriedEvery15SecondsForEver) {
    Configure(FakeCameraScript::Answer::kFailed);
    Pass();
    for (int pass = 2; pass <= 6; ++pass) {
        SCOPED_TRACE(pass);
        EXPECT_TRUE(loop.HasTimer(core::TIMER_RECONNECT));
        Run(14999);
        EXPECT_EQ(sdk.Calls("Connect", 0).size(), static_cast<std::size_t>(pass - 1));
        Run(1);
        WaitPass();
        EXPECT_EQ(sdk.Calls("Connect", 0).size(), static_cast<std::size_t>(pass));
    }
    EXPECT_EQ(CountOnScreen("Ch 01: (-1031)"), 6);
    EXPECT_TRUE(OnScreen("CH[01] Thread_Update_TryCameraReconnect :  Connect - 0"));
}

TEST_F(Lifecycle, RejectedConnectGetsANewSessionAndIsFlaggedInTheNextPass) {
    Configure();
    sdk.Script(0).connectResult = NETSDK_E_STATE;
    sdk.Script(2).answer = FakeCameraScript::Answer::kConnected;
    const int created = sdk.CreatedSessions();
    Pass();
    EXPECT_TRUE(OnScreen("CH[01] m_pNetOpen->Connect Error - -1"));
    EXPECT_TRUE(OnScreen("start - reinit NetSDK"));
    EXPECT_TRUE(OnScreen("end - reinit NetSDK"));
    EXPECT_EQ(sdk.CreatedSessions(), created + 1);
    EXPECT_EQ(sdk.Calls("Destroy", -1).size(), 1U);  // the old one, closed first
    EXPECT_EQ(Ch(1).bCameraOpen.load(), 1);
    EXPECT_EQ(Ch(1).bTryConnect.load(), 1);
    EXPECT_FALSE(OnScreen("bChkReconnect is TRUE"));
    Run(15000);
    WaitPass();
    EXPECT_TRUE(OnScreen("CH[01] bChkReconnect is TRUE***********************"));
    EXPECT_FALSE(OnScreen("CH[03] bChkReconnect is TRUE"));
}

TEST_F(Lifecycle, AllConnectedStartsNoThreadAndRearmsTheTimer) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    sdk.ClearCalls();
    for (int i = 0; i < 3; ++i) {
        Run(15000);
        EXPECT_EQ(dlg->m_bReconnectRunning.load(), 0);
        EXPECT_TRUE(loop.HasTimer(core::TIMER_RECONNECT));
    }
    EXPECT_TRUE(sdk.Calls("Connect").empty());
}

TEST_F(Lifecycle, WatchdogClosesAfterMoreThan60Seconds) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    Frame(1);
    Frame(3);
    clock.Advance(60000);
    Frame(3);
    ClearScreen();
    cams->checkConnection2Receive();
    EXPECT_TRUE(Screen().empty());  // 60 s: the lines go to the file only
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    clock.Advance(1000);
    cams->checkConnection2Receive();
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);
    EXPECT_EQ(Ch(3).bCameraConnect.load(), 1);
    EXPECT_TRUE(
        OnScreen("[CH 01] checkConnection2Receive : Cur (09:21:01) - Last (09:20:00) = "
                 "61 sec "));
    EXPECT_TRUE(OnScreen("[CH 01] checkConnection2Receive  ==== CloseSession ===="));
    EXPECT_EQ(Cell(0, core::COL_CSTATUS), "Disconnected");
    EXPECT_EQ(sdk.Calls("Disconnect", 0).size(), 1U);
    EXPECT_EQ(dlg->m_Channel[0].m_hFsCamera.load(), 0U);
    EXPECT_EQ(dlg->m_Channel[0].m_stLastRecvUtc.wYear, 0);
}

TEST_F(Lifecycle, CameraThatSendsNothingIsClosedAtTheNextCheck) {
    Configure(FakeCameraScript::Answer::kConnected);
    sdk.Script(0).disconnectResult = NETSDK_E_STATE;
    Pass();
    loop.SetTimer(core::TIMER_MINUTE_CHECK, 60000);
    Run(60000);  // the minute check of the controller
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);
    EXPECT_TRUE(OnScreen("Disconnect Error"));
    // Due again: the next pass connects it afresh.
    sdk.Script(0).disconnectResult = NETSDK_OK;
    sdk.Session(0)->Disconnect();
    sdk.ClearCalls();
    Run(15000);
    WaitPass();
    EXPECT_EQ(sdk.Calls("Connect", 0).size(), 1U);
}

TEST_F(Lifecycle, RefreshShowsCountsStateAndScheduleLetter) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    Frame(1);
    Frame(1);
    dlg->m_Channel[0].m_nRecordMode = 1;
    dlg->m_Channel[2].m_nRecordMode = 2;
    Ch(3).bCameraConnect = 0;
    Ch(3).bTryConnect = 1;
    cams->OnReceiveRefresh();
    EXPECT_EQ(Cell(0, core::COL_RECEIVE), "2");
    EXPECT_EQ(Cell(0, core::COL_CSTATUS), "Connected");
    EXPECT_EQ(Cell(0, core::COL_SCHEDULE), "C");
    EXPECT_EQ(Cell(1, core::COL_CSTATUS), "Try connect");
    EXPECT_EQ(Cell(1, core::COL_SCHEDULE), "E");
    EXPECT_EQ(dlg->m_Channel[0].m_nRecvCount.load(), 0);
    // While exiting: the first configured channel's count is reset, then it stops.
    Frame(1);
    dlg->m_Channel[2].m_nRecvCount = 5;
    dlg->m_bExiting = 1;
    cams->OnReceiveRefresh();
    EXPECT_EQ(dlg->m_Channel[0].m_nRecvCount.load(), 0);
    EXPECT_EQ(dlg->m_Channel[2].m_nRecvCount.load(), 5);
    EXPECT_EQ(Cell(0, core::COL_RECEIVE), "2");
}

TEST_F(Lifecycle, DoubleClickLogsTheFlagsOfTheRowPosition) {
    Configure();
    cams->OnChannelListDblClk(0);
    cams->OnChannelListDblClk(1);
    cams->OnChannelListDblClk(-1);
    EXPECT_TRUE(
        OnScreen("#01 : bCameraToken=1, bCameraOpen=1, bCameraConnect=0, bChkReconnect=0, "
                 "bTryConnect=0, m_pNetOpen=vaild object"));
    EXPECT_TRUE(
        OnScreen("#02 : bCameraToken=0, bCameraOpen=0, bCameraConnect=0, bChkReconnect=0, "
                 "bTryConnect=0, m_pNetOpen=NULL"));
    EXPECT_EQ(Screen().size(), 2U);
}

TEST_F(Lifecycle, UnloadWaitsForThePassWhileDispatchingItsResults) {
    Configure();  // answers come only when the test says so
    cams->StartReconnectThread();
    loop.WaitDispatching([&] { return sdk.Session(2) && sdk.Session(2)->connectPending(); }, 1);
    // Another thread answers while the loop thread sits in the unload.
    std::thread answerer([&] {
        while (!(sdk.Session(0) && sdk.Session(0)->connectPending()))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        sdk.Session(0)->AnswerConnect(NETSDK_CONNECT_OK);
        sdk.Session(2)->AnswerConnect(NETSDK_CONNECT_FAILED);
    });
    EXPECT_EQ(cams->Unload_ZEBCameraSDK(), 1);
    answerer.join();
    EXPECT_EQ(dlg->m_bReconnectRunning.load(), 0);
    EXPECT_TRUE(OnScreen("[01] 10.0.0.1:554 connected. -  OnCameraConnectResult()"));
    EXPECT_TRUE(OnScreen("Ch 03: (-1031)"));
    EXPECT_EQ(sdk.LiveSessions(), 0);
    EXPECT_EQ(dlg->m_Channel[0].m_pNetOpen, nullptr);
    EXPECT_EQ(Ch(1).bCameraToken.load(), 0);
    EXPECT_EQ(Ch(3).bCameraToken.load(), 0);
}

TEST_F(Lifecycle, UnloadStopsAtAFailingDisconnectOrClose) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    sdk.Script(0).closeResult = NETSDK_E_STATE;
    EXPECT_EQ(cams->Unload_ZEBCameraSDK(), 1);
    loop.RunPending();
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Close() err."});
    EXPECT_NE(dlg->m_Channel[0].m_pNetOpen, nullptr);
    EXPECT_NE(dlg->m_Channel[2].m_pNetOpen, nullptr);  // later channels stay as they are
    sdk.Script(0).closeResult = NETSDK_OK;
}

}  // namespace
}  // namespace zeb::test

namespace zeb::test {
namespace {

TEST_F(Lifecycle, ControllerStartsConnectsRefreshesAndExits) {
    WriteDevices({Entry(2, "10.0.0.2"), Entry(6, "10.0.0.6")});
    sdk.Script(1).answer = FakeCameraScript::Answer::kConnected;
    sdk.Script(5).answer = FakeCameraScript::Answer::kConnected;
    ASSERT_EQ(dlg->OnInitDialog(), 1) << ::testing::PrintToString(Screen());
    WaitPass();
    loop.WaitDispatching([&] { return !dlg->LogCleanRunning(); });
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(6).bCameraConnect.load(), 1);
    ASSERT_TRUE(sdk.Session(1)->DeliverFrame(std::vector<BYTE>(10, 1), NETSDK_FRAME_KEY));
    mmTimers.FireAll();  // the once-a-second refresh
    EXPECT_EQ(Cell(0, core::COL_RECEIVE), "1");
    EXPECT_EQ(Cell(1, core::COL_CSTATUS), "Connected");
    EXPECT_EQ(dlg->m_nCameraConnected, 2);
    // The exit without confirmation unloads every session.
    loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
    loop.RunPending();
    EXPECT_TRUE(dlg->Destroyed());
    EXPECT_EQ(sdk.LiveSessions(), 0);
}

TEST_F(Lifecycle, DeviceCommandsGoFromTheDispatchStraightToTheSessions) {
    // The sessions answer the command themselves: nothing else is asked.
    EXPECT_CALL(parts.config, SystemCommand(::testing::_)).Times(0);
    EXPECT_EQ(dlg->DispatchWebCommand(core::WEB_CMD_DEVICE, "act=Other"), -103);
}

}  // namespace
}  // namespace zeb::test
