// "act=Device" commands against real configuration files, with the scripted
// probe: add, modify and delete while the other channels keep running.
#include "cameras_fixture.h"
#include "config/xml_document.h"

namespace zeb::test {
namespace {

struct DeviceCommands : CamerasFixture {
    void SetUp() override {
        CamerasFixture::SetUp();
        WriteDevices({Entry(1, "10.0.0.1"), Entry(5, "10.0.0.5")});
        WriteFile(XmlPath(config::kScheduleXml),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules>" + Schedule(1) +
                      Schedule(5) + "</schedules>\n");
        sdk.Script(0).answer = FakeCameraScript::Answer::kConnected;
        sdk.Script(4).answer = FakeCameraScript::Answer::kConnected;
        StartCameras();
        Pass();
        ClearScreen();
    }
    static std::string Schedule(int chNo) {
        std::string s = "<schedule><ChNo>" + std::to_string(chNo) + "</ChNo><CamName>cam" +
                        std::to_string(chNo) + "</CamName>";
        for (const char* d : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
            s += std::string("<") + d + ">000000000000000000000000</" + d + ">";
        return s + "</schedule>";
    }
    // Texts of one child of every entry of a file, in document order.
    std::vector<std::string> Column(const char* file, const char* query, const char* child) {
        config::XmlDocument doc;
        EXPECT_TRUE(doc.load(XmlPath(file)));
        std::vector<std::string> out;
        for (const auto& e : doc.selectNodes(query))
            for (const auto& c : e.childNodes())
                if (c.baseName() == child) out.push_back(c.text());
        return out;
    }
    std::vector<std::string> Devices(const char* child) {
        return Column(config::kDeviceXml, "//device", child);
    }
    std::vector<std::string> Schedules(const char* child) {
        return Column(config::kScheduleXml, "//schedule", child);
    }
    static std::string Add(int chNo, const std::string& extra = "&CamName=New+Cam") {
        return "act=Device&Mode=1&ChNo=" + std::to_string(chNo) +
               "&CamAddr=10.0.0.9&CamPort=80&UserID=root&UserPW=s3cret" + extra;
    }
    using V = std::vector<std::string>;
};

TEST_F(DeviceCommands, AddWritesBothFilesSetsUpTheChannelAndLeavesOthersRunning) {
    prober.SetResult({1, true, "ZN-D355"});
    EXPECT_EQ(cams->DeviceCommand(Add(7,
                                      "&CamName=New+Cam&CamDesc=front%20door&StreamCodec="
                                      "ST_H264&StreamMethod=TRANSFER_RTPUDP")),
              101);
    EXPECT_EQ(prober.lastCamera(), "10.0.0.9:80 root s3cret");
    EXPECT_FALSE(prober.lastAllowBasic());  // no camera allows Basic by default
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5", "7"}));
    EXPECT_EQ(Devices("CamName")[2], "New_Cam");
    EXPECT_EQ(Devices("CamDesc")[2], "front door");
    EXPECT_EQ(Devices("CamModel")[2], "ZN-D355");
    EXPECT_EQ(Devices("CamManufacture")[2], "ZEB");
    EXPECT_EQ(Devices("CamMacAddress")[2], "00:00:00:00:00:00");
    EXPECT_EQ(Devices("CamVideoType")[2], "ST_MPEG4");  // from the model, not the command
    EXPECT_EQ(Devices("CamProtocol")[2], "TRANSFER_HTTP");
    EXPECT_EQ(Devices("UserPW")[2], "s3cret");
    EXPECT_EQ(Schedules("ChNo"), (V{"1", "5", "7"}));
    EXPECT_EQ(Schedules("CamName")[2], "New_Cam");
    EXPECT_EQ(Schedules("Wed")[2], "111111111111111111111111");
    EXPECT_TRUE(OnScreen("Set ZN-D355 to Protocol TRANSFER_HTTP"));
    // The channel is set up and its row sits at its position.
    EXPECT_EQ(Ch(7).bCameraToken.load(), 1);
    EXPECT_EQ(Ch(7).bCameraOpen.load(), 1);
    EXPECT_EQ(Ch(7).nPlatform.load(), PLATFORM_DM355);
    EXPECT_EQ(Ch(7).nProtocol.load(), TRANSFER_HTTP);
    EXPECT_EQ(Cell(2, core::COL_CHNO), "7");
    EXPECT_EQ(Cell(2, core::COL_NAME), "New_Cam");
    EXPECT_EQ(waits, (std::vector<int>{2000, 100, 100, 1500}));
    // The others were not touched; the next pass connects the new one.
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(5).bCameraConnect.load(), 1);
    sdk.ClearCalls();
    sdk.Script(6).answer = FakeCameraScript::Answer::kConnected;
    Pass();
    EXPECT_EQ(sdk.Calls("Connect").size(), 1U);
    EXPECT_EQ(sdk.Calls("Connect", 6)[0].args, "10.0.0.9 80 root s3cret 2 1 5 0 0 0");
}

// Whatever a prober hands over, the model stored and logged is a clean, short text.
TEST_F(DeviceCommands, AProbedModelIsStoredAndLoggedCutAndWithoutControlCharacters) {
    std::string huge = "ZN\x1b[31m";
    while (huge.size() < 60000) huge += "-\x1b[0mX\r\n";
    prober.SetResult({1, true, huge});
    EXPECT_EQ(cams->DeviceCommand(Add(7)), 101);
    const std::string model = Devices("CamModel")[2];
    EXPECT_EQ(model.size(), 64u);
    EXPECT_EQ(model.substr(0, 12), "ZN[31m-[0mX-");
    EXPECT_EQ(model.find('\x1b'), std::string::npos);
    EXPECT_TRUE(OnScreen("Set " + model + " to Protocol " + Devices("CamProtocol")[2]));
}
TEST_F(DeviceCommands, ChannelLimits) {
    EXPECT_EQ(cams->DeviceCommand(Add(33)), -108);
    EXPECT_EQ(cams->Pending().nChNo, 33);
    EXPECT_EQ(prober.calls(), 0);
    EXPECT_EQ(cams->DeviceCommand(Add(32)), 101);
    EXPECT_EQ(Ch(32).bCameraToken.load(), 1);
    EXPECT_EQ(cams->DeviceCommand("act=Other&Mode=1"), -103);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=4&ChNo=2"), 0);
}

TEST_F(DeviceCommands, ChannelBelowOneIsRefusedAndSavesNothing) {
    const std::string before = ReadFile(XmlPath(config::kDeviceXml));
    EXPECT_EQ(cams->DeviceCommand(Add(0)), 0);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=-4"), 0);
    EXPECT_EQ(ReadFile(XmlPath(config::kDeviceXml)), before);
}

TEST_F(DeviceCommands, AddWhoseOpenFailsMarksTheChannelButAddsNoRow) {
    sdk.Script(6).openResult = NETSDK_E_RESOURCE;
    EXPECT_EQ(cams->DeviceCommand(Add(7)), 101);
    EXPECT_EQ(Ch(7).bCameraToken.load(), 1);
    EXPECT_EQ(Ch(7).bCameraOpen.load(), 0);
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 2);
    EXPECT_FALSE(OnScreen("(-1032)"));  // no line on this path
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5", "7"}));
}

TEST_F(DeviceCommands, AddWithoutANameIsNamedByItsChannel) {
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=1&ChNo=7&CamAddr=10.0.0.9&CamPort=80"
                                  "&UserID=a&UserPW=b"),
              101);
    EXPECT_TRUE(OnScreen("Not defined name [7]"));
    EXPECT_EQ(Devices("CamName")[2], "Not defined name [7]");
    EXPECT_EQ(Schedules("CamName")[2], "Not defined name [7]");
    EXPECT_EQ(Cell(2, core::COL_NAME), "Not defined name [7]");
}

TEST_F(DeviceCommands, NameDecoding) {
    struct Row {
        const char* raw;
        const char* decoded;
    } rows[] = {
        {"a+b+c", "a_b_c"},
        {"plain", "plain"},
        {"%ED%95%9C%EA%B8%80", "\xED\x95\x9C\xEA\xB8\x80"},
        {"a%2Bb+c", "a+b_c"},
        {"cut%ZZrest", "cut"},
        {"nul%00after", "nul"},
        {"bad%FFbyte",
         "bad\xEF\xBF\xBD"
         "byte"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.raw);
        EXPECT_EQ(cameras::UrlDecodeText(r.raw), r.decoded);
    }
    // At most 255 bytes of the value are decoded.
    EXPECT_EQ(cameras::UrlDecodeText(std::string(400, 'x')), std::string(255, 'x'));
    EXPECT_EQ(cameras::UrlDecodeText(std::string(300, '%') + "41").size(), 0U);
    std::string encoded;
    for (int i = 0; i < 100; ++i) encoded += "%41";
    EXPECT_EQ(cameras::UrlDecodeText(encoded), std::string(85, 'A'));
}

TEST_F(DeviceCommands, SlowProbeMakesAnAddANoOp) {
    prober.Hold();
    const std::string before = ReadFile(XmlPath(config::kDeviceXml));
    EXPECT_EQ(cams->DeviceCommand(Add(7)), -105);
    EXPECT_EQ(ReadFile(XmlPath(config::kDeviceXml)), before);
    EXPECT_EQ(Ch(7).bCameraToken.load(), 0);
    // The probe ends after the wait: its model lands under its guard, and the next
    // command waits for it before starting its own.
    prober.SetResult({1, true, "LATE"});
    prober.Release();
    prober.WaitFinished(1);
    prober.SetResult({1, true, "ZN-A288"});
    EXPECT_EQ(cams->DeviceCommand(Add(8)), 101);
    EXPECT_EQ(Devices("CamModel")[2], "ZN-A288");
}

TEST_F(DeviceCommands, NetworkFailureOfTheProbe) {
    prober.SetResult({0, true, "unknown"});
    EXPECT_EQ(cams->DeviceCommand(Add(7)), -105);
    EXPECT_TRUE(WaitUntil([&] { return cams->ProbeModel() == "unknown"; }, 10000));
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5"}));
}

TEST_F(DeviceCommands, StreamAddressesSkipTheProbeAndAddAnUnknownModel) {
    // The probe would fail: nothing answers HTTP on the port of a stream address.
    prober.SetResult({0, true, "unknown"});
    const struct {
        int chNo;
        const char* address;
    } cases[] = {{7, "rtsp://10.0.0.9:8554/live"},
                 {8, "RTSP://10.0.0.10/h264"},
                 {9, "http://10.0.0.11:8080/video.mjpg"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.address);
        waits.clear();
        EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=1&ChNo=" + std::to_string(c.chNo) +
                                      "&CamAddr=" + c.address + "&CamPort=554&CamName=Url"),
                  101);
        EXPECT_EQ(Devices("CamAddr").back(), c.address);
        EXPECT_EQ(Devices("CamModel").back(), "unknown");
        EXPECT_EQ(Ch(c.chNo).bCameraToken.load(), 1);
        EXPECT_EQ(waits, (std::vector<int>{100, 100, 1500}));  // no wait for a probe
    }
    EXPECT_EQ(prober.calls(), 0);
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5", "7", "8", "9"}));
    // The next pass connects them by their addresses.
    sdk.ClearCalls();
    sdk.Script(6).answer = FakeCameraScript::Answer::kConnected;
    sdk.Script(7).answer = FakeCameraScript::Answer::kConnected;
    sdk.Script(8).answer = FakeCameraScript::Answer::kConnected;
    Pass();
    ASSERT_EQ(sdk.Calls("Connect", 6).size(), 1U);
    EXPECT_EQ(sdk.Calls("Connect", 6)[0].args.rfind("rtsp://10.0.0.9:8554/live 554 ", 0), 0U);
    EXPECT_EQ(Ch(7).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(9).bCameraConnect.load(), 1);
}

TEST_F(DeviceCommands, AddressesThatAreNoStreamUrlStillAskTheProbe) {
    prober.SetResult({0, true, "unknown"});
    for (const char* address :
         {"10.0.0.9", "rtsp:/10.0.0.9", "rtsp://", "ftp://10.0.0.9/x", "camera.local"}) {
        SCOPED_TRACE(address);
        EXPECT_EQ(cams->DeviceCommand(std::string("act=Device&Mode=1&ChNo=7&CamAddr=") + address +
                                      "&CamPort=80&CamName=x"),
                  -105);
    }
    EXPECT_EQ(prober.calls(), 5);
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5"}));
}

TEST_F(DeviceCommands, ModifyToAStreamAddressSkipsTheProbe) {
    prober.SetResult({0, true, "unknown"});
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=2&ChNo=5&CamName=Cam5&CamAddr=rtsp://10.0.0.55/"
                                  "stream1&CamPort=554&CamDesc=&UserID=u&UserPW=p"),
              102);
    EXPECT_EQ(prober.calls(), 0);
    EXPECT_EQ(Devices("CamAddr")[1], "rtsp://10.0.0.55/stream1");
    EXPECT_EQ(Devices("CamModel")[1], "unknown");
    EXPECT_EQ(Ch(5).strCamAddr, "rtsp://10.0.0.55/stream1");
}

TEST_F(DeviceCommands, ModifyChangesTheEntryByPositionAndReplacesTheSession) {
    prober.SetResult({1, true, "ZN-A288D"});
    const int created = sdk.CreatedSessions();
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=2&ChNo=5&CamName=Renamed&CamAddr=10.0.0.55"
                                  "&CamPort=8080&CamDesc=&UserID=u2&UserPW=p2"),
              102);
    EXPECT_EQ(Devices("CamName"), (V{"cam1", "Renamed"}));
    EXPECT_EQ(Devices("CamAddr")[1], "10.0.0.55");
    EXPECT_EQ(Devices("CamPort")[1], "8080");
    EXPECT_EQ(Devices("CamDesc")[1], "");
    EXPECT_EQ(Devices("CamModel")[1], "ZN-A288D");
    EXPECT_EQ(Devices("UserID")[1], "u2");
    EXPECT_EQ(Devices("UserPW")[1], "p2");
    // Kept: MAC, maker, video type and transport.
    EXPECT_EQ(Devices("CamMacAddress")[1], "00:00:00:00:00:00");
    EXPECT_EQ(Devices("CamManufacture")[1], "ZEB");
    EXPECT_EQ(Devices("CamVideoType")[1], "ST_H264");
    EXPECT_EQ(Devices("CamProtocol")[1], "TRANSFER_RTPTCP");
    EXPECT_EQ(Schedules("CamName"), (V{"cam1", "Renamed"}));
    EXPECT_EQ(Schedules("Sun")[1], "000000000000000000000000");
    // Replaced: the old session went, a new one follows the file's transport.
    EXPECT_EQ(Ch(5).strCamAddr, "10.0.0.55");
    EXPECT_EQ(Ch(5).nPlatform.load(), PLATFORM_AMBA288);
    EXPECT_EQ(Ch(5).nStreamType.load(), ST_H264);
    EXPECT_EQ(Ch(5).bCameraConnect.load(), 0);
    EXPECT_NE(dlg->m_Channel[4].m_pNetOpen, nullptr);
    EXPECT_EQ(sdk.CreatedSessions(), created + 1);
    EXPECT_EQ(sdk.Calls("Close", 4).size(), 1U);
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 2);
}

TEST_F(DeviceCommands, ModifyOfAShortEntryFailsWithoutSaving) {
    WriteDevices({"<ChNo>5</ChNo><CamName>short</CamName><UserPW>p</UserPW>"});
    const std::string before = ReadFile(XmlPath(config::kDeviceXml));
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=2&ChNo=5&CamName=X"), 0);
    EXPECT_EQ(ReadFile(XmlPath(config::kDeviceXml)), before);
    EXPECT_EQ(Ch(5).bCameraConnect.load(), 1);  // the session was not touched
}

TEST_F(DeviceCommands, DeleteRemovesEveryEntryOfTheChannel) {
    EXPECT_EQ(cams->DeviceCommand(Add(5)), 101);  // a second entry for channel 5
    EXPECT_EQ(Devices("ChNo"), (V{"1", "5", "5"}));
    Pass();
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=5"), 103);
    EXPECT_EQ(Devices("ChNo"), (V{"1"}));
    EXPECT_EQ(Schedules("ChNo"), (V{"1"}));
    EXPECT_EQ(Ch(5).bCameraToken.load(), 0);
    EXPECT_EQ(Ch(5).strCamAddr, "");
    EXPECT_EQ(dlg->m_Channel[4].m_pNetOpen, nullptr);
    EXPECT_EQ(dlg->m_Channel[4].m_nRecordMode.load(), 3);
    EXPECT_TRUE(loop.HasTimer(core::TIMER_RECONNECT));
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 1);
    EXPECT_EQ(Cell(0, core::COL_CHNO), "1");
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    // Every listed store camera of the channel goes, and only those.
    const auto deleted = store.CallsOf("FS_CameraDel");
    EXPECT_FALSE(deleted.empty());
    for (const auto& call : deleted) EXPECT_EQ(call.text, "05");
}

TEST_F(DeviceCommands, DeleteRefusedByTheStoreSavesNothing) {
    store.SetResult("FS_CameraClose", FS_ERR_INDEX);
    const std::string before = ReadFile(XmlPath(config::kDeviceXml));
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=5"), 0);
    EXPECT_EQ(ReadFile(XmlPath(config::kDeviceXml)), before);
    EXPECT_EQ(Ch(5).bCameraConnect.load(), 1);
    store.SetResult("FS_CameraClose", 0);
}

TEST_F(DeviceCommands, RemovingAnUnconfiguredChannelOnlyResetsItsState) {
    Ch(9).bChkReconnect = 1;
    loop.KillTimer(core::TIMER_RECONNECT);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=9"), 103);
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 2);
    EXPECT_EQ(Ch(9).bChkReconnect.load(), 0);
    EXPECT_EQ(dlg->m_Channel[8].m_nRecordMode.load(), 3);
    EXPECT_TRUE(loop.HasTimer(core::TIMER_RECONNECT));
}

TEST_F(DeviceCommands, RemovalWhileAConnectIsInFlightWaitsAndSurvivesItsLateResult) {
    sdk.Script(0).answer = FakeCameraScript::Answer::kLater;
    ASSERT_TRUE(sdk.Session(0)->DropConnection());
    loop.RunPending();
    cams->StartReconnectThread();
    loop.WaitDispatching([&] { return sdk.Session(0)->connectPending(); }, 1);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=1"), 103);
    EXPECT_TRUE(
        OnScreen("[Ch 01] : Wait(5 ~ 60sec) disconnect signal for unload NVR file system."));
    EXPECT_EQ(waits, (std::vector<int>{15000, 1500}));
    WaitPass();  // the cancelled connect's result arrives for the emptied record
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 0);
    EXPECT_EQ(Ch(1).nChNo.load(), 0);
    EXPECT_EQ(dlg->m_bReconnectRunning.load(), 0);
}

TEST_F(DeviceCommands, RemovalsRacingReconnectPasses) {
    // Channels that never answer keep passes running while the loop thread removes
    // and re-adds cameras; under TSan this shows any unguarded meeting.
    for (int ch = 10; ch <= 20; ++ch) {
        sdk.Script(ch - 1).connectResult = NETSDK_E_STATE;
        EXPECT_EQ(cams->DeviceCommand(Add(ch)), 101);
    }
    for (int round = 0; round < 5; ++round) {
        cams->StartReconnectThread();
        for (int ch = 10; ch <= 20; ch += 2) {
            cams->Pending().nChNo = ch;
            EXPECT_TRUE(cams->Remove_ZEBCamera_forNVR());
            EXPECT_TRUE(cams->Add_ZEBCamera_forNVR());
        }
        WaitPass();
    }
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
}

}  // namespace
}  // namespace zeb::test
