// The spacing of the connects a reconnect pass starts, on the scripted SDK and the
// virtual clock (the pass's waits are recorded, not slept).
#include "cameras_fixture.h"

namespace zeb::test {
namespace {

using Waits = std::vector<std::pair<int, std::size_t>>;

struct Reconnect : CamerasFixture {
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
