// The recording subsystem on a controller with the virtual clock, mock
// subsystems around it, a fake drive table, fake record stores and a folder of
// configuration files.
#pragma once

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "config/config_paths.h"
#include "config/xml_document.h"
#include "contracts/net_open_sdk.h"
#include "controller/controller.h"
#include "logging/log_writer.h"
#include "platform/paths.h"
#include "recording/recording_subsystem.h"
#include "support/controller_test_base.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/fake_record_store.h"
#include "support/fake_timer_service.h"
#include "support/fake_ui.h"
#include "support/mock_subsystems.h"
#include "support/temp_dir.h"

namespace zeb::test {

class MockCameraSession : public CNetOpenSDK {
  public:
    MOCK_METHOD(int, Open, (int, PLATFORM_TYPE, void*), (override));
    MOCK_METHOD(int, SetSessionManagementMessage, (HWND, UINT, UINT), (override));
    MOCK_METHOD(int, SetCBFuncReceiveVideoData, (CBFuncReceiveVideoData), (override));
    MOCK_METHOD(int, SetCBFuncMotion, (CBFuncEvent), (override));
    MOCK_METHOD(int, SetCBFuncAlarm, (CBFuncEvent), (override));
    MOCK_METHOD(int, SetCBFuncSensor, (CBFuncEvent), (override));
    MOCK_METHOD(int, Connect,
                (const char*, unsigned, const char*, const char*, TRANS_PROTOCOL, STREMA_TYPE, int,
                 int, int, int),
                (override));
    MOCK_METHOD(int, GetVideoResolution, (SIZE*), (override));
    MOCK_METHOD(int, GetVideoFrameRate, (int*), (override));
    MOCK_METHOD(int, GetVideoCodecName, (char*), (override));
    MOCK_METHOD(int, GetLastReason, (int*, char*, int), (override));
    MOCK_METHOD(int, Play, (), (override));
    MOCK_METHOD(int, Pause, (), (override));
    MOCK_METHOD(int, Disconnect, (), (override));
    MOCK_METHOD(int, Close, (), (override));
};

// The store the subsystem owns and deletes: it forwards to a fake that the test
// keeps, and tells the test when the store is closed.
class ForwardingStore final : public CFsControl {
  public:
    ForwardingStore(FakeRecordStore& fake, std::function<void()> onClose)
        : f_(fake), onClose_(std::move(onClose)) {}
    int FS_Open(int m) override { return f_.FS_Open(m); }
    int FS_SetSaveDisk(const char* d, int m) override { return f_.FS_SetSaveDisk(d, m); }
    int FS_CameraOpen(const _CAMERA_INFO_* i, int m, FS_HANDLE* h) override {
        return f_.FS_CameraOpen(i, m, h);
    }
    int WriteEx(const FS_HANDLE* h, const BYTE* d, const _DATA_REF_* r, SYSTEMTIME* u) override {
        return f_.WriteEx(h, d, r, u);
    }
    int Event_Write(const FS_HANDLE* h, const _EVENT_RECORD_* e) override {
        return f_.Event_Write(h, e);
    }
    int FS_CameraClose(FS_HANDLE* h) override {
        onClose_();
        return f_.FS_CameraClose(h);
    }
    int FS_CameraList(std::vector<_CAMERA_INFO_>** l) override { return f_.FS_CameraList(l); }
    int FS_CameraDel(const _CAMERA_INFO_* i) override { return f_.FS_CameraDel(i); }
    int FS_IsOpen() override { return f_.FS_IsOpen(); }
    int FS_Close() override {
        onClose_();
        return f_.FS_Close();
    }
    const char* FS_GetVersion() override { return f_.FS_GetVersion(); }

  private:
    FakeRecordStore& f_;
    std::function<void()> onClose_;
};

// A window that keeps what is posted to it; any thread.
class MessageTrap final : public platform::IWindow {
  public:
    bool PostMessage(UINT msg, WPARAM wParam, LPARAM) override {
        std::lock_guard lock(mutex_);
        messages_.emplace_back(msg, wParam);
        return true;
    }
    LRESULT SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        PostMessage(msg, wParam, lParam);
        return 0;
    }
    // The wParam of every message msg so far.
    std::vector<WPARAM> Of(UINT msg) const {
        std::lock_guard lock(mutex_);
        std::vector<WPARAM> out;
        for (const auto& [m, w] : messages_)
            if (m == msg) out.push_back(w);
        return out;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::pair<UINT, WPARAM>> messages_;
};

struct RecordingFixture : ControllerTestBase {
    RecordingFixture() : ControllerTestBase(LocalMs(2026, 12, 22, 13, 30, 0)) {}  // a Tuesday
    CSilverlightMenu config;
    FakeDriveTable drives;
    std::vector<std::unique_ptr<FakeRecordStore>> made;  // behind every store made
    std::vector<FakeRecordStore*> stores;                // the same, in order
    int closesWhileWritePathHeldStore = 0;
    int failStoreCreates = 0;
    std::function<void(FakeRecordStore&)> prepareStore;  // scripts each new store
    int sleeps = 0;
    std::unique_ptr<recording::RecordingSubsystem> rec;

    void SetUp() override {
        CreatePreparedController();
        static_cast<logging::LogWriter&>(dlg->Log()).SetAppDataPath(root.path());
        config.m_strBasePath = root.path();
        config.SetLog(&dlg->Log());
        platform::CreateFolderPath(config::XmlFolder(root.path()));
        WriteXml("device.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices/>\n");
        WriteXml("schedule.xml", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules/>\n");
        WriteXml("system.xml", ReadFile(std::string(ZEB_DEFAULT_WEB_DIR) + "/system.xml"));
        WriteXml("IndentXML.xsl", ReadFile(std::string(ZEB_DEFAULT_WEB_DIR) + "/IndentXML.xsl"));
        rec = std::make_unique<recording::RecordingSubsystem>(recording::RecordingDeps{
            *dlg, *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, clock, config, drives,
            [this]() -> std::unique_ptr<CFsControl> {
                if (failStoreCreates > 0) {
                    --failStoreCreates;
                    return nullptr;
                }
                made.push_back(std::make_unique<FakeRecordStore>());
                FakeRecordStore& s = *made.back();
                if (prepareStore) prepareStore(s);
                stores.push_back(&s);
                return std::make_unique<ForwardingStore>(s, [this] {
                    if (rec && rec->Video().Store() != nullptr) ++closesWhileWritePathHeldStore;
                });
            },
            [this](int) { ++sleeps; }});
    }
    void TearDown() override {
        rec.reset();
        dlg.reset();
    }

    void WriteXml(const std::string& name, const std::string& text) {
        WriteFile(config::XmlFilePath(root.path(), name), text);
    }
    std::string ReadXml(const std::string& name) {
        return ReadFile(config::XmlFilePath(root.path(), name));
    }
    // Text of the first element of that name in system.xml.
    std::string SystemText(const std::string& element) {
        config::XmlDocument doc;
        doc.load(config::XmlFilePath(root.path(), "system.xml"));
        return doc.selectSingleNode("//" + element).text();
    }
    // The fake behind the store in use, null while none is open.
    FakeRecordStore* Store() { return rec->Store() != nullptr ? stores.back() : nullptr; }

    // Log lines (file) without their time stamps, in order.
    std::vector<std::string> FileLines() {
        std::vector<std::string> out;
        const std::string folder = root.path() + "/ZEB NVR/Log";
        std::error_code ec;
        std::vector<std::string> files;
        for (const auto& e : std::filesystem::directory_iterator(folder, ec))
            files.push_back(e.path().string());
        std::sort(files.begin(), files.end());
        for (const auto& f : files) {
            std::ifstream in(f);
            std::string line;
            while (std::getline(in, line)) {
                const auto gt = line.find("> ");
                line = gt == std::string::npos ? line : line.substr(gt + 2);
                if (!line.empty() && line.back() == ' ') line.pop_back();
                out.push_back(line);
            }
        }
        return out;
    }
    void ClearLog() {
        std::filesystem::remove_all(root.path() + "/ZEB NVR/Log");
        dlg->m_ListLog.DeleteAllItems();
    }
    bool Logged(const std::string& line) {
        for (const auto& l : FileLines())
            if (l == line) return true;
        return false;
    }

    // A row in the channel list for channel number chNo, its camera connected.
    void AddChannel(int chNo, bool connected = true) {
        auto& ch = dlg->m_Channel[static_cast<std::size_t>(chNo - 1)];
        ch.nChNo = chNo;
        ch.bCameraToken = 1;
        ch.bCameraConnect = connected ? 1 : 0;
        ch.strCamName = "Cam " + std::to_string(chNo);
        ch.nFrameRate = 25;
        ch.nVideoWidth = 1280;
        ch.nVideoHeight = 720;
        const int row = dlg->m_ListChannel.GetItemCount();
        dlg->m_ListChannel.InsertItem(row, std::to_string(chNo));
        dlg->m_ListChannel.SetItemText(row, core::COL_CSTATUS,
                                       connected ? "Connected" : "Disconnected");
    }
    std::string Cell(int chNo, int column) {
        return dlg->m_ListChannel.GetItemText(dlg->FindChannelRow(chNo), column);
    }
};

}  // namespace zeb::test
