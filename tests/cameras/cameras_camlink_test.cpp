// The camera sessions with the real camera SDK against the test camera: a
// channel of device.xml connects, plays, its frames reach the record store and
// its "Receive" column counts them; the camera goes away and comes back.
#include <algorithm>
#include <cstdio>

#include "cameras_fixture.h"
#include "camlink/camlink.h"
#include "config/camera_options_file.h"
#include "config/xml_document.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/test_camera.h"

namespace zeb::test {
namespace {

struct CamLink : CamerasFixture {
    TempDir settings;
    std::unique_ptr<ICameraSdkFactory> camlink =
        camlink::CreateCamLinkFactory({settings.path() + "/camlink.ini", {}, nullptr});
    RecordingLog probeLog;
    cameras::CurlCameraProber curlProber{probeLog, {2000, 4000}};
    TestCamera camera;

    void SetUp() override {
        factory = camlink.get();
        probe = &curlProber;
        CamerasFixture::SetUp();
    }
    // The waits of a device command are real here: the probe asks the test camera.
    void OnWindowWait(int ms) override {
        waits.push_back(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    }
    // Cameras addressed without a port stream from the test camera's RTSP port,
    // at /h264 for every stream type.
    void WriteSettings() {
        std::ofstream(settings.path() + "/camlink.ini", std::ios::trunc)
            << "[url]\nRtspPort=" << camera.rtspPort() << "\nPathUnknown=h264\nPathH264=h264\n";
    }
    std::string Address() { return "127.0.0.1:" + std::to_string(camera.rtspPort()); }
    // Dispatches (real time, bounded) until pred holds.
    bool DispatchUntil(const std::function<bool()>& pred, int timeoutMs = 30000) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            loop.PumpOne(5);
        }
        return true;
    }
    int Writes(int chNo = 2) {
        int n = 0;
        for (const auto& call : store.CallsOf("WriteEx"))
            if (call.ref.byChNo == chNo) ++n;
        return n;
    }
    int ConnectedRows() {
        int n = 0;
        for (int row = 0; row < dlg->m_ListChannel.GetItemCount(); ++row)
            if (Cell(row, core::COL_CSTATUS) == "Connected" &&
                std::stoi("0" + Cell(row, core::COL_RECEIVE)) > 0)
                ++n;
        return n;
    }
    std::vector<std::string> DeviceChannels() {
        config::XmlDocument doc;
        EXPECT_TRUE(doc.load(XmlPath(config::kDeviceXml)));
        std::vector<std::string> out;
        for (const auto& e : doc.selectNodes("//ChNo")) out.push_back(e.text());
        return out;
    }
};

TEST_F(CamLink, ChannelConnectsRecordsAndComesBackAfterTheCameraDies) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    WriteDevices({"<ChNo>2</ChNo><CamName>gate</CamName><CamAddr>" + Address() +
                  "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80"
                  "</CamPort><CamDesc>test</CamDesc><CamManufacture>ZEB</CamManufacture>"
                  "<CamModel>ZN-D6441</CamModel><CamVideoType>ST_H264</CamVideoType>"
                  "<CamProtocol>TRANSFER_RTPTCP</CamProtocol><UserID></UserID><UserPW></UserPW>"});
    StartCameras();
    dlg->m_Channel[1].m_nRecordMode = 1;
    Pass();
    ASSERT_EQ(Ch(2).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    EXPECT_TRUE(OnScreen("[02] " + Address() + ":80 connected. -  OnCameraConnectResult()"));
    EXPECT_EQ(Ch(2).nVideoWidth.load(), 320);
    EXPECT_EQ(dlg->m_Channel[1].m_DataRef.byCodec, FS_CODEC_H264);
    ASSERT_TRUE(DispatchUntil([&] { return Writes() >= 25; })) << Writes();
    const auto writes = store.CallsOf("WriteEx");
    EXPECT_EQ(writes.front().ref.byFrameType, FS_FRAME_KEY);  // playing starts at a key frame
    cams->OnReceiveRefresh();
    EXPECT_GT(std::stoi(Cell(0, core::COL_RECEIVE)), 0);
    EXPECT_EQ(Cell(0, core::COL_CSTATUS), "Connected");
    EXPECT_EQ(Cell(0, core::COL_RSTATUS), "Recording");
    EXPECT_EQ(Cell(0, core::COL_SCHEDULE), "C");

    // The camera dies: the session closes and the next pass, once it is back, reconnects.
    camera.Kill();
    ASSERT_TRUE(DispatchUntil([&] { return Ch(2).bCameraConnect.load() == 0; }, 60000));
    EXPECT_EQ(dlg->m_Channel[1].m_hFsCamera.load(), 0U);
    ASSERT_TRUE(camera.Start()) << camera.error();
    Ch(2).strCamAddr = Address();  // the restarted camera has new ports
    const int before = Writes();
    Pass();
    ASSERT_EQ(Ch(2).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    ASSERT_TRUE(DispatchUntil([&] { return Writes() >= before + 10; }));
}

// A device.xml entry that reaches the camera by a full address.
std::string UrlEntry(int chNo, const std::string& address, const std::string& user,
                     const std::string& password) {
    return "<ChNo>" + std::to_string(chNo) + "</ChNo><CamName>cam</CamName><CamAddr>" + address +
           "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80</CamPort>"
           "<CamDesc></CamDesc><CamManufacture>ZEB</CamManufacture><CamModel>unknown</CamModel>"
           "<CamVideoType>ST_H264</CamVideoType><CamProtocol>TRANSFER_RTPTCP</CamProtocol>"
           "<UserID>" +
           user + "</UserID><UserPW>" + password + "</UserPW>";
}

TEST_F(CamLink, WrongPasswordAndWrongPathAreLoggedAndKeptAsTheChannelsReason) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::string secure = "rtsp://127.0.0.1:" + std::to_string(camera.securePort()) + "/h264";
    WriteDevices({UrlEntry(2, secure, "admin", "Wr0ngPass"),
                  UrlEntry(3, camera.RtspUrl("nosuchpath"), "", "")});
    StartCameras();
    Pass();
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 0);
    EXPECT_EQ(Ch(3).bCameraConnect.load(), 0);
    const auto screen = Screen();
    const auto after = [&screen](const std::string& line) {
        const auto at = std::find(screen.begin(), screen.end(), line);
        return at == screen.end() || at + 1 == screen.end() ? std::string() : *(at + 1);
    };
    const std::string auth = after("Ch 02: (-1031)");
    EXPECT_EQ(auth.rfind("Ch 02: camera refused the credentials (", 0), 0U)
        << ::testing::PrintToString(screen);
    EXPECT_NE(auth.find("401 Unauthorized)."), std::string::npos) << auth;
    EXPECT_EQ(after("Ch 03: (-1031)"),
              "Ch 03: camera has no stream at that path (DESCRIBE: 404 Not Found).")
        << ::testing::PrintToString(screen);
    EXPECT_EQ(dlg->m_Channel[1].Reason(), auth.substr(7, auth.size() - 8));
    EXPECT_EQ(dlg->m_Channel[2].Reason(),
              "camera has no stream at that path (DESCRIBE: 404 Not Found)");
    for (const auto& line : screen) EXPECT_EQ(line.find("Wr0ngPass"), std::string::npos) << line;
}

// A camera that asks for Basic alone over plain RTSP gets no password by default (the
// camera's AllowBasic is off): the channel's reason says so, with the credentials' code.
TEST_F(CamLink, BasicOnlyCameraIsRefusedWithTheReasonInTheLogAndTheChannel) {
    camera.SecureAuth("basic");
    ASSERT_TRUE(camera.Start("admin", "R1ghtPass")) << camera.error();
    const std::string secure = "rtsp://127.0.0.1:" + std::to_string(camera.securePort()) + "/h264";
    WriteDevices({UrlEntry(2, secure, "admin", "R1ghtPass")});
    StartCameras();
    Pass();
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 0);
    const auto screen = Screen();
    const auto at = std::find(screen.begin(), screen.end(), "Ch 02: (-1031)");
    ASSERT_TRUE(at != screen.end() && at + 1 != screen.end()) << ::testing::PrintToString(screen);
    const std::string why =
        "camera refused the credentials (describe: camera asks for Basic authentication over "
        "plain RTSP; allow it in the camera's settings)";
    EXPECT_EQ(*(at + 1), "Ch 02: " + why + ".");
    EXPECT_EQ(dlg->m_Channel[1].Reason(), why);
    for (const auto& line : screen) EXPECT_EQ(line.find("R1ghtPass"), std::string::npos) << line;
}

TEST_F(CamLink, CameraAddedByItsUrlWithNothingOnItsPortConnects) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    WriteDevices({});
    StartCameras();
    // A port where nothing answers HTTP: the probe would fail, a URL needs none.
    const LoopbackPort closed(false);
    EXPECT_EQ(cams->DeviceCommand(
                  "act=Device&Mode=1&ChNo=6&CamName=Url&CamAddr=" + camera.RtspUrl("h264") +
                  "&CamPort=" + std::to_string(closed.port()) + "&UserID=&UserPW="),
              101);
    EXPECT_EQ(DeviceChannels(), (std::vector<std::string>{"6"}));
    dlg->m_Channel[5].m_nRecordMode = 1;
    Pass();
    ASSERT_EQ(Ch(6).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    EXPECT_EQ(dlg->m_Channel[5].Reason(), "");
    ASSERT_TRUE(DispatchUntil([&] { return Writes(6) >= 10; }));
}

// A camera whose codec the store does not take (VP8, over UDP through libavformat):
// connected, frames counted, nothing written, the reason in the recording column and
// once in the log, and never "Recording".
TEST_F(CamLink, CodecThatIsNotRecordedSaysSoOnceAndNeverShowsRecording) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    std::ofstream(settings.path() + "/camlink.ini", std::ios::trunc)
        << "[url]\nRtspPort=" << camera.rtspPort() << "\nPathUnknown=vp8\nPathH264=vp8\n";
    WriteDevices(
        {"<ChNo>2</ChNo><CamName>vp8</CamName><CamAddr>127.0.0.1</CamAddr>"
         "<CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80</CamPort>"
         "<CamDesc>test</CamDesc><CamManufacture>ZEB</CamManufacture>"
         "<CamModel>ZN-D6441</CamModel><CamVideoType>ST_H264</CamVideoType>"
         "<CamProtocol>TRANSFER_RTPUDP</CamProtocol><UserID></UserID><UserPW></UserPW>"});
    StartCameras();
    dlg->m_Channel[1].m_nRecordMode = 1;
    Pass();
    ASSERT_EQ(Ch(2).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    EXPECT_EQ(dlg->m_Channel[1].m_DataRef.byCodec, FS_CODEC_UNKNOWN);
    bool showedRecording = false;
    ASSERT_TRUE(DispatchUntil([&] {
        showedRecording |= Cell(0, core::COL_RSTATUS) == "Recording";
        return dlg->m_Channel[1].m_nRecvCount.load() >= 60;
    }));
    EXPECT_FALSE(showedRecording);
    EXPECT_EQ(Writes(), 0);
    EXPECT_EQ(Cell(0, core::COL_CSTATUS), "Connected");
    EXPECT_EQ(Cell(0, core::COL_RSTATUS), "Not recording: codec VP8");
    // Said once, at the connect, and kept as the channel's reason.
    EXPECT_EQ(CountOnScreen("Ch 02: camera sends video in a codec that cannot be recorded (VP8)."),
              1)
        << ::testing::PrintToString(Screen());
    EXPECT_EQ(dlg->m_Channel[1].Reason(),
              "camera sends video in a codec that cannot be recorded (VP8)");
}

TEST_F(CamLink, ThreeCamerasStreamAndDeviceCommandsChangeOnlyTheirChannel) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    WriteSettings();
    WriteDevices({Entry(1, "127.0.0.1", 80), Entry(4, "127.0.0.1", 80), Entry(9, "127.0.0.1", 80)});
    StartCameras();
    for (int ch : {1, 4, 9}) dlg->m_Channel[static_cast<std::size_t>(ch - 1)].m_nRecordMode = 1;
    Pass();
    // The receive column counts the frames since the last refresh: refreshed once a
    // second, as the periodic timer does (every few milliseconds it would often be 0).
    // A camera that refused a connect (the test camera may, on a loaded machine) is
    // tried again by the next pass, as the reconnect thread does. A test camera process
    // that died (GStreamer's server, seen on a loaded machine) comes back on its port.
    auto nextRefresh = std::chrono::steady_clock::now();
    int refreshes = 0;
    ASSERT_TRUE(DispatchUntil(
        [&] {
            if (std::chrono::steady_clock::now() < nextRefresh) return false;
            nextRefresh += std::chrono::seconds(1);
            if (camera.Ended()) {
                std::fprintf(stderr, "test camera ended (%s); started again\n",
                             camera.StdErr().c_str());
                camera.Restart();
            }
            cams->OnReceiveRefresh();
            if (ConnectedRows() == 3) return true;
            if (++refreshes % 5 == 0) Pass();
            return false;
        },
        60000))
        << ::testing::PrintToString(Screen()) << "\ncamera: " << camera.StdErr();

    // Add channel 12: the probe asks the camera's HTTP face for its model.
    const std::string http = std::to_string(camera.httpPort());
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=1&ChNo=12&CamName=Yard&CamAddr=127.0.0.1"
                                  "&CamPort=" +
                                  http + "&UserID=&UserPW=x"),
              101);
    EXPECT_EQ(DeviceChannels(), (std::vector<std::string>{"1", "4", "9", "12"}));
    EXPECT_EQ(cams->ProbeModel(), "HERON07T");
    dlg->m_Channel[11].m_nRecordMode = 1;
    Pass();
    ASSERT_EQ(Ch(12).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    ASSERT_TRUE(DispatchUntil([&] { return Writes(12) >= 10; }));

    // Modify channel 4, delete channel 9: the others keep streaming throughout.
    const int ch1 = Writes(1);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=2&ChNo=4&CamName=Renamed&CamAddr=127.0.0.1"
                                  "&CamPort=" +
                                  http + "&UserID=&UserPW=y"),
              102);
    EXPECT_EQ(Ch(4).bCameraConnect.load(), 0);
    EXPECT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=9"), 103);
    EXPECT_EQ(DeviceChannels(), (std::vector<std::string>{"1", "4", "12"}));
    EXPECT_EQ(dlg->m_Channel[8].m_pNetOpen, nullptr);
    Pass();
    EXPECT_EQ(Ch(4).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(4).strCamName, "Renamed");
    EXPECT_EQ(Ch(1).bCameraConnect.load(), 1);
    EXPECT_EQ(Ch(12).bCameraConnect.load(), 1);
    ASSERT_TRUE(DispatchUntil([&] { return Writes(1) >= ch1 + 25 && Writes(4) >= 10; }));
    EXPECT_EQ(dlg->m_ListChannel.GetItemCount(), 3);
}

// A camera with two streams: the main one recorded, motion detected on the sub stream.
struct CamLinkSubStream : CamLink {
    TestCamera subCamera;  // the sub stream of its own, so that it can die alone

    void WriteOptions(int chNo, const std::string& subStream) {
        WriteFile(XmlPath(config::kCameraOptionsXml),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cameraoptions><camera><ChNo>" +
                      std::to_string(chNo) + "</ChNo><SubStream>" + subStream +
                      "</SubStream><AllowBasic>0</AllowBasic></camera></cameraoptions>\n");
    }
    std::uint64_t MotionEvents(int chNo = 2) {
        return dlg->m_Channel[static_cast<std::size_t>(chNo - 1)].m_Counters.motionEvents.load();
    }
    int FallbackLines() {
        int n = 0;
        for (const std::string& line : Screen())
            if (line.rfind("Ch 02: sub stream lost or not reached: ", 0) == 0 &&
                line.find("; motion detection on the main stream.") != std::string::npos)
                ++n;
        return n;
    }
    // Event mode: frames reach the store only around an event.
    void StartEventChannel() {
        StartCameras();
        dlg->m_Channel[1].m_nRecordMode = 2;
        Pass();
        ASSERT_EQ(Ch(2).bCameraConnect.load(), 1) << ::testing::PrintToString(Screen());
    }
};

TEST_F(CamLinkSubStream, MotionOnTheSubStreamRecordsTheStillMainStream) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    WriteDevices({UrlEntry(2, camera.RtspUrl("main720still"), "", "")});
    WriteOptions(2, camera.RtspUrl("subball"));
    StartEventChannel();
    EXPECT_EQ(Ch(2).nVideoWidth.load(), 1280);
    EXPECT_EQ(Ch(2).nVideoHeight.load(), 720);
    // The main stream is still: every motion event is the sub stream's ball.
    ASSERT_TRUE(DispatchUntil([&] { return MotionEvents() >= 2 && Writes() >= 25; }, 60000))
        << MotionEvents() << " " << Writes() << ::testing::PrintToString(Screen());
    int motionIndexed = 0;
    for (const auto& call : store.CallsOf("Event_Write"))
        if (call.event.nEventType == FS_EVENT_MOTION && call.event.nEventChNo == 2) ++motionIndexed;
    EXPECT_GE(motionIndexed, 1);
    EXPECT_EQ(FallbackLines(), 0) << ::testing::PrintToString(Screen());
}

TEST_F(CamLinkSubStream, LostSubStreamFallsBackToTheMainStreamWithOneLine) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    ASSERT_TRUE(subCamera.Start()) << subCamera.error();
    WriteDevices({UrlEntry(2, camera.RtspUrl("motionball"), "", "")});
    WriteOptions(2, subCamera.RtspUrl("subball"));
    StartEventChannel();
    ASSERT_TRUE(DispatchUntil([&] { return MotionEvents() >= 1; }, 60000));
    EXPECT_EQ(FallbackLines(), 0);

    // The sub stream dies: one line, and the main stream's detector raises the events.
    subCamera.Kill();
    ASSERT_TRUE(DispatchUntil([&] { return FallbackLines() == 1; }, 30000))
        << ::testing::PrintToString(Screen());
    const std::uint64_t before = MotionEvents();
    ASSERT_TRUE(DispatchUntil([&] { return MotionEvents() >= before + 2; }, 60000))
        << ::testing::PrintToString(Screen());
    // Tried again and refused: still the same episode.
    Pass();
    loop.RunPending();
    ASSERT_TRUE(DispatchUntil([&] { return MotionEvents() >= before + 3; }, 60000));
    EXPECT_EQ(FallbackLines(), 1) << ::testing::PrintToString(Screen());
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 1);
}

TEST_F(CamLinkSubStream, UnreachableSubStreamLeavesDetectionOnTheMainStream) {
    ASSERT_TRUE(camera.Start()) << camera.error();
    WriteDevices({UrlEntry(2, camera.RtspUrl("motionball"), "", "")});
    WriteOptions(2, camera.RtspUrl("nosuchpath"));
    StartEventChannel();
    ASSERT_TRUE(DispatchUntil([&] { return MotionEvents() >= 2 && FallbackLines() == 1; }, 60000))
        << ::testing::PrintToString(Screen());
    EXPECT_TRUE(
        OnScreen("Ch 02: sub stream lost or not reached: camera has no stream at that path "
                 "(DESCRIBE: 404 Not Found); motion detection on the main stream."))
        << ::testing::PrintToString(Screen());
}

}  // namespace
}  // namespace zeb::test
