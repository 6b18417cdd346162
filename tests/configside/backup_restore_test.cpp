// Backup, restore and the hand-over to the Restarter, from the File menu and
// from the web server; the status command.
#include "configside_fixture.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "config/command_fields.h"
#include "config/config_backup.h"
#include "config/xml_document.h"
#include "controller/web_command.h"

using namespace zeb;
using Names = std::vector<std::string>;

namespace {

constexpr char kNotice[] = "Configuration Files Applied . NVR Systems will be Restarted.";

struct BackupRestoreTest : test::ConfigSideFixture {
    test::TempDir chosen;
    std::string& answer = ui.folderAnswer;  // the folder the user picks

    void SetUp() override {
        ConfigSideFixture::SetUp();
        folder.Write("device.xml", "<devices><device><ChNo>1</ChNo></device></devices>");
        folder.Write("schedule.xml", "<schedules/>");
        folder.Write("storage.xml", "<storages/>");
        folder.Write("system.xml", "<system><WebPort>8080</WebPort></system>");
    }
    std::string RestoreFolder() const { return folder.base() + "/ZEB NVR/WebServer/restore"; }
    bool Contains(const std::string& line) const {
        const Names s = Screen();
        return std::find(s.begin(), s.end(), line) != s.end();
    }
};

TEST_F(BackupRestoreTest, BackupCopiesEveryXmlFileOverOlderCopies) {
    test::WriteFile(chosen / "device.xml", "<old/>");
    test::WriteFile(chosen / "notes.txt", "mine");
    folder.Write("readme.txt", "not configuration");
    answer = chosen.path();
    EXPECT_EQ(Send(core::WM_COMMAND, core::ID_MENU_BACKUP, 0), 0);

    EXPECT_EQ(ui.folderTitles, (Names{"Select a Folder to Backup."}));
    EXPECT_EQ(ui.folderInitial, folder.base() + "/ZEB NVR");
    for (const char* name : {"device.xml", "schedule.xml", "storage.xml", "system.xml",
                             "searchdevice.xml", "cameraDB.xml"}) {
        EXPECT_EQ(test::ReadFile(chosen / name), folder.Read(name)) << name;
        EXPECT_EQ(test::FileMode(chosen / name), 0600u) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(chosen / "readme.txt"));
    EXPECT_EQ(test::ReadFile(chosen / "notes.txt"), "mine");
    EXPECT_EQ(
        Screen(),
        (Names{"Configuration Files Backup Complete.\n Backup Position: " + chosen.path() + "/"}));
    EXPECT_FALSE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, CancelledDialogsDoNothing) {
    answer.clear();
    Send(core::WM_COMMAND, core::ID_MENU_BACKUP, 0);
    InstallRestarter();
    Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);
    EXPECT_EQ(ui.folderTitles,
              (Names{"Select a Folder to Backup.", " Select a Configuration Files(xml files)"}));
    EXPECT_EQ(ui.folderInitial, folder.base() + "/ZEB NVR");
    EXPECT_TRUE(Screen().empty());
    EXPECT_TRUE(ui.boxes.empty());
    EXPECT_TRUE(launcher.Starts().empty());
    EXPECT_FALSE(dlg->Destroyed());
    // Without a face there is no dialog: a cancel.
    dlg->SetUserInterface(nullptr);
    answer = chosen.path();
    Send(core::WM_COMMAND, core::ID_MENU_BACKUP, 0);
    EXPECT_TRUE(Screen().empty());
}

TEST_F(BackupRestoreTest, RestoreReplacesOnlyTheChosenFilesStartsTheRestarterAndExits) {
    InstallRestarter();
    test::WriteFile(chosen / "system.xml", "<system><WebPort>9090</WebPort></system>");
    const std::string device = folder.Read("device.xml");
    answer = chosen.path();
    Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);

    EXPECT_EQ(folder.Read("system.xml"), "<system><WebPort>9090</WebPort></system>");
    EXPECT_EQ(folder.Read("device.xml"), device);
    EXPECT_TRUE(Contains("Configuration Files Restore Complete"));
    EXPECT_EQ(ui.boxes, (Names{kNotice}));
    ASSERT_EQ(launcher.Starts().size(), 1u);
    EXPECT_EQ(launcher.Starts()[0].program, bin / "ZEB NVR bin/Restarter");
    // One argument, blanks and all.
    EXPECT_EQ(launcher.Starts()[0].args, (Names{ModulePath()}));
    EXPECT_EQ(dlg->m_bExitNoConfirm, 1);
    EXPECT_TRUE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, RestoreFromAFolderWithoutXmlStillRestarts) {
    InstallRestarter();
    answer = chosen.path();
    const std::string system = folder.Read("system.xml");
    Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);
    EXPECT_EQ(folder.Read("system.xml"), system);
    EXPECT_TRUE(Contains("Configuration Files Restore Complete"));
    EXPECT_EQ(launcher.Starts().size(), 1u);
    EXPECT_TRUE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, WithoutARestarterTheFilesAreRestoredAndTheRecorderKeepsRunning) {
    test::WriteFile(chosen / "system.xml", "<system><WebPort>9090</WebPort></system>");
    answer = chosen.path();
    Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);
    EXPECT_EQ(folder.Read("system.xml"), "<system><WebPort>9090</WebPort></system>");
    EXPECT_EQ(ui.boxes, (Names{"Can't find Restarter Program."}));
    EXPECT_TRUE(launcher.Starts().empty());
    EXPECT_FALSE(dlg->Destroyed());
    EXPECT_EQ(dlg->m_bExitNoConfirm, 0);
}

TEST_F(BackupRestoreTest, ARestarterThatDoesNotStartLeavesTheRecorderRunning) {
    InstallRestarter();
    launcher.SetResult(platform::kStartBadFormat);
    answer = chosen.path();
    Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);
    EXPECT_EQ(launcher.Starts().size(), 1u);
    EXPECT_TRUE(Contains("Restarter did not start (11); NVR keeps running."));
    EXPECT_FALSE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, CopyStopsAtTheFirstFileThatCannotBeWritten) {
    test::TempDir source, destination;
    for (const char* name : {"a.xml", "b.xml", "c.xml"}) test::WriteFile(source / name, name);
    test::WriteFile(source / "d.XML", "upper");
    mkdir((source / "sub.xml").c_str(), 0700);
    std::filesystem::create_symlink(folder.Path("device.xml"), source / "link.xml");
    mkdir((destination / "b.xml").c_str(), 0700);
    mkdir((destination / "b.xml/keep").c_str(), 0700);

    const config::CopyResult r =
        config::CopyXmlFiles(source.path() + "/", destination.path() + "/", "*.xml");
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.failedName, "b.xml");
    EXPECT_EQ(r.copied, 1);
    EXPECT_EQ(test::ReadFile(destination / "a.xml"), "a.xml");
    EXPECT_FALSE(std::filesystem::exists(destination / "c.xml"));
    EXPECT_FALSE(std::filesystem::exists(destination / "link.xml"));
}

TEST_F(BackupRestoreTest, WebRestoreTakesOnlyTheWebServersFolderAndAnswersBeforeTheExit) {
    InstallRestarter();
    platform::CreateFolderPath(RestoreFolder());
    test::WriteFile(RestoreFolder() + "/device.xml", "<devices/>");
    test::WriteFile(chosen / "system.xml", "<system><WebPort>1</WebPort></system>");
    const std::string system = folder.Read("system.xml");

    // Another folder, also one reached through a link, is refused.
    std::filesystem::create_symlink(chosen.path(), folder.base() + "/elsewhere");
    for (const std::string& other : {chosen.path(), folder.base() + "/elsewhere", std::string()}) {
        EXPECT_EQ(CopyData(core::WEB_CMD_RESTORE, "act=Restore&Folder=" + other), -601);
    }
    EXPECT_EQ(folder.Read("system.xml"), system);
    EXPECT_TRUE(launcher.Starts().empty());

    // The folder arrives %-encoded (the blank of "ZEB NVR" as %20).
    std::string encoded;
    for (char c : RestoreFolder()) encoded += c == ' ' ? std::string("%20") : std::string(1, c);
    ClearScreen();
    EXPECT_EQ(CopyData(core::WEB_CMD_RESTORE, "act=Restore&Folder=" + encoded), 601);
    EXPECT_EQ(folder.Read("device.xml"), "<devices/>");
    EXPECT_EQ(folder.Read("system.xml"), system);
    EXPECT_TRUE(ui.boxes.empty()) << "nobody may be at the desk to confirm";
    const Names screen = Screen();
    ASSERT_GE(screen.size(), 3u);
    EXPECT_EQ(screen[0], "Configuration Files Restore Complete");
    EXPECT_EQ(screen[1], kNotice);
    EXPECT_EQ(screen[2], "Return value: 601");
    ASSERT_EQ(launcher.Starts().size(), 1u);
    EXPECT_EQ(launcher.Starts()[0].args, (Names{ModulePath()}));
    EXPECT_FALSE(dlg->Destroyed());
    loop.RunPending();
    EXPECT_TRUE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, WebRestoreWithoutARestarterAnswersMinus602AndKeepsRunning) {
    platform::CreateFolderPath(RestoreFolder());
    test::WriteFile(RestoreFolder() + "/device.xml", "<devices/>");
    EXPECT_EQ(CopyData(core::WEB_CMD_RESTORE, "act=Restore&Folder=" + RestoreFolder()), -602);
    EXPECT_EQ(folder.Read("device.xml"), "<devices/>");
    EXPECT_TRUE(Contains("Can't find Restarter Program."));
    loop.RunPending();
    EXPECT_FALSE(dlg->Destroyed());
}

// Hostile backups: every one is refused whole, from the web and from the menu;
// nothing of the configuration changes and the recorder keeps running.
TEST_F(BackupRestoreTest, ARestoreWithABadFileIsRefusedWholeAndChangesNothing) {
    constexpr char kGoodDevice[] = "<devices><device><ChNo>2</ChNo></device></devices>";
    struct Case {
        const char* what;
        std::vector<std::pair<std::string, std::string>> files;
        std::string why;
    } cases[] = {
        {"DOCTYPE with an entity",
         {{"device.xml",
           "<?xml version=\"1.0\"?><!DOCTYPE devices [<!ENTITY i \"x\">]><devices>&i;</devices>"}},
         "device.xml does not load: carries a DOCTYPE."},
        {"undeclared entity",
         {{"device.xml", "<devices><device><CamName>&i;</CamName></device></devices>"}},
         "device.xml does not load: holds an entity reference."},
        {"script in DDNSName",
         {{"system.xml",
           "<system><DDNSEn>1</DDNSEn><DDNSName>x\";alert(1);//</DDNSName></system>"}},
         "system.xml has an invalid DDNSName."},
        {"DDNSName too long",
         {{"system.xml", "<system><DDNSName>" + std::string(64, 'a') + "</DDNSName></system>"}},
         "system.xml has an invalid DDNSName."},
        {"truncated XML",
         {{"schedule.xml", "<schedules><schedule>"}},
         "schedule.xml does not load: not well-formed XML."},
        {"good device.xml, bad WebPort",
         {{"device.xml", kGoodDevice}, {"system.xml", "<system><WebPort>70000</WebPort></system>"}},
         "system.xml has an invalid WebPort."},
        {"good device.xml, DDNSEn 2",
         {{"device.xml", kGoodDevice}, {"system.xml", "<system><DDNSEn>2</DDNSEn></system>"}},
         "system.xml has an invalid DDNSEn."},
        {"good device.xml, empty storage.xml",
         {{"device.xml", kGoodDevice}, {"storage.xml", ""}},
         "storage.xml does not load: empty."},
    };
    InstallRestarter();
    platform::CreateFolderPath(RestoreFolder());
    const Names names{"device.xml", "schedule.xml", "storage.xml", "system.xml"};
    std::vector<std::string> before;
    for (const std::string& name : names) before.push_back(folder.Read(name));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (const bool web : {true, false}) {
            std::filesystem::remove_all(RestoreFolder());
            platform::CreateFolderPath(RestoreFolder());
            for (const auto& [name, text] : c.files)
                test::WriteFile(RestoreFolder() + "/" + name, text);
            ClearScreen();
            if (web) {
                EXPECT_EQ(CopyData(core::WEB_CMD_RESTORE, "act=Restore&Folder=" + RestoreFolder()),
                          -603);
            } else {
                answer = RestoreFolder();
                Send(core::WM_COMMAND, core::ID_MENU_RESTORE, 0);
            }
            EXPECT_TRUE(Contains("Restore refused, configuration unchanged: " + c.why));
            EXPECT_FALSE(Contains("Configuration Files Restore Complete"));
            for (std::size_t i = 0; i < names.size(); ++i)
                EXPECT_EQ(folder.Read(names[i]), before[i]) << names[i];
        }
    }
    EXPECT_FALSE(std::filesystem::exists(folder.base() + "/ZEB NVR/previous"));
    EXPECT_TRUE(launcher.Starts().empty());
    loop.RunPending();
    EXPECT_FALSE(dlg->Destroyed());
}

TEST_F(BackupRestoreTest, AGoodRestoreKeepsThePreviousConfiguration) {
    InstallRestarter();
    platform::CreateFolderPath(RestoreFolder());
    const std::string previous = folder.base() + "/ZEB NVR/previous/";
    platform::CreateFolderPath(previous);
    test::WriteFile(previous + "stale.xml", "<from-an-older-restore/>");
    const std::string system = folder.Read("system.xml"), device = folder.Read("device.xml");
    const std::string restored =
        "<system><WebPort>9090</WebPort><DDNSEn>1</DDNSEn><DDNSName>front-door</DDNSName></system>";
    test::WriteFile(RestoreFolder() + "/system.xml", restored);
    EXPECT_EQ(CopyData(core::WEB_CMD_RESTORE, "act=Restore&Folder=" + RestoreFolder()), 601);
    EXPECT_EQ(folder.Read("system.xml"), restored);
    EXPECT_EQ(test::ReadFile(previous + "system.xml"), system);
    EXPECT_EQ(test::ReadFile(previous + "device.xml"), device);
    EXPECT_FALSE(std::filesystem::exists(previous + "stale.xml"));
    EXPECT_EQ(test::FileMode(previous + "system.xml"), 0600u);
    EXPECT_TRUE(Contains("Configuration Files Restore Complete"));
    EXPECT_EQ(launcher.Starts().size(), 1u);
}

TEST_F(BackupRestoreTest, StatusWritesTheRowsAndLogWithoutAReturnValueLine) {
    dlg->Set_ListControl_forMainDlg();
    dlg->m_ListChannel.InsertItem(0, "1");
    const char* cells[] = {"1",         "Door",      "10.0.0.5", "front & back",
                           "Connected", "Recording", "C",        "30"};
    for (int col = 1; col < 8; ++col) dlg->m_ListChannel.SetItemText(0, col, cells[col]);
    dlg->m_nCameraConnected = 1;
    dlg->WriteLog("Camera <1> up", 1);
    ClearScreen();
    dlg->WriteLog("Camera <1> up", 1);

    EXPECT_EQ(CopyData(core::WEB_CMD_STATUS, "act=Status"), 701);
    EXPECT_EQ(Screen(), (Names{"Camera <1> up"}));
    config::XmlDocument doc;
    ASSERT_TRUE(doc.load(folder.Path("status.xml")));
    EXPECT_EQ(doc.selectSingleNode("//ConnectedCount").text(), "1");
    ASSERT_EQ(doc.selectNodes("//channel").length(), 1u);
    EXPECT_EQ(doc.selectSingleNode("//CamDesc").text(), "front & back");
    EXPECT_EQ(doc.selectSingleNode("//FPS").text(), "30");
    ASSERT_EQ(doc.selectNodes("//line").length(), 1u);
    EXPECT_NE(doc.selectSingleNode("//line").text().find("Camera <1> up"), std::string::npos);
}

TEST(PercentDecodeTest, DecodesEverySequenceAndKeepsMalformedOnes) {
    EXPECT_EQ(config::PercentDecode("/home/a%20b/ZEB%20NVR"), "/home/a b/ZEB NVR");
    EXPECT_EQ(config::PercentDecode("a+b%2B%zz%4"), "a+b+%zz%4");
    EXPECT_EQ(config::PercentDecode("%e2%82%AC"), "\xE2\x82\xAC");
    EXPECT_EQ(config::PercentDecode("%41%4"), "A%4");
}

TEST(CommandFieldValueTest, FirstFieldOfTheKeyUpToASecondEquals) {
    EXPECT_EQ(config::CommandFieldValue("act=Restore&Folder=/a/b", "Folder"), "/a/b");
    EXPECT_EQ(config::CommandFieldValue("act=Restore&Folder=/a=b&Folder=/c", "Folder"), "/a");
    EXPECT_EQ(config::CommandFieldValue("act=Restore&Folder", "Folder"), "");
    EXPECT_EQ(config::CommandFieldValue("act=Restore&XFolder=/a", "Folder"), "");
    EXPECT_EQ(config::CommandFieldValue("", "Folder"), "");
}

}  // namespace
