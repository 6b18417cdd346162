// The camera sessions on a real controller with the virtual clock: the scripted
// camera SDK, a fake record store behind the real video path, a scripted probe,
// and the shipped configuration files in a temporary folder.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <mutex>
#include <utility>

#include "cameras/camera_sessions.h"
#include "config/config_paths.h"
#include "config/web_files.h"
#include "controller/controller.h"
#include "support/cameras_fake_prober.h"
#include "support/controller_test_base.h"
#include "support/fake_camera_sdk.h"
#include "support/fake_clock.h"
#include "support/fake_record_store.h"
#include "support/fake_timer_service.h"
#include "support/fake_ui.h"
#include "support/loop_driver.h"
#include "support/mock_subsystems.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

struct CamerasFixture : ControllerTestBase {
    CSilverlightMenu config;
    FakeCameraSdkFactory sdk;
    // The SDK the sessions are made by: the scripted one unless a test sets another.
    ICameraSdkFactory* factory = &sdk;
    FakeRecordStore store;
    FakeCameraProber prober;
    cameras::ICameraProber* probe = &prober;
    std::unique_ptr<recording::VideoPath> video;
    std::unique_ptr<cameras::CameraSessions> cams;
    std::vector<int> waits;  // the window thread's fixed waits, in ms
    std::mutex connectWaitLock;
    std::vector<std::pair<int, std::size_t>> connectWaits;  // (ms, connects started before)
    int probeWaits = 0;

    void SetUp() override {
        CreatePreparedController();
        config.m_strBasePath = root.path();
        config.SetLog(&dlg->Log());
        ASSERT_EQ(config::InstallDefaultWebFiles(ZEB_WEB_XML_FOLDER, root.path(), nullptr), 0);
        // storage.xml is made by the recording part at start-up.
        WriteFile(XmlPath(config::kStorageXml),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<storage/>\n");
        video = std::make_unique<recording::VideoPath>(recording::VideoPathDeps{
            *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, *dlg, clock});
        video->SetStore(&store);
        MakeSessions(cameras::kDefaultConnectGapMs);
        // The event messages go on to the real event path, which frees them.
        ON_CALL(parts.recording,
                HandleMessage(core::WM_CAMERA_EVENT, ::testing::_, ::testing::_, ::testing::_))
            .WillByDefault([this](UINT, WPARAM w, LPARAM l, LRESULT& r) {
                r = video->OnCameraEvent(w, l);
                return true;
            });
        for (core::Channel& ch : dlg->m_Channel) ch.m_nRecordMode = 3;
    }

    void TearDown() override {
        prober.Release();
        if (cams && dlg) {
            // A pass still waiting for connects that a test left unanswered ends first.
            loop.WaitDispatching(
                [&] {
                    for (int ch = 0; ch < core::kChannelCount; ++ch)
                        if (FakeCameraSession* s = sdk.Session(ch); s && s->connectPending())
                            s->AnswerConnect(NETSDK_CONNECT_FAILED);
                    return dlg->m_bReconnectRunning.load() == 0;
                },
                1);
            dlg->m_bExiting = 1;
            cams->Unload_ZEBCameraSDK();
        }
        if (dlg) dlg->DiscardQueuedMessages();
        dlg->SetParts(parts.All());
        cams.reset();
        video.reset();
        dlg.reset();
    }

    // (Re)makes the sessions with the given connect gap; the reconnect thread's waits
    // are recorded (with the number of connects started before each), not slept.
    void MakeSessions(int connectGapMs) {
        if (cams) dlg->SetParts(parts.All());
        cams = std::make_unique<cameras::CameraSessions>(cameras::CameraSessionsDeps{
            *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, *dlg, clock, config, *factory, *video,
            parts.recording, *probe, &parts.companions, [this](int ms) { OnWindowWait(ms); }});
        cams->SetConnectSpacing(connectGapMs, [this](int ms) {
            std::lock_guard lock(connectWaitLock);
            connectWaits.emplace_back(ms, sdk.Calls("Connect").size());
        });
        dlg->SetParts({cams.get(), &parts.recording, &parts.companions, &parts.config});
    }
    std::vector<std::pair<int, std::size_t>> ConnectWaits() {
        std::lock_guard lock(connectWaitLock);
        return connectWaits;
    }
    void ClearConnectWaits() {
        std::lock_guard lock(connectWaitLock);
        connectWaits.clear();
    }

    // The probe wait lets a quick probe finish first, so the test does not race it.
    virtual void OnWindowWait(int ms) {
        waits.push_back(ms);
        if (ms != 2000) return;
        ++probeWaits;
        if (prober.held() || !prober.WaitFinished(probeWaits)) return;
        // The thread reports right after the probe returns.
        WaitUntil([&] { return cams->ProbeOk() == 1 || !prober.succeeds(); }, 10000);
    }

    std::string XmlPath(const char* name) { return config::XmlFilePath(root.path(), name); }
    void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
    }
    std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // device.xml with these entries (each the inner XML of a "device" element).
    void WriteDevices(const std::vector<std::string>& entries) {
        std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>";
        for (const auto& e : entries) text += "<device>" + e + "</device>";
        WriteFile(XmlPath(config::kDeviceXml), text + "</devices>\n");
    }
    static std::string Entry(int chNo, const std::string& addr = "127.0.0.1", int port = 554,
                             const std::string& model = "ZN-D6441") {
        const std::string n = std::to_string(chNo);
        return "<ChNo>" + n + "</ChNo><CamName>cam" + n + "</CamName><CamAddr>" + addr +
               "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>" +
               std::to_string(port) + "</CamPort><CamDesc>desc" + n +
               "</CamDesc><CamManufacture>ZEB</CamManufacture><CamModel>" + model +
               "</CamModel><CamVideoType>ST_H264</CamVideoType><CamProtocol>TRANSFER_RTPTCP</"
               "CamProtocol><UserID>admin</UserID><UserPW>pw" +
               n + "</UserPW>";
    }

    // Start-up of the camera part: model table, channel table, device.xml, sessions.
    void StartCameras() {
        ASSERT_EQ(cams->Init_CameraDB(), 1);
        cams->Init_NVRCameraList();
        cams->Init_StreamingData();
        cams->Init_ZEBCameraSDK();
        cams->Load_NVRCameraList();
        cams->Connect_usingNVRCameraList();
    }
    // Runs one reconnect pass to its end, dispatching the connect results.
    void Pass() {
        cams->StartReconnectThread();
        WaitPass();
    }
    void WaitPass() {
        loop.WaitDispatching([&] { return dlg->m_bReconnectRunning.load() == 0; }, 1);
        loop.RunPending();
    }

    // On-screen lines without their time stamp.
    std::vector<std::string> Screen() {
        std::vector<std::string> out;
        for (int i = 0; i < dlg->m_ListLog.GetItemCount(); ++i) {
            std::string line = dlg->m_ListLog.GetItemText(i, 0);
            out.push_back(line.size() > 11 ? line.substr(11) : line);
        }
        return out;
    }
    bool OnScreen(const std::string& part) {
        for (const auto& l : Screen())
            if (l.find(part) != std::string::npos) return true;
        return false;
    }
    int CountOnScreen(const std::string& part) {
        int n = 0;
        for (const auto& l : Screen())
            if (l.find(part) != std::string::npos) ++n;
        return n;
    }
    void ClearScreen() { dlg->m_ListLog.DeleteAllItems(); }
    std::string Cell(int row, int column) { return dlg->m_ListChannel.GetItemText(row, column); }
    core::ChannelRecord& Ch(int chNo) { return dlg->m_Channel[chNo - 1]; }
    void Run(std::int64_t ms) { RunFor(clock, loop, ms); }
};

}  // namespace zeb::test
