// The detection session on a camera's sub stream, on the scripted SDK: the main
// session's detection paused while it is connected and resumed when it is lost, its
// motion counted for the channel, one line per episode, AllowBasic kept per channel.
#include "cameras_fixture.h"
#include "config/camera_options_file.h"

namespace zeb::test {
namespace {

constexpr char kSub[] = "rtsp://10.0.0.1:554/stream2";

struct SubStream : CamerasFixture {
    FakeCameraSession* main = nullptr;
    FakeCameraSession* sub = nullptr;

    void WriteOptions(const std::string& body) {
        WriteFile(XmlPath(config::kCameraOptionsXml),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<cameraoptions>" + body +
                      "</cameraoptions>\n");
    }
    // Channel 1 with a sub stream, its main and detection sessions connected.
    void ConnectBoth() {
        WriteDevices({Entry(1, "10.0.0.1", 554)});
        WriteOptions(std::string("<camera><ChNo>1</ChNo><SubStream>") + kSub +
                     "</SubStream></camera>");
        sdk.Script(0).answer = FakeCameraScript::Answer::kConnected;
        StartCameras();
        Pass();
        ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
        loop.RunPending();
        const auto sessions = sdk.Sessions(0);
        ASSERT_EQ(sessions.size(), 2U);
        main = sessions[0];
        sub = sessions[1];
        ASSERT_EQ(main->address(), "10.0.0.1");
        ASSERT_EQ(sub->address(), kSub);
        ASSERT_TRUE(sub->connected());
    }
    int FallbackLines() { return CountOnScreen("Ch 01: sub stream lost or not reached: "); }
};

TEST_F(SubStream, MainDetectionPausesWhileTheSubStreamDetectsAndResumesWhenItIsLost) {
    ConnectBoth();
    EXPECT_FALSE(main->motionActive());
    EXPECT_TRUE(sub->playing());
    // The detection session's credentials are the camera's.
    const auto connects = sdk.Calls("Connect", 0);
    ASSERT_EQ(connects.size(), 2U);
    EXPECT_EQ(connects[0].args, std::string(kSub) + " 554 admin pw1 1 5 5 0 0 0");
    EXPECT_EQ(connects[1].args, "10.0.0.1 554 admin pw1 1 3 5 0 0 0");
    // Its frames are not recorded; its motion is the channel's.
    const int writes = store.Count("WriteEx");
    ASSERT_TRUE(sub->DeliverFrame(std::vector<BYTE>(100, 7), NETSDK_FRAME_KEY));
    EXPECT_EQ(store.Count("WriteEx"), writes);
    ASSERT_TRUE(sub->RaiseEvent(1, platform::NowLocal(clock)));
    loop.RunPending();
    EXPECT_EQ(dlg->m_Channel[0].m_Counters.motionEvents.load(), 1U);

    // Lost: the main session detects again, one line; tried again and refused: no second.
    ASSERT_TRUE(sub->DropConnection(NETSDK_CONNECT_NO_DATA));
    loop.RunPending();
    EXPECT_TRUE(main->motionActive());
    EXPECT_EQ(FallbackLines(), 1) << ::testing::PrintToString(Screen());
    sdk.Script(0).answer = FakeCameraScript::Answer::kFailed;
    Pass();
    loop.RunPending();
    EXPECT_EQ(FallbackLines(), 1) << ::testing::PrintToString(Screen());
    EXPECT_TRUE(main->motionActive());

    // Back: paused again, and said so.
    sdk.Script(0).answer = FakeCameraScript::Answer::kConnected;
    Pass();
    loop.RunPending();
    EXPECT_FALSE(main->motionActive());
    EXPECT_TRUE(OnScreen("Ch 01: motion detection on the sub stream again."));
}

TEST_F(SubStream, RemovalAndUnloadCloseTheDetectionSession) {
    ConnectBoth();
    EXPECT_EQ(sdk.LiveSessions(), 2);
    ASSERT_EQ(cams->DeviceCommand("act=Device&Mode=3&ChNo=1"), 103);
    EXPECT_EQ(sdk.LiveSessions(), 0);
}

TEST_F(SubStream, WithoutMotionDetectionOrSubStreamNoSecondSessionIsMade) {
    WriteDevices({Entry(1, "10.0.0.1", 554), Entry(2, "10.0.0.2", 554)});
    WriteOptions(
        "<camera><ChNo>1</ChNo><SubStream>rtsp://10.0.0.1/s</SubStream></camera>"
        "<camera><ChNo>2</ChNo><AllowBasic>1</AllowBasic></camera>");
    WriteFile(XmlPath(config::kMotionXml),
              "<motion><camera><ChNo>1</ChNo><Enabled>0</Enabled></camera></motion>");
    sdk.Script(0).answer = FakeCameraScript::Answer::kConnected;
    sdk.Script(1).answer = FakeCameraScript::Answer::kConnected;
    StartCameras();
    Pass();
    loop.RunPending();
    EXPECT_EQ(sdk.Sessions(0).size(), 1U);
    EXPECT_EQ(sdk.Sessions(1).size(), 1U);
    EXPECT_TRUE(sdk.Calls("SetMotionActive").empty());
    EXPECT_FALSE(cams->AllowsBasicCredentials(0));
    EXPECT_TRUE(cams->AllowsBasicCredentials(1));
    EXPECT_EQ(cams->CameraOptionsOf(0).subStream, "rtsp://10.0.0.1/s");
}

}  // namespace
}  // namespace zeb::test
