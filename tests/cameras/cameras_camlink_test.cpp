// The camera sessions with the real camera SDK against the test camera: a
// channel of device.xml connects, plays, its frames reach the record store and
// its "Receive" column counts them; the camera goes away and comes back.
#include "cameras_fixture.h"
#include "camlink/camlink.h"
#include "support/process_runner.h"
#include "support/test_camera.h"

namespace zeb::test {
namespace {

struct CamLink : CamerasFixture {
    std::unique_ptr<ICameraSdkFactory> camlink = camlink::CreateCamLinkFactory({});
    TestCamera camera;

    void SetUp() override {
        factory = camlink.get();
        CamerasFixture::SetUp();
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
    int Writes() {
        int n = 0;
        for (const auto& call : store.CallsOf("WriteEx"))
            if (call.ref.byChNo == 2) ++n;
        return n;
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
    dlg->m_nRecordMode[1] = 1;
    Pass();
    ASSERT_EQ(Ch(2).bCameraConnect, 1) << ::testing::PrintToString(Screen());
    EXPECT_TRUE(OnScreen("[02] " + Address() + ":80 connected. -  OnCameraConnectResult()"));
    EXPECT_EQ(Ch(2).nVideoWidth, 320);
    EXPECT_EQ(dlg->m_DataRef[1].byCodec, FS_CODEC_H264);
    ASSERT_TRUE(DispatchUntil([&] { return Writes() >= 25; })) << Writes();
    const auto writes = store.CallsOf("WriteEx");
    EXPECT_EQ(writes.front().ref.byFrameType, FS_FRAME_KEY);  // playing starts at a key frame
    cams->OnReceiveRefresh();
    EXPECT_GT(std::stoi(Cell(0, controller::COL_RECEIVE)), 0);
    EXPECT_EQ(Cell(0, controller::COL_CSTATUS), "Connected");
    EXPECT_EQ(Cell(0, controller::COL_RSTATUS), "Recording");
    EXPECT_EQ(Cell(0, controller::COL_SCHEDULE), "C");

    // The camera dies: the session closes and the next pass, once it is back, reconnects.
    camera.Kill();
    ASSERT_TRUE(DispatchUntil([&] { return Ch(2).bCameraConnect == 0; }, 60000));
    EXPECT_EQ(dlg->m_hFsCamera[1], 0U);
    ASSERT_TRUE(camera.Start()) << camera.error();
    Ch(2).strCamAddr = Address();  // the restarted camera has new ports
    const int before = Writes();
    Pass();
    ASSERT_EQ(Ch(2).bCameraConnect, 1) << ::testing::PrintToString(Screen());
    ASSERT_TRUE(DispatchUntil([&] { return Writes() >= before + 10; }));
}

}  // namespace
}  // namespace zeb::test
