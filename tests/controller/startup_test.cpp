#include "controller_fixture.h"

using ::testing::_;
using ::testing::InSequence;
using ::testing::Return;
using namespace zeb::controller;

namespace {

struct StartupTest : zeb::test::ControllerFixture {};

// Each stage that can fail, made to fail in turn: its message, then the
// messages of the enclosing operations, and nothing after it runs.
TEST_F(StartupTest, EachFailingStageLogsItsMessageAndStopsTheStart) {
    struct Case {
        const char* name;
        std::function<void(zeb::test::MockSubsystems&)> fail;
        std::vector<std::string> lines;
    } cases[] = {
        {"setup.ini",
         [](auto& p) { ON_CALL(p.recording, LoadSetupIni()).WillByDefault(Return(0)); },
         {"Init. setup.ini Load failed.", "Start ZEB NVR failed."}},
        {"camera db",
         [](auto& p) { ON_CALL(p.cameras, Init_CameraDB()).WillByDefault(Return(0)); },
         {"Init. CameraDB failed.", "Start ZEB NVR failed."}},
        {"storage.xml",
         [](auto& p) { ON_CALL(p.recording, CreateStorageXML()).WillByDefault(Return(-3)); },
         {"1-3-1) CreateStorageXML() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"upnp",
         [](auto& p) { ON_CALL(p.config, Init_UPnPDevice_forSearch()).WillByDefault(Return(0)); },
         {"1-4) Init_UPnPDevice_forSearch() failed.", "Init. NVR failed.",
          "Start ZEB NVR failed."}},
        {"schedule",
         [](auto& p) { ON_CALL(p.recording, Init_RecordSchedule()).WillByDefault(Return(0)); },
         {"1-5) Init_RecordSchedule() failed", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"camera list",
         [](auto& p) { ON_CALL(p.cameras, Init_NVRCameraList()).WillByDefault(Return(0)); },
         {"1-6) Init_NVRCameraList() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"streaming",
         [](auto& p) { ON_CALL(p.cameras, Init_StreamingData()).WillByDefault(Return(0)); },
         {"1-7) Init_StreamingData() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"sdk",
         [](auto& p) { ON_CALL(p.cameras, Init_ZEBCameraSDK()).WillByDefault(Return(0)); },
         {"1-8) Init_ZEBCameraSDK() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"drives",
         [](auto& p) { ON_CALL(p.recording, Update_FixedDrvList()).WillByDefault(Return(0)); },
         {"1-9) Update_FixedDrvList() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"system.xml",
         [](auto& p) { ON_CALL(p.config, Update_SystemXML()).WillByDefault(Return(0)); },
         {"1-10) Update_SystemXML() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"web server",
         [](auto& p) { ON_CALL(p.companions, Run_SandpiperWebServer()).WillByDefault(Return(0)); },
         {"1-10) Run_SandpiperWebServer() failed.", "Init. NVR failed.", "Start ZEB NVR failed."}},
        {"DefURL.js",
         [](auto& p) {
             ON_CALL(p.companions, Set_LocalIPAddress_forSilverLight()).WillByDefault(Return(0));
         },
         {"1-11) Set_LocalIPAddress_forSilverLight() failed.", "Init. NVR failed.",
          "Start ZEB NVR failed."}},
        {"connect",
         [](auto& p) { ON_CALL(p.cameras, Connect_usingNVRCameraList()).WillByDefault(Return(0)); },
         {"Connect_usingNVRCameraList() failed.", "Start NVR file system failed.",
          "Start ZEB NVR failed."}},
        {"file system",
         [](auto& p) { ON_CALL(p.recording, Set_NVRFileSystem()).WillByDefault(Return(0)); },
         {"Set_NVRFileSystem() failed.", "Start NVR file system failed.", "Start ZEB NVR failed."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Destroy();
        zeb::test::MockSubsystems local;
        c.fail(local);
        Create(local.All());
        EXPECT_EQ(Start(), 0);
        EXPECT_EQ(Screen(), c.lines);
        Destroy();
    }
}

TEST_F(StartupTest, AFailureOfStageFourLeavesScheduleCameraTableAndTimersUntouched) {
    ON_CALL(parts.config, Init_UPnPDevice_forSearch()).WillByDefault(Return(0));
    EXPECT_CALL(parts.recording, Init_RecordSchedule()).Times(0);
    EXPECT_CALL(parts.cameras, Init_NVRCameraList()).Times(0);
    EXPECT_EQ(Start(), 0);
    EXPECT_FALSE(loop.HasTimer(TIMER_REBOOT_COUNTDOWN));
    EXPECT_FALSE(loop.HasTimer(TIMER_SCHEDULE_CLOCK));
    EXPECT_EQ(mmTimers.Running(), 0);
}

TEST_F(StartupTest, ASuccessfulStartRunsTheStagesInOrderAndStartsTheTimers) {
    {
        InSequence order;
        EXPECT_CALL(parts.recording, LoadSetupIni());
        EXPECT_CALL(parts.cameras, Init_CameraDB());
        EXPECT_CALL(parts.config, SetProgramPath("/opt/zeb/bin"));
        EXPECT_CALL(parts.recording, CreateStorageXML());
        EXPECT_CALL(parts.config, Init_UPnPDevice_forSearch());
        EXPECT_CALL(parts.recording, Init_RecordSchedule());
        EXPECT_CALL(parts.cameras, Init_NVRCameraList());
        EXPECT_CALL(parts.cameras, Init_StreamingData());
        EXPECT_CALL(parts.cameras, Init_ZEBCameraSDK());
        EXPECT_CALL(parts.recording, Update_FixedDrvList());
        EXPECT_CALL(parts.config, Update_SystemXML());
        EXPECT_CALL(parts.cameras, Load_NVRCameraList());
        EXPECT_CALL(parts.config, ReadSystemSettings());
        EXPECT_CALL(parts.companions, Run_SandpiperWebServer());
        EXPECT_CALL(parts.companions, Set_LocalIPAddress_forSilverLight());
        EXPECT_CALL(parts.companions, Run_NVRStreamRelay());
        EXPECT_CALL(parts.companions, Run_Plover());
        EXPECT_CALL(parts.companions, Log_ModuleVersions());
        EXPECT_CALL(parts.cameras, Connect_usingNVRCameraList());
        EXPECT_CALL(parts.recording, Set_NVRFileSystem());
        EXPECT_CALL(parts.cameras, StartReconnectThread());
        EXPECT_CALL(parts.config, StopDDNS());
    }
    EXPECT_CALL(parts.config, SetConfigRoot(root.path()));
    dlg->m_Channel[3].m_nLocalOffSet = 77;
    EXPECT_EQ(Start(), 1);
    EXPECT_TRUE(Screen().empty());
    EXPECT_EQ(dlg->m_nRebootCount, 15);
    for (UINT id :
         {TIMER_REBOOT_COUNTDOWN, TIMER_SCHEDULE_CLOCK, TIMER_MINUTE_CHECK, TIMER_COMPANION_WATCH})
        EXPECT_TRUE(loop.HasTimer(id)) << id;
    EXPECT_EQ(mmTimers.Running(), 1);
    EXPECT_EQ(dlg->m_Channel[3].m_nLocalOffSet, 0);
    EXPECT_EQ(ui.title, "ZEB NVR");
    EXPECT_EQ(dlg->m_ListChannel.GetColumnCount(), 8);
    EXPECT_EQ(dlg->m_ListLog.Columns().at(0).header, "Log");
    EXPECT_EQ(dlg->m_ListLog.Columns().at(0).width, 750);
}

TEST_F(StartupTest, DynamicDnsIsRegisteredWhenEnabled) {
    zeb::core::DdnsSettings s;
    s.enabled = true;
    s.host = "cam.example.org";
    s.webPort = 80;
    ON_CALL(parts.config, GetDdnsSettings()).WillByDefault(Return(s));
    EXPECT_CALL(parts.config,
                StartDDNS(::testing::Field(&zeb::core::DdnsSettings::host, "cam.example.org")));
    EXPECT_CALL(parts.config, StopDDNS()).Times(0);
    EXPECT_EQ(Start(), 1);
}

TEST_F(StartupTest, ExitWithCancelLeavesEverythingRunning) {
    ASSERT_EQ(Start(), 1);
    ui.answer = zeb::ui::IDCANCEL;
    EXPECT_CALL(parts.companions, Unload_SandpiperWebServer()).Times(0);
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).Times(0);
    dlg->OnExitProgram();
    EXPECT_EQ(ui.boxes, std::vector<std::string>{"Exit Program ?"});
    EXPECT_EQ(ui.lastType, zeb::ui::MB_OKCANCEL | zeb::ui::MB_ICONQUESTION);
    EXPECT_EQ(dlg->m_bExiting.load(), 0);
    EXPECT_FALSE(dlg->Destroyed());
    EXPECT_TRUE(loop.HasTimer(TIMER_SCHEDULE_CLOCK));
    EXPECT_EQ(mmTimers.Running(), 1);
    EXPECT_FALSE(loop.HasQuit());
}

TEST_F(StartupTest, ExitUnloadsInOrderAndEndsTheLoop) {
    ASSERT_EQ(Start(), 1);
    {
        InSequence order;
        EXPECT_CALL(parts.companions, Unload_SandpiperWebServer());
        EXPECT_CALL(parts.companions, Unload_NVRStreamRelay());
        EXPECT_CALL(parts.companions, Unload_Plover());
        EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK());
        EXPECT_CALL(parts.recording, Unload_FileSystem());
        EXPECT_CALL(parts.config, Unload_SearchUPnPDeviceList());
    }
    dlg->OnExitProgram();
    EXPECT_EQ(dlg->m_bExiting.load(), 1);
    EXPECT_TRUE(dlg->Destroyed());
    EXPECT_TRUE(ui.destroyed);
    EXPECT_EQ(mmTimers.Running(), 0);
    EXPECT_TRUE(loop.HasQuit());
    EXPECT_TRUE(Screen().empty());
}

TEST_F(StartupTest, ExitWithoutConfirmationAsksNothing) {
    ASSERT_EQ(Start(), 1);
    dlg->m_bExitNoConfirm = 1;
    dlg->OnExitProgram();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(dlg->Destroyed());
}

TEST_F(StartupTest, UnloadGoesOnPastAbsentCompanions) {
    ASSERT_EQ(Start(), 1);
    ON_CALL(parts.companions, Unload_SandpiperWebServer()).WillByDefault(Return(0));
    ON_CALL(parts.companions, Unload_NVRStreamRelay()).WillByDefault(Return(0));
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK());
    dlg->m_bExitNoConfirm = 1;
    dlg->OnExitProgram();
    EXPECT_EQ(Screen(), (std::vector<std::string>{"Unload_SandpiperWebServer() failed.",
                                                  "Unload_NVRStreamRelay() failed."}));
}

TEST_F(StartupTest, AFailedDeviceFinderReleaseEndsTheUnload) {
    ASSERT_EQ(Start(), 1);
    ON_CALL(parts.config, Unload_SearchUPnPDeviceList()).WillByDefault(Return(0));
    dlg->m_bExitNoConfirm = 1;
    dlg->OnExitProgram();
    EXPECT_EQ(Screen(), (std::vector<std::string>{"Unload_SearchUPnPDeviceList() failed.",
                                                  "Unload_SandpiperNVR() failed."}));
    EXPECT_TRUE(dlg->Destroyed());
}

TEST_F(StartupTest, TheTerminateMessageExitsWithoutConfirmation) {
    ASSERT_EQ(Start(), 1);
    loop.PostMessage(WM_NVR_TERMINATE, 0, 0);
    loop.RunPending();
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(dlg->Destroyed());
}

}  // namespace
