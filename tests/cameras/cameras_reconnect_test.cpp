// The spacing of the connects a reconnect pass starts, on the scripted SDK and the
// virtual clock (the pass's waits are recorded, not slept).
#include "cameras_fixture.h"

namespace zeb::test {
namespace {

using Waits = std::vector<std::pair<int, std::size_t>>;

// A device entry of the given stream kind (Entry's is H.264 over RTSP/TCP).
std::string KindEntry(int chNo, const std::string& addr, const std::string& protocol,
                      const std::string& type = "ST_H264") {
    std::string e = CamerasFixture::Entry(chNo, addr);
    const auto put = [&e](const std::string& tag, const std::string& value) {
        const std::size_t from = e.find("<" + tag + ">") + tag.size() + 2;
        e.replace(from, e.find("</" + tag + ">") - from, value);
    };
    put("CamProtocol", protocol);
    put("CamVideoType", type);
    return e;
}

struct Reconnect : CamerasFixture {
    // A connect libavformat probes (RTSP over UDP): these are spaced.
    static std::string Entry(int chNo, const std::string& addr) {
        return KindEntry(chNo, addr, "TRANSFER_RTPUDP");
    }
    // Channels 1, 2, 3 and 5, answering as given.
    void Configure(FakeCameraScript::Answer answer) {
        WriteDevices({Entry(1, "10.0.0.1"), Entry(2, "10.0.0.2"), Entry(3, "10.0.0.3"),
                      Entry(5, "10.0.0.5")});
        for (int ch : {0, 1, 2, 4}) sdk.Script(ch).answer = answer;
        StartCameras();
    }
};

TEST_F(Reconnect, FirstPassStartsOneConnectPerGap) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    // Each wait comes after one more connect was started; the first starts at once.
    EXPECT_EQ(ConnectWaits(), (Waits{{250, 1}, {250, 2}, {250, 3}}));
    EXPECT_EQ(sdk.Calls("Connect").size(), 4U);
    for (int chNo : {1, 2, 3, 5}) EXPECT_EQ(Ch(chNo).bCameraConnect.load(), 1) << chNo;
}

TEST_F(Reconnect, TheGapIsASetting) {
    for (const auto& [gap, want] : std::vector<std::pair<int, Waits>>{
             {0, {}}, {1000, {{1000, 1}, {1000, 2}, {1000, 3}}}, {-5, {}}}) {
        SCOPED_TRACE(gap);
        MakeSessions(gap);
        ClearConnectWaits();
        sdk.ClearCalls();
        Configure(FakeCameraScript::Answer::kConnected);
        Pass();
        EXPECT_EQ(ConnectWaits(), want);
        EXPECT_EQ(sdk.Calls("Connect").size(), 4U);
        dlg->m_bExiting = 1;
        cams->Unload_ZEBCameraSDK();
        dlg->m_bExiting = 0;
        loop.KillTimer(core::TIMER_RECONNECT);
    }
}

TEST_F(Reconnect, ALoneReconnectStartsAtOnceAndTwoWaitOneGap) {
    Configure(FakeCameraScript::Answer::kConnected);
    Pass();
    ClearConnectWaits();
    sdk.ClearCalls();
    ASSERT_TRUE(sdk.Session(2)->DropConnection());
    loop.RunPending();
    ASSERT_EQ(Ch(3).bCameraConnect.load(), 0);
    Run(15000);
    WaitPass();
    EXPECT_EQ(sdk.Calls("Connect", 2).size(), 1U);
    // Every connect is told first whether Basic may answer the camera: by default not.
    const auto basic = sdk.Calls("SetBasicAuthAllowed", 2);
    ASSERT_EQ(basic.size(), 1U);
    EXPECT_EQ(basic[0].args, "0");
    EXPECT_TRUE(ConnectWaits().empty());
    EXPECT_EQ(Ch(3).bCameraConnect.load(), 1);

    sdk.ClearCalls();
    ASSERT_TRUE(sdk.Session(0)->DropConnection());
    ASSERT_TRUE(sdk.Session(4)->DropConnection());
    loop.RunPending();
    Run(15000);
    WaitPass();
    EXPECT_EQ(sdk.Calls("Connect").size(), 2U);
    EXPECT_EQ(ConnectWaits(), (Waits{{250, 1}}));
}

TEST(ConnectSpacing, OnlyConnectsLibavformatProbesAreSpaced) {
    const struct {
        int protocol;
        int type;
        bool spaced;
    } cases[] = {
        {TRANSFER_RTPTCP, ST_H264, false},    {TRANSFER_RTPTCP, ST_MPEG4, false},
        {TRANSFER_RTPTCP, ST_UNKNOWN, false}, {TRANSFER_RTPTCP, ST_MJPEG, true},
        {TRANSFER_RTPUDP, ST_H264, true},     {TRANSFER_RTPUDP, ST_MJPEG, true},
        {TRANSFER_HTTP, ST_H264, true},       {TRANSFER_HTTP, ST_MJPEG, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(cameras::ConnectProbesWithLibav(c.protocol, c.type), c.spaced)
            << c.protocol << " " << c.type;
}

// H.264 or MPEG-4 over RTSP/TCP (camlink's own receiver) starts at once, also between spaced
// connects; the gap counts from the previous spaced start.
TEST_F(Reconnect, ConnectsOfCamlinksOwnReceiverStartAtOnce) {
    WriteDevices({KindEntry(1, "10.0.0.1", "TRANSFER_RTPTCP"),
                  KindEntry(2, "10.0.0.2", "TRANSFER_RTPTCP", "ST_MPEG4"),
                  KindEntry(3, "10.0.0.3", "TRANSFER_RTPUDP"),
                  KindEntry(4, "10.0.0.4", "TRANSFER_RTPTCP"),
                  KindEntry(5, "10.0.0.5", "TRANSFER_RTPTCP", "ST_MJPEG"),
                  KindEntry(6, "10.0.0.6", "TRANSFER_RTPTCP")});
    for (int ch = 0; ch < 6; ++ch) sdk.Script(ch).answer = FakeCameraScript::Answer::kConnected;
    StartCameras();
    Pass();
    // Channel 5 waits for channel 3 (four connects were started before it); nothing else waits.
    EXPECT_EQ(ConnectWaits(), (Waits{{250, 4}}));
    EXPECT_EQ(sdk.Calls("Connect").size(), 6U);
    for (int chNo = 1; chNo <= 6; ++chNo) EXPECT_EQ(Ch(chNo).bCameraConnect.load(), 1) << chNo;
}

TEST_F(Reconnect, ARefusedConnectCountsAsAStart) {
    WriteDevices({Entry(1, "10.0.0.1"), Entry(2, "10.0.0.2")});
    sdk.Script(0).connectResult = NETSDK_E_STATE;
    sdk.Script(1).answer = FakeCameraScript::Answer::kConnected;
    StartCameras();
    Pass();
    EXPECT_TRUE(OnScreen("CH[01] m_pNetOpen->Connect Error - -1"));
    EXPECT_EQ(ConnectWaits(), (Waits{{250, 1}}));
    EXPECT_EQ(Ch(2).bCameraConnect.load(), 1);
}

}  // namespace
}  // namespace zeb::test
