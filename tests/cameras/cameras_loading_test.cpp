// device.xml into the channel table and the channel list; sessions at start-up.
#include "cameras/camera_db.h"
#include "cameras_fixture.h"

namespace zeb::test {
namespace {

using Loading = CamerasFixture;

TEST_F(Loading, EntriesBecomeRowsInChannelOrderAllInitialized) {
    WriteDevices({Entry(31), Entry(2), Entry(5)});
    ASSERT_EQ(cams->Init_CameraDB(), 1);
    cams->Init_NVRCameraList();
    cams->Load_NVRCameraList();
    ASSERT_EQ(dlg->m_ListChannel.GetItemCount(), 3);
    const char* expected[] = {"2", "5", "31"};
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(Cell(row, core::COL_CHNO), expected[row]);
        EXPECT_EQ(Cell(row, core::COL_CSTATUS), "Initialized");
    }
    EXPECT_EQ(Cell(0, core::COL_NAME), "cam2");
    EXPECT_EQ(Cell(0, core::COL_ADDRESS), "127.0.0.1");
    EXPECT_EQ(Cell(0, core::COL_DESCRIPTION), "desc2");
    EXPECT_EQ(Ch(5).nChNo.load(), 5);
    EXPECT_EQ(Ch(5).nCamPort.load(), 554);
    EXPECT_EQ(Ch(5).strUserPW, "pw5");
    EXPECT_EQ(Ch(5).nPlatform.load(), PLATFORM_DM6441);
    EXPECT_EQ(Ch(5).nStreamType.load(), ST_H264);
    EXPECT_EQ(Ch(5).nProtocol.load(), TRANSFER_RTPTCP);
    EXPECT_EQ(Ch(5).bOwnMakerCamera.load(), 1);
}

// Each row: the entries of device.xml, then what the channel record must hold.
struct LoadCase {
    const char* name;
    std::vector<std::string> entries;
    std::function<void(CamerasFixture&)> check;
};

TEST_F(Loading, ReadingRules) {
    const LoadCase cases[] = {
        {"leading zero is decimal",
         {"<ChNo>07</ChNo><CamName>seven</CamName><UserPW>x</UserPW>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(7).bCameraToken.load(), 1);
             EXPECT_EQ(f.Ch(7).strCamName, "seven");
         }},
        {"no UserPW leaves the channel unmarked",
         {"<ChNo>4</ChNo><CamName>four</CamName>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(4).bCameraToken.load(), 0);
             EXPECT_EQ(f.Ch(4).strCamName, "four");
         }},
        {"no ChNo writes into the previous entry's channel",
         {"<ChNo>3</ChNo><UserPW>a</UserPW>", "<CamName>later</CamName>"},
         [](CamerasFixture& f) { EXPECT_EQ(f.Ch(3).strCamName, "later"); }},
        {"no ChNo in the first entry writes into channel 1",
         {"<CamName>first</CamName><UserPW>p</UserPW>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(1).strCamName, "first");
             EXPECT_EQ(f.Ch(1).bCameraToken.load(), 1);
         }},
        {"the later of two entries wins",
         {"<ChNo>6</ChNo><CamName>a</CamName><UserPW>p</UserPW>",
          "<ChNo>6</ChNo><CamName>b</CamName><UserPW>q</UserPW>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(6).strCamName, "b");
             EXPECT_EQ(f.Ch(6).strUserPW, "q");
         }},
        {"ST_UNKNOWN gives 0, an unknown transport keeps the old one",
         {"<ChNo>8</ChNo><CamVideoType>ST_MJPEG</CamVideoType><CamProtocol>TRANSFER_RTPUDP"
          "</CamProtocol>",
          "<ChNo>8</ChNo><CamVideoType>ST_UNKNOWN</CamVideoType><CamProtocol>RTSP</CamProtocol>"
          "<CamPort>abc</CamPort><UserPW>p</UserPW>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(8).nStreamType.load(), 0);
             EXPECT_EQ(f.Ch(8).nProtocol.load(), TRANSFER_RTPUDP);
             EXPECT_EQ(f.Ch(8).nCamPort.load(), 0);
         }},
        {"ZEB stays set after another maker",
         {"<ChNo>9</ChNo><CamManufacture>ZEB</CamManufacture>",
          "<ChNo>9</ChNo><CamManufacture>Other</CamManufacture><UserPW>p</UserPW>"},
         [](CamerasFixture& f) { EXPECT_EQ(f.Ch(9).bOwnMakerCamera.load(), 1); }},
        {"children repeated within one entry apply in file order",
         {"<ChNo>11</ChNo><CamManufacture>ZEB</CamManufacture><CamManufacture>Other"
          "</CamManufacture><CamProtocol>TRANSFER_RTPUDP</CamProtocol><CamProtocol>RTSP"
          "</CamProtocol><CamName>a</CamName><CamName>b</CamName><UserPW>p</UserPW>"},
         [](CamerasFixture& f) {
             EXPECT_EQ(f.Ch(11).bOwnMakerCamera.load(), 1);
             EXPECT_EQ(f.Ch(11).nProtocol.load(), TRANSFER_RTPUDP);
             EXPECT_EQ(f.Ch(11).strCamName, "b");
         }},
        {"an unlisted model runs on platform 1",
         {"<ChNo>10</ChNo><CamModel>NoSuchModel</CamModel><UserPW>p</UserPW>"},
         [](CamerasFixture& f) { EXPECT_EQ(f.Ch(10).nPlatform.load(), 1); }},
    };
    ASSERT_EQ(cams->Init_CameraDB(), 1);
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name);
        for (core::Channel& ch : dlg->m_Channel) ch.Record() = core::ChannelRecord{};
        WriteDevices(c.entries);
        cams->Load_NVRCameraList();
        c.check(*this);
    }
}

TEST_F(Loading, ChannelNumberOutsideTheTableIsSkippedAndLogged) {
    WriteDevices({"<ChNo>33</ChNo><CamName>x</CamName><UserPW>p</UserPW>",
                  "<ChNo>0</ChNo><CamName>y</CamName><UserPW>p</UserPW>", Entry(2)});
    ASSERT_EQ(cams->Init_CameraDB(), 1);
    cams->Init_NVRCameraList();
    cams->Load_NVRCameraList();
    EXPECT_TRUE(OnScreen("device.xml: ChNo 33 names no channel; entry skipped."));
    EXPECT_TRUE(OnScreen("device.xml: ChNo 0 names no channel; entry skipped."));
    ASSERT_EQ(dlg->m_ListChannel.GetItemCount(), 1);
    EXPECT_EQ(Cell(0, 0), "2");
    for (int ch = 1; ch <= 32; ++ch) {
        SCOPED_TRACE(ch);
        EXPECT_NE(Ch(ch).strCamName, "x");
        EXPECT_NE(Ch(ch).strCamName, "y");
        EXPECT_EQ(Ch(ch).bCameraToken.load(), ch == 2 ? 1 : 0);
    }
}

TEST_F(Loading, EmptyFileLogsAndOpensTheWebInterface) {
    EXPECT_CALL(parts.companions, OpenWebSetup()).Times(1);
    ASSERT_EQ(cams->Init_CameraDB(), 1);
    cams->Load_NVRCameraList();
    EXPECT_TRUE(OnScreen("device.xml no is empty."));
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 0);
}

TEST_F(Loading, UnreadableDocumentsLogMinusFour) {
    WriteFile(XmlPath(config::kDeviceXml), "<devices><device>");
    cams->Load_NVRCameraList();
    EXPECT_TRUE(OnScreen("-4"));
}

TEST_F(Loading, SessionsOpenAtStartUpAndAFailedOpenIsLogged) {
    WriteDevices({Entry(1), Entry(3)});
    sdk.Script(2).openResult = NETSDK_E_RESOURCE;
    StartCameras();
    EXPECT_EQ(Cell(0, core::COL_CSTATUS), "CAM open succeed");
    EXPECT_EQ(Cell(1, core::COL_CSTATUS), "Initialized");
    EXPECT_TRUE(OnScreen("Ch 03: (-1032)-(-4)"));
    EXPECT_EQ(Ch(1).bCameraOpen.load(), 1);
    EXPECT_EQ(Ch(3).bCameraOpen.load(), 0);
    EXPECT_NE(dlg->m_Channel[2].m_pNetOpen, nullptr);  // kept: the reconnect thread still tries it
    // Callbacks and messages only for the opened session.
    EXPECT_EQ(sdk.Calls("SetSessionManagementMessage").size(), 1U);
    EXPECT_EQ(sdk.Calls("SetSessionManagementMessage")[0].args, "2026 2025");
    EXPECT_EQ(sdk.Calls("SetCBFuncReceiveVideoData", 0).size(), 1U);
    EXPECT_EQ(sdk.Calls("SetCBFuncSensor", 0).size(), 1U);
    EXPECT_EQ(sdk.LiveSessions(), 2);
}

TEST_F(Loading, SessionThatCannotBeCreatedLeavesTheSlotEmpty) {
    WriteDevices({Entry(1)});
    sdk.FailCreates(1);
    StartCameras();
    EXPECT_EQ(dlg->m_Channel[0].m_pNetOpen, nullptr);
    Pass();
    EXPECT_TRUE(sdk.Calls("Connect").empty());
}

TEST_F(Loading, ConversionHelpers) {
    EXPECT_EQ(cameras::ParseVideoType("ST_MAIN"), 4);
    EXPECT_EQ(cameras::ParseVideoType("ST_SUB"), 5);
    EXPECT_EQ(cameras::ParseVideoType("st_h264"), 0);
    EXPECT_EQ(cameras::ParseProtocol("TRANSFER_RTPUDP"), 0);
    EXPECT_EQ(cameras::ParseProtocol("TRANSFER_RTPTCP"), 1);
    EXPECT_EQ(cameras::ParseProtocol("TRANSFER_HTTP"), 2);
    EXPECT_EQ(cameras::ParseProtocol(""), 2);
    EXPECT_EQ(cameras::ParseProtocol("RTSP"), 2);
}

}  // namespace
}  // namespace zeb::test
