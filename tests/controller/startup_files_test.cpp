// Start-up on the real configuration, recording and camera parts (fake SDK,
// drives, store, finder and companions) with one configuration file replaced by
// a malformed or oversized one: the start goes on or stops at its stage, a log
// line names the file, and nothing crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "cameras/camera_sessions.h"
#include "config/config_paths.h"
#include "config/config_subsystem.h"
#include "config/web_files.h"
#include "config/xml_document.h"
#include "controller_fixture.h"
#include "recording/recording_subsystem.h"
#include "support/cameras_fake_prober.h"
#include "support/fake_camera_sdk.h"
#include "support/fake_drives.h"
#include "support/fake_hostreg.h"
#include "support/fake_launcher.h"
#include "support/fake_record_store.h"
#include "support/fake_upnp_finder.h"
#include "ui/record_drive_model.h"

namespace zeb::test {
namespace {

// Kinds of broken file.
std::string Truncated(const std::string& good) {
    return good.substr(0, good.size() / 2);
}
std::string NotXml() {
    return "[DST_END_MINUTE]\nDST_END_MINUTE_NUM=0\nthis is not XML at all\n";
}
std::string WrongRoot() {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<html><body><p>moved</p></body></html>\n";
}
std::string Binary() {
    std::string bytes(4096, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>((i * 2654435761u) >> 13);
    return bytes;
}
std::string Huge() {
    // 50 MB of well-formed XML.
    std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices>";
    const std::string entry =
        "<device><ChNo>1</ChNo><CamName>" + std::string(200, 'x') + "</CamName></device>";
    while (text.size() < 50u * 1024 * 1024) text += entry;
    return text + "</devices>\n";
}
std::string DeeplyNested() {
    std::string text;
    text.reserve(100000 * 7 + 64);
    for (int i = 0; i < 100000; ++i) text += "<a>";
    for (int i = 0; i < 100000; ++i) text += "</a>";
    return text;
}
std::string Doctype() {
    return "<?xml version=\"1.0\"?>\n<!DOCTYPE devices [<!ENTITY e "
           "\"x\">]>\n<devices>&e;</devices>\n";
}

struct StartupFilesTest : ControllerFixture {
    CSilverlightMenu config;
    FakeHostReg ddns;
    FakeLauncher launcher;
    FakeDriveTable drives;
    FakeCameraSdkFactory sdk;
    FakeCameraProber prober;
    std::vector<std::unique_ptr<FakeRecordStore>> stores;
    std::unique_ptr<config::ConfigSubsystem> configPart;
    std::unique_ptr<recording::RecordingSubsystem> recordingPart;
    std::unique_ptr<cameras::CameraSessions> cameraPart;

    void SetUp() override {}
    void TearDown() override {
        if (dlg && !dlg->Destroyed()) {
            loop.PostMessage(core::WM_NVR_TERMINATE, 0, 0);
            loop.RunPending();
        }
        // The parts go before the controller they point into.
        if (dlg) dlg->SetParts(parts.All());
        cameraPart.reset();
        recordingPart.reset();
        configPart.reset();
        DestroyController();
    }

    // The parts on a fresh controller; the files are those in place below root.
    void Compose() {
        // Connects are answered at once, so no reconnect pass waits.
        for (int ch = 0; ch < core::kChannelCount; ++ch)
            sdk.Script(ch).answer = FakeCameraScript::Answer::kFailed;
        CreateController(parts.All());
        configPart = std::make_unique<config::ConfigSubsystem>(
            config, ZEB_WEB_XML_FOLDER,
            config::ConfigSideDeps{*dlg, dlg->Log(), loop, *dlg, dlg->m_ListChannel, dlg->m_ListLog,
                                   dlg->Services().exitNoConfirm, ddns,
                                   [] { return std::make_unique<FakeUPnPFinder>(); }, launcher,
                                   "/opt/zeb/bin/SandpiperNVR"});
        recordingPart = std::make_unique<recording::RecordingSubsystem>(recording::RecordingDeps{
            *dlg, *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, clock, config, drives,
            []() -> std::unique_ptr<CFsControl> { return std::make_unique<FakeRecordStore>(); },
            [](int) {}});
        cameraPart = std::make_unique<cameras::CameraSessions>(cameras::CameraSessionsDeps{
            *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, *dlg, clock, config, sdk,
            recordingPart->Video(), *recordingPart, prober, &parts.companions, [](int) {}});
        configPart->SetCompanions(&parts.companions);
        dlg->SetParts({cameraPart.get(), recordingPart.get(), &parts.companions, configPart.get()});
    }

    std::string XmlPath(const std::string& name) { return config::XmlFilePath(root.path(), name); }
    static void WriteFile(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
    }
    static std::string ReadFile(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    // The shipped files, one camera and one enabled drive.
    void LayGoodFiles() {
        std::filesystem::remove_all(root.path() + "/ZEB NVR");
        ASSERT_EQ(config::InstallDefaultWebFiles(ZEB_WEB_XML_FOLDER, root.path(), nullptr), 0);
        drives.AddDrive('D', root.path() + "/drive-d");
        WriteFile(XmlPath(config::kDeviceXml),
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><device><ChNo>1</ChNo>"
                  "<CamName>Gate</CamName><CamAddr>10.0.0.1</CamAddr><CamMacAddress>00:00:00:00:"
                  "00:00</CamMacAddress><CamPort>80</CamPort><CamDesc>d</CamDesc><CamManufacture>"
                  "ZEB</CamManufacture><CamModel>ZN-D6441</CamModel><CamVideoType>ST_H264</"
                  "CamVideoType><CamProtocol>TRANSFER_RTPTCP</CamProtocol><UserID>admin</UserID>"
                  "<UserPW>pw</UserPW></device></devices>\n");
        WriteFile(XmlPath(config::kStorageXml),
                  "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<storages><storage><DrvName>D</"
                  "DrvName><DrvEn>1</DrvEn><DrvRes>10</DrvRes><DrvDesc>data</DrvDesc></storage>"
                  "</storages>\n");
    }
};

TEST_F(StartupFilesTest, TheGoodFilesStartTheRecorder) {
    LayGoodFiles();
    Compose();
    EXPECT_EQ(Start(), 1) << ::testing::PrintToString(Screen());
}

TEST_F(StartupFilesTest, EachBrokenFileLetsTheStartGoOnOrStopAtItsStageNamingTheFile) {
    struct Kind {
        const char* name;
        std::function<std::string(const std::string& good)> make;
        const char* reason;  // why it does not load; null: it loads (another root)
    };
    const Kind kinds[] = {
        {"truncated", Truncated, "not well-formed XML"},
        {"not XML", [](const std::string&) { return NotXml(); }, "not well-formed XML"},
        {"wrong root", [](const std::string&) { return WrongRoot(); }, nullptr},
        {"binary", [](const std::string&) { return Binary(); }, "not well-formed XML"},
        {"empty", [](const std::string&) { return std::string(); }, "empty"},
        {"50 MB", [](const std::string&) { return Huge(); }, "larger than 4 MB"},
        {"100000 levels", [](const std::string&) { return DeeplyNested(); }, "not well-formed XML"},
        {"DOCTYPE", [](const std::string&) { return Doctype(); }, "carries a DOCTYPE"},
    };
    const std::string kDrives = "1-9) Update_FixedDrvList() failed.";
    struct File {
        const char* name;
        BOOL startsWhenBroken;  // a file that does not load
        std::string stageLine;  // the stage that stops, when it does not start
        BOOL startsWithOtherRoot;
        std::string otherRootLine;  // the line of a file of another root
    } files[] = {
        {config::kDeviceXml, 0, kDrives, 1, "device.xml: root element <html>, expected <devices>."},
        {config::kScheduleXml, 0, kDrives, 1,
         "schedule.xml: root element <html>, expected <schedules>."},
        // A storage.xml that is not usable is made anew from the drives chosen.
        {config::kStorageXml, 1, "", 1, "storage.xml: root element <html>, expected <storages>."},
        {config::kSystemXml, 0, kDrives, 1, "system.xml: root element <html>, expected <system>."},
        {config::kCameraDbXml, 0, "Init. CameraDB failed.", 1,
         "cameraDB.xml: root element <html>, expected <cameraDB>."},
        {config::kIndentXsl, 0, kDrives, 0, "IndentXML.xsl: not a usable stylesheet."},
    };
    ui.onRecordDrive = [](ui::RecordDriveModel& model) {
        return model.ChooseWithoutAsking() > 0 ? ui::IDOK : ui::IDCANCEL;
    };
    for (const File& file : files) {
        for (const Kind& kind : kinds) {
            SCOPED_TRACE(std::string(file.name) + ", " + kind.name);
            LayGoodFiles();
            WriteFile(XmlPath(file.name), kind.make(ReadFile(XmlPath(file.name))));
            Compose();
            dlg->SetUserInterface(&ui);
            const BOOL started = Start();
            const std::vector<std::string> lines = Screen();
            auto logged = [&](const std::string& line) {
                return std::find(lines.begin(), lines.end(), line) != lines.end();
            };
            if (kind.reason != nullptr) {
                EXPECT_EQ(started, file.startsWhenBroken) << ::testing::PrintToString(lines);
                EXPECT_TRUE(logged(std::string(file.name) + " does not load: " + kind.reason + "."))
                    << ::testing::PrintToString(lines);
                if (!file.stageLine.empty()) {
                    EXPECT_TRUE(logged(file.stageLine));
                }
            } else {
                EXPECT_EQ(started, file.startsWithOtherRoot) << ::testing::PrintToString(lines);
                EXPECT_TRUE(logged(file.otherRootLine)) << ::testing::PrintToString(lines);
            }
            if (started == 1) {
                config::XmlDocument storage;
                EXPECT_TRUE(storage.load(XmlPath(config::kStorageXml)));
            } else {
                EXPECT_TRUE(logged("Start ZEB NVR failed."));
            }
            TearDown();
        }
    }
}

}  // namespace
}  // namespace zeb::test
