// An ONVIF camera end to end below the whole recorder: the simulator names the
// GStreamer test camera as its profile's stream, the camera SDK records that
// address, and the simulator's motion event (through the event watch and the
// channel's event sink, the recorder's own motion path) starts event recording.
#include <gtest/gtest.h>

#include <filesystem>

#include "cameras/onvif_events.h"
#include "camlink/camlink.h"
#include "onvif/client.h"
#include "recvault/recvault.h"
#include "sim_peer.h"
#include "support/process_runner.h"
#include "support/recording_fixture.h"
#include "support/test_camera.h"

namespace {

using namespace zeb;

constexpr UINT kConnectMsg = 2026;
constexpr UINT kCloseMsg = 2025;
constexpr int kWaitMs = 30000;

void OnVideo(int ch, const BYTE* data, DWORD length, int type, SYSTEMTIME, void* user,
             unsigned long) {
    static_cast<recording::VideoPath*>(user)->OnReceiveVideoData(ch, data, length, type);
}

bool HasSegment(const std::string& folder) {
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->path().extension() == ".mp4") return true;
    return false;
}

struct OnvifRecording : test::RecordingFixture {
    test::TestCamera camera;
    test::OnvifSimPeer sim;
    test::MessageTrap window;
    std::unique_ptr<ICameraSdkFactory> sdk;
    std::unique_ptr<CNetOpenSDK> session;
    std::unique_ptr<recording::RecordingSubsystem> live;
    std::unique_ptr<onvif::IOnvifClient> client = onvif::MakeOnvifClient();
    std::unique_ptr<cameras::OnvifEventWatch> watch;

    void SetUp() override {
        RecordingFixture::SetUp();
        ASSERT_TRUE(camera.Start()) << camera.error();
        ASSERT_TRUE(sim.Start({"--rtsp", camera.RtspUrl("h264still")}));
        drives.AddDrive('D', root / "mntD");
        WriteXml("storage.xml",
                 "<storages><storage><DrvName>D</DrvName><DrvEn>1</DrvEn><DrvRes>1</DrvRes>"
                 "<DrvDesc/></storage></storages>");
        live = std::make_unique<recording::RecordingSubsystem>(recording::RecordingDeps{
            *dlg, *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, platform::SystemClock(), config,
            drives, [this] { return recvault::CreateRecVault(drives, nullptr); }, [](int) {}});
        camlink::CamLinkOptions options;
        options.log = [](std::string_view) {};
        sdk = camlink::CreateCamLinkFactory(std::move(options));
        using ::testing::_;
        ON_CALL(parts.recording, HandleMessage(core::WM_CAMERA_EVENT, _, _, _))
            .WillByDefault([this](UINT m, WPARAM w, LPARAM l, LRESULT& r) {
                return live->HandleMessage(m, w, l, r);
            });
    }
    void TearDown() override {
        watch.reset();
        {
            core::MutexLock slot(dlg->m_Channel[0].m_csSlot);
            dlg->m_Channel[0].m_pNetOpen = nullptr;
        }
        if (session) session->Close();
        session.reset();
        loop.RunPending();
        live.reset();
        camera.Stop();
        RecordingFixture::TearDown();
    }
    bool Dispatching(const std::function<bool()>& pred) {
        return test::WaitUntil(
            [&] {
                loop.RunPending();
                return pred();
            },
            kWaitMs);
    }
};

TEST_F(OnvifRecording, ProfileStreamRecordsAndCameraMotionStartsEventRecording) {
    // The add's part: the profile's stream address, as the web server asks it.
    onvif::CameraTarget target;
    target.deviceUrl = sim.DeviceUrl();
    target.credentials = {"admin", "secret"};
    target.policy.allowLoopback = true;
    auto cam = client->OpenCamera(target);
    std::vector<onvif::MediaProfile> profiles;
    ASSERT_TRUE(cam->GetProfiles(&profiles).ok());
    ASSERT_FALSE(profiles.empty());
    std::string uri;
    ASSERT_TRUE(cam->GetStreamUri(profiles.front(), onvif::StreamTransport::kRtspTcp, &uri).ok());
    EXPECT_EQ(uri, camera.RtspUrl("h264still"));

    // The channel records events only; a still picture raises no motion of its own.
    AddChannel(1);
    config.m_nPostEn = 1;
    config.m_nPostValue = 2;
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    core::Channel& ch = dlg->m_Channel[0];
    ch.m_nRecordMode = 2;
    session = sdk->CreateSession();
    ASSERT_EQ(session->Open(0, PLATFORM_UNKNOWN, &live->Video()), NETSDK_OK);
    session->SetSessionManagementMessage(&window, kConnectMsg, kCloseMsg);
    session->SetCBFuncReceiveVideoData(&OnVideo);
    ASSERT_EQ(session->Connect(uri.c_str(), 0, "", "", TRANSFER_RTPTCP, ST_H264, 5, 0, 0, 0),
              NETSDK_OK);
    ASSERT_TRUE(test::WaitUntil([&] { return !window.Of(kConnectMsg).empty(); }, kWaitMs));
    ASSERT_EQ(window.Of(kConnectMsg).back(), NETSDK_CONNECT_OK);
    ASSERT_EQ(live->Video().OpenRecordChannel(ch), 1);
    ASSERT_EQ(session->Play(), NETSDK_OK);
    {
        core::MutexLock slot(ch.m_csSlot);
        ch.m_pNetOpen = session.get();
        ch.strUserID = "admin";
        ch.strUserPW = "secret";
    }
    WriteXml("onvifcamera01.xml", "<onvifcamera><ChNo>1</ChNo><DeviceUrl>" + sim.DeviceUrl() +
                                      "</DeviceUrl><Profile>" + profiles.front().token +
                                      "</Profile><Events>camera</Events></onvifcamera>");
    cameras::OnvifEventDeps deps{dlg->m_Channel, dlg->Log(), platform::SystemClock(), *client,
                                 root.path()};
    deps.settings.pullTimeoutSeconds = 1;
    deps.policy.allowLoopback = true;
    deps.scanMs = 200;
    watch = std::make_unique<cameras::OnvifEventWatch>(deps);
    ASSERT_TRUE(test::WaitUntil([&] { return watch->Subscriptions(0) == 1; }, kWaitMs));
    const int before = ch.m_nRecvCount.load();
    ASSERT_TRUE(Dispatching([&] { return ch.m_nRecvCount.load() >= before + 25; }));
    EXPECT_EQ(ch.m_tEventStart.load(), 0);
    EXPECT_FALSE(HasSegment(drives.RecordFolder('D')));

    EXPECT_EQ(sim.Control("motion?state=1"), "sent 1\n");
    ASSERT_TRUE(Dispatching([&] { return ch.m_tEventStart.load() != 0; }));
    ASSERT_TRUE(Dispatching([&] { return ch.m_bEventWriting.load() == 1; }));
    EXPECT_EQ(ch.m_byEventType.load(), 1) << "a motion event";
    watch.reset();
    session->Close();
    session.reset();
    loop.RunPending();
    EXPECT_EQ(live->Unload_FileSystem(), 1);
    EXPECT_TRUE(HasSegment(drives.RecordFolder('D')));
}

}  // namespace
