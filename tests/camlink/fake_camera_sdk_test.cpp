// The scripted fake SDK behaves as the contract says, so recorder tests can trust it.
#include <gtest/gtest.h>

#include "stream_probe.h"
#include "support/fake_camera_sdk.h"

namespace zeb::test {
namespace {

constexpr UINT kConnectMsg = 2026;
constexpr UINT kCloseMsg = 2025;

class FakeCameraSdk : public ::testing::Test {
  protected:
    CNetOpenSDK& OpenChannel(int channel) {
        sessions_.push_back(factory_.CreateSession());
        CNetOpenSDK& s = *sessions_.back();
        EXPECT_EQ(s.Open(channel, PLATFORM_DM355, &receiver_), NETSDK_OK);
        s.SetSessionManagementMessage(&window_, kConnectMsg, kCloseMsg);
        s.SetCBFuncReceiveVideoData(&Receiver::OnVideo);
        s.SetCBFuncMotion(&Receiver::OnMotion);
        return s;
    }
    static int Connect(CNetOpenSDK& s) {
        return s.Connect("10.0.0.5", 80, "admin", "pw", TRANSFER_RTPTCP, ST_H264, 5, 0, 0, 0);
    }

    FakeCameraSdkFactory factory_;
    RecordingWindow window_;
    Receiver receiver_;
    std::vector<std::unique_ptr<CNetOpenSDK>> sessions_;
};

TEST_F(FakeCameraSdk, AnswersLaterOnCommandAndDeliversWhilePlaying) {
    receiver_.channel = 4;
    CNetOpenSDK& s = OpenChannel(4);
    ASSERT_EQ(Connect(s), NETSDK_OK);
    FakeCameraSession* fake = factory_.Session(4);
    ASSERT_NE(fake, nullptr);
    EXPECT_TRUE(fake->connectPending());
    EXPECT_TRUE(window_.Messages(kConnectMsg).empty());
    EXPECT_TRUE(fake->AnswerConnect(NETSDK_CONNECT_OK));
    EXPECT_FALSE(fake->AnswerConnect(NETSDK_CONNECT_OK));  // exactly one result
    ASSERT_EQ(window_.Messages(kConnectMsg).size(), 1u);
    EXPECT_EQ(window_.Messages(kConnectMsg)[0].lParam, reinterpret_cast<LPARAM>(&receiver_));

    EXPECT_FALSE(fake->DeliverFrame({0, 0, 1, 0x65}, NETSDK_FRAME_KEY));  // not playing yet
    EXPECT_EQ(s.Play(), NETSDK_OK);
    EXPECT_TRUE(fake->DeliverFrame({0, 0, 1, 0x65}, NETSDK_FRAME_KEY));
    EXPECT_TRUE(fake->RaiseEvent(1, SYSTEMTIME{}));
    EXPECT_FALSE(fake->RaiseEvent(2, SYSTEMTIME{}));  // no sensor callback registered
    EXPECT_EQ(receiver_.frames(), 1u);
    EXPECT_EQ(receiver_.motionEvents(), 1);
    EXPECT_EQ(receiver_.wrongChannel(), 0);

    EXPECT_TRUE(fake->DropConnection());
    EXPECT_EQ(window_.Messages(kCloseMsg).size(), 1u);
    const auto connects = factory_.Calls("Connect", 4);
    ASSERT_EQ(connects.size(), 1u);
    EXPECT_EQ(connects[0].args, "10.0.0.5 80 admin pw 1 3 5 0 0 0");
}

TEST_F(FakeCameraSdk, ScriptsRefusalsImmediateAnswersAndFailedCreates) {
    factory_.Script(1).connectResult = -7;
    factory_.Script(2).answer = FakeCameraScript::Answer::kFailed;
    factory_.Script(3).answer = FakeCameraScript::Answer::kConnected;
    factory_.Script(3).codecName = "MJPEG";
    factory_.Script(3).frameRate = 0;
    EXPECT_EQ(Connect(OpenChannel(1)), -7);
    EXPECT_TRUE(window_.Messages(kConnectMsg).empty());
    EXPECT_EQ(Connect(OpenChannel(2)), NETSDK_OK);
    CNetOpenSDK& third = OpenChannel(3);
    EXPECT_EQ(Connect(third), NETSDK_OK);
    const auto results = window_.Messages(kConnectMsg);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_EQ(results[0].wParam, NETSDK_CONNECT_TIMEOUT);
    EXPECT_EQ(results[1].wParam, NETSDK_CONNECT_OK);
    char codec[16] = {};
    int fps = -1;
    EXPECT_EQ(third.GetVideoCodecName(codec), NETSDK_OK);
    EXPECT_STREQ(codec, "MJPEG");
    EXPECT_EQ(third.GetVideoFrameRate(&fps), NETSDK_OK);
    EXPECT_EQ(fps, 0);

    factory_.FailCreates(1);
    EXPECT_EQ(factory_.CreateSession(), nullptr);
    EXPECT_NE(factory_.CreateSession(), nullptr);
    EXPECT_EQ(factory_.LiveSessions(), 3);
    sessions_.clear();
    EXPECT_EQ(factory_.LiveSessions(), 0);
}

TEST_F(FakeCameraSdk, DisconnectOfAPendingConnectPostsItsFailedResult) {
    CNetOpenSDK& s = OpenChannel(0);
    ASSERT_EQ(Connect(s), NETSDK_OK);
    EXPECT_EQ(s.Disconnect(), NETSDK_OK);
    ASSERT_EQ(window_.Messages(kConnectMsg).size(), 1u);
    EXPECT_EQ(window_.Messages(kConnectMsg)[0].wParam, NETSDK_CONNECT_CANCELLED);
}

}  // namespace
}  // namespace zeb::test
