#include <gtest/gtest.h>

#include "config/xml_document.h"
#include "support/recording_fixture.h"
#include "ui/record_drive_model.h"

using namespace zeb::recording;
using zeb::platform::DriveType;

namespace {

constexpr std::uint64_t GB = 1ull << 30;
constexpr std::uint64_t MB = 1ull << 20;

std::string Entry(char letter, int en, unsigned res, const std::string& desc) {
    return std::string("\t<storage>\r\n\t\t<DrvName>") + letter + "</DrvName>\r\n\t\t<DrvEn>" +
           std::to_string(en) + "</DrvEn>\r\n\t\t<DrvRes>" + std::to_string(res) +
           "</DrvRes>\r\n\t\t<DrvDesc>" + desc + "</DrvDesc>\r\n\t</storage>\r\n";
}
std::string File(const std::string& entries) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<storages>\r\n" + entries +
           "</storages>\r\n";
}
std::string Storage(std::initializer_list<std::pair<char, int>> entries) {
    std::string text = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<storages>\n";
    for (auto [letter, en] : entries)
        text += std::string("<storage><DrvName>") + letter + "</DrvName><DrvEn>" +
                std::to_string(en) + "</DrvEn><DrvRes>7</DrvRes><DrvDesc>x</DrvDesc></storage>\n";
    return text + "</storages>\n";
}

struct Stored {
    std::string name, en, res, desc;
    bool operator==(const Stored&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Stored& s) {
    return os << s.name << "/" << s.en << "/" << s.res << "/" << s.desc;
}

struct StorageTest : zeb::test::RecordingFixture {
    void AddDrive(char letter, std::uint64_t total, std::uint64_t free,
                  DriveType type = DriveType::Fixed) {
        drives.AddDrive(letter, root / (std::string("mnt") + letter), total, free, type);
    }
    std::vector<Stored> Entries() {
        zeb::config::XmlDocument doc;
        EXPECT_TRUE(doc.load(zeb::config::XmlFilePath(root.path(), "storage.xml")));
        std::vector<Stored> out;
        for (const auto& e : doc.selectNodes("//storage")) {
            Stored s;
            for (const auto& c : e.childNodes()) {
                const std::string n = c.baseName();
                (n == "DrvName"  ? s.name
                 : n == "DrvEn"  ? s.en
                 : n == "DrvRes" ? s.res
                                 : s.desc) = c.text();
            }
            out.push_back(s);
        }
        return out;
    }
};

TEST(EncodeEqualsHex, Table) {
    struct Case {
        const char* label;
        const char* encoded;
    } cases[] = {
        {"Data", "Data"},
        {"a=b", "a=3Db"},
        {"caf\xC3\xA9", "caf=C3=A9"},
        {"\xEA\xB0\x80", "=EA=B0=80"},
        {"A&B <x>", "A&amp;B &lt;x&gt;"},
        {"bad\xFF", "bad=EF=BF=BD"},
        {"cut\xC3", "cut=EF=BF=BD"},
        {"tab\there\x01", "tab\there=01"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(zeb::config::EncodeEqualsHex(c.label), c.encoded) << c.label;
}

TEST(StorageXmlText, ExactLinesWithCrLf) {
    const std::vector<zeb::config::StorageDrive> drives = {{'D', true, 524288, "Rec=1 \xC3\xA9"},
                                                           {'E', false, 512, ""}};
    EXPECT_EQ(zeb::config::StorageXmlText(drives),
              File(Entry('D', 1, 512, "Rec=3D1 =C3=A9") + Entry('E', 0, 1, "")));
    EXPECT_EQ(zeb::config::StorageXmlText({}), File(""));
}

TEST_F(StorageTest, CheckStorageXmlCodes) {
    struct Case {
        const char* name;
        const char* text;  // null: no file
        int result;
    } cases[] = {
        {"missing", nullptr, -1},
        {"not xml", "<storages><storage>", -2},
        {"no entry", "<storages/>", -3},
        {"none enabled",
         "<storages><storage><DrvName>C</DrvName><DrvEn>0</DrvEn></storage>"
         "<storage><DrvName>D</DrvName><DrvEn>11</DrvEn></storage></storages>",
         -4},
        {"enabled", "<storages><storage><DrvName>D</DrvName><DrvEn>1</DrvEn></storage></storages>",
         0},
    };
    for (const auto& c : cases) {
        std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "storage.xml"));
        if (c.text != nullptr) WriteXml("storage.xml", c.text);
        EXPECT_EQ(rec->Storage().CheckStorageXML(), c.result) << c.name;
    }
}

TEST_F(StorageTest, NewFileFromTheDriveTableLeavesCOutWhenAnotherDriveIsOffered) {
    dlg->SetUserInterface(nullptr);  // no face: chosen without asking
    AddDrive('C', 80 * GB, 20 * GB);
    AddDrive('D', 500 * GB, 300 * GB + 700 * MB);
    AddDrive('E', 2 * GB, 512 * MB, DriveType::Removable);  // counted, written, never offered
    AddDrive('F', 64 * GB, 60 * GB, DriveType::Removable);  // offered, not chosen without asking
    EXPECT_EQ(rec->CreateStorageXML(), 0);
    EXPECT_EQ(ReadXml("storage.xml"),
              File(Entry('D', 1, 300, "Drive D") + Entry('E', 0, 1, "Drive E") +
                   Entry('F', 0, 60, "Drive F")));
    EXPECT_TRUE(Logged("DiskCheck Info : -1"));
    EXPECT_TRUE(Logged("Record Drive: D selected without asking."));

    // A usable file is kept as it is.
    ClearLog();
    AddDrive('G', 100 * GB, 100 * GB);
    EXPECT_EQ(rec->CreateStorageXML(), 0);
    EXPECT_EQ(Entries().size(), 3u);
    EXPECT_TRUE(FileLines().empty());
}

TEST_F(StorageTest, NewFileTakesCWhenItIsTheOnlyFixedDrive) {
    dlg->SetUserInterface(nullptr);  // no face: chosen without asking
    struct Case {
        const char* name;
        bool stick;
        std::string file;
    } cases[] = {
        {"C alone", false, File(Entry('C', 1, 20, "Drive C"))},
        {"C and a small stick", true,
         File(Entry('C', 1, 20, "Drive C") + Entry('E', 0, 1, "Drive E"))},
    };
    AddDrive('C', 80 * GB, 20 * GB);
    AddDrive('E', 2 * GB, 100 * MB, DriveType::Removable);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "storage.xml"));
        drives.SetPresent('E', c.stick);
        EXPECT_EQ(rec->CreateStorageXML(), 0);
        EXPECT_EQ(ReadXml("storage.xml"), c.file);
    }
}

TEST_F(StorageTest, NoDriveToRecordOnCancelsAndWritesNothing) {
    dlg->SetUserInterface(nullptr);  // no face: chosen without asking
    AddDrive('E', 2 * GB, 1 * GB, DriveType::Removable);
    EXPECT_EQ(rec->CreateStorageXML(), -1);
    EXPECT_FALSE(std::filesystem::exists(zeb::config::XmlFilePath(root.path(), "storage.xml")));
    EXPECT_TRUE(Logged("Please select record storage !!!"));
}

TEST_F(StorageTest, TheRecordDriveDialogChooses) {
    AddDrive('C', 80 * GB, 20 * GB);
    AddDrive('D', 500 * GB, 300 * GB);
    AddDrive('E', 2 * GB, 1 * GB, DriveType::Removable);
    ui.onRecordDrive = [&](zeb::ui::RecordDriveModel& m) {
        if (ui.recordDriveCalls == 1) return zeb::ui::IDCANCEL;
        EXPECT_EQ(m.RowCount(), 2);      // E is too small to be offered
        EXPECT_FALSE(m.Row(0).enabled);  // C greyed
        EXPECT_TRUE(m.SetChecked(1, true));
        return m.Ok() == zeb::ui::RecordDriveModel::OkResult::Accepted ? zeb::ui::IDOK
                                                                       : zeb::ui::IDCANCEL;
    };
    EXPECT_EQ(rec->CreateStorageXML(), -1);
    EXPECT_FALSE(std::filesystem::exists(zeb::config::XmlFilePath(root.path(), "storage.xml")));
    EXPECT_EQ(rec->CreateStorageXML(), 0);
    EXPECT_EQ(ui.recordDriveCalls, 2);
    EXPECT_EQ(ReadXml("storage.xml"),
              File(Entry('D', 1, 300, "Drive D") + Entry('E', 0, 1, "Drive E")));
}

TEST_F(StorageTest, DriveListIsRewrittenFromTheFixedDrivesUpToP) {
    WriteXml("storage.xml", Storage({{'C', 0}, {'D', 1}, {'G', 1}, {'Q', 1}}));
    AddDrive('C', 80 * GB, 20 * GB + 5 * MB);
    AddDrive('D', 500 * GB, 512 * MB);  // under 1 GB free
    AddDrive('E', 64 * GB, 60 * GB, DriveType::Removable);
    AddDrive('F', 100 * GB, 99 * GB);  // new: not enabled
    AddDrive('Q', 100 * GB, 99 * GB);  // beyond P: never examined
    EXPECT_EQ(rec->Update_FixedDrvList(), 1);
    EXPECT_EQ(Entries(), (std::vector<Stored>{{"C", "0", "20", "Drive C"},
                                              {"D", "1", "0", "Drive D"},
                                              {"F", "0", "99", "Drive F"}}));
    EXPECT_EQ(dlg->m_strRecordDrive, "DGQ");
    EXPECT_EQ(ui.recordDrive, "DGQ");

    // G gone, D gone; D comes back disabled after its entry was lost.
    drives.SetPresent('D', false);
    EXPECT_EQ(rec->Update_FixedDrvList(), 1);
    EXPECT_EQ(dlg->m_strRecordDrive, "D");
    EXPECT_EQ(Entries().size(), 2u);
    drives.SetPresent('D', true);
    EXPECT_EQ(rec->Update_FixedDrvList(), 1);
    EXPECT_EQ(Entries()[1], (Stored{"D", "0", "0", "Drive D"}));
    EXPECT_EQ(dlg->m_strRecordDrive, "");
}

TEST_F(StorageTest, FirstUnreadableDriveWarnsAndKeepsTheFile) {
    const std::string before = Storage({{'C', 1}, {'D', 1}});
    WriteXml("storage.xml", before);
    AddDrive('C', 80 * GB, 20 * GB);
    AddDrive('D', 500 * GB, 3 * GB);
    drives.SetFreeSpaceFails('C', true);
    EXPECT_EQ(rec->Update_FixedDrvList(), 0);
    EXPECT_EQ(ReadXml("storage.xml"), before);
    EXPECT_TRUE(Logged("GetDiskFreeSpaceEx() failed at update fixed drive list."));
    loop.RunPending();
    EXPECT_EQ(ui.boxes, (std::vector<std::string>{"Warning: Not found HDD information."}));

    // A later drive that cannot be read is still written, with the listing's figure.
    drives.SetFreeSpaceFails('C', false);
    drives.SetFreeSpaceFails('D', true);
    EXPECT_EQ(rec->Update_FixedDrvList(), 1);
    EXPECT_EQ(Entries(),
              (std::vector<Stored>{{"C", "1", "20", "Drive C"}, {"D", "1", "3", "Drive D"}}));
}

TEST_F(StorageTest, StorageCommandTable) {
    struct Case {
        const char* name;
        std::string file;
        const char* command;
        int result;
        std::vector<std::pair<std::string, std::string>> entries;  // name, en
        int rebootFS;  // 1: the store restarts (countdown), after one pause of the writes
        std::vector<std::string> lines;
    } cases[] = {
        {"CD 10",
         Storage({{'C', 0}, {'D', 0}}),
         "act=Storage&DrvName=CD&DrvEn=10&DiskRecyleEn=1",
         201,
         {{"C", "1"}, {"D", "0"}},
         1,
         {"Set [C] drive enable."}},
        {"short texts leave the rest",
         Storage({{'C', 1}, {'D', 1}, {'E', 0}}),
         "act=Storage&DrvName=C&DrvEn=01",
         201,
         {{"C", "0"}, {"D", "1"}, {"E", "0"}},
         1,
         {"Set [D] drive enable."}},
        {"a renamed entry",
         Storage({{'C', 1}, {'D', 0}}),
         "act=Storage&DrvName=CE&DrvEn=10",
         201,
         {{"C", "1"}, {"E", "0"}},
         1,
         {"Set [C] drive enable."}},
        {"the drives as they stand",
         Storage({{'C', 1}, {'D', 0}}),
         "act=Storage&DrvName=CD&DrvEn=10&DiskRecyleEn=1",
         201,
         {{"C", "1"}, {"D", "0"}},
         0,
         {"Set [C] drive enable.", "Record drives unchanged: the record store keeps running."}},
        {"only the recycle flag",
         Storage({{'C', 1}, {'D', 1}}),
         "act=Storage&DrvName=CD&DrvEn=11&DiskRecyleEn=0",
         201,
         {{"C", "1"}, {"D", "1"}},
         0,
         {"Set [C] drive enable.", "Set [D] drive enable.",
          "Record drives unchanged: the record store keeps running."}},
        {"another command",
         Storage({{'C', 0}}),
         "act=Storagex&DrvName=C&DrvEn=1",
         0,
         {{"C", "0"}},
         0,
         {"Invalid parameter."}},
        {"no act",
         Storage({{'C', 0}}),
         "DrvName=C&DrvEn=1",
         0,
         {{"C", "0"}},
         0,
         {"Invalid parameter."}},
        // after a bad command no drive text is left to carry over
        {"no drive texts",
         Storage({{'C', 0}}),
         "act=Storage",
         201,
         {{"C", "0"}},
         0,
         {"Record drives unchanged: the record store keeps running."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteXml("storage.xml", c.file);
        ClearLog();
        dlg->m_bRebootFS = 0;
        sleeps = 0;
        EXPECT_EQ(rec->StorageCommand(c.command), c.result);
        std::vector<std::pair<std::string, std::string>> got;
        for (const auto& e : Entries()) got.emplace_back(e.name, e.en);
        EXPECT_EQ(got, c.entries);
        EXPECT_EQ(dlg->m_bRebootFS.load(), c.rebootFS);
        EXPECT_EQ(sleeps, c.rebootFS);
        EXPECT_EQ(FileLines(), c.lines);
    }
}

TEST_F(StorageTest, StorageCommandValuesCarryOverAndTheRecycleFlagIsKeptUntilSent) {
    WriteXml("storage.xml", Storage({{'C', 0}, {'D', 0}}));
    EXPECT_EQ(rec->StorageCommand("act=Storage&DrvName=CD&DrvEn=01"), 201);
    EXPECT_EQ(SystemText("DiskRecycleEn"), "1");  // never sent: left alone
    EXPECT_EQ(rec->StorageCommand("act=Storage&DiskRecyleEn=0"), 201);
    EXPECT_EQ(SystemText("DiskRecycleEn"), "0");  // saved without a restart
    EXPECT_EQ(Entries()[1].en, "1");              // DrvEn of the last command that carried it
    EXPECT_EQ(rec->StorageCommand("act=Storage&DrvEn=10"), 201);
    EXPECT_EQ(SystemText("DiskRecycleEn"), "0");
    EXPECT_EQ(Entries()[0].en, "1");
    // A bad command forgets the drive texts.
    EXPECT_EQ(rec->StorageCommand("act=Nothing"), 0);
    EXPECT_EQ(rec->Storage().LastCommand().drvName, "");
    EXPECT_EQ(rec->StorageCommand("act=Storage"), 201);
    EXPECT_EQ(Entries()[0].en, "1");
}

TEST_F(StorageTest, StoreOpensOnTheEnabledDrivesWithTheConnectedChannels) {
    WriteXml("storage.xml", Storage({{'C', 0}, {'D', 1}, {'E', 1}}));
    AddChannel(2);
    AddChannel(3, false);
    EXPECT_EQ(rec->Set_NVRFileSystem(), 1);
    ASSERT_EQ(stores.size(), 1u);
    auto* store = stores[0];
    EXPECT_EQ(store->Count("FS_Open"), 1);
    ASSERT_EQ(store->CallsOf("FS_SetSaveDisk").size(), 1u);
    EXPECT_EQ(store->CallsOf("FS_SetSaveDisk")[0].text, "DE");
    EXPECT_EQ(rec->Video().Store(), rec->Store());
    EXPECT_EQ(store->OpenChannels(), (std::vector<int>{2}));
    EXPECT_NE(dlg->m_Channel[1].m_hFsCamera.load(), 0u);

    EXPECT_EQ(rec->Unload_FileSystem(), 1);
    EXPECT_EQ(store->Count("FS_CameraClose"), 1);
    EXPECT_EQ(store->Count("FS_Close"), 1);
    EXPECT_EQ(closesWhileWritePathHeldStore, 0);
    EXPECT_EQ(rec->Video().Store(), nullptr);
    EXPECT_EQ(rec->Store(), nullptr);
    EXPECT_EQ(dlg->m_Channel[1].m_hFsCamera.load(), 0u);
    EXPECT_EQ(rec->Unload_FileSystem(), 1);  // nothing left to close
}

TEST_F(StorageTest, StoreOpenFailures) {
    WriteXml("storage.xml", Storage({{'D', 1}}));
    failStoreCreates = 1;
    EXPECT_EQ(rec->Set_NVRFileSystem(), 0);
    EXPECT_TRUE(Logged("Allocate memory failed at SandpiperNVR file system."));

    ClearLog();
    EXPECT_EQ(rec->Set_NVRFileSystem(), 1);
    prepareStore = [](zeb::test::FakeRecordStore& s) {
        s.SetResult("FS_SetSaveDisk", FS_ERR_BAD_ARGUMENT);
    };
    // Starting again closes the first store and opens a second one.
    EXPECT_EQ(rec->Set_NVRFileSystem(), 0);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_TRUE(Logged("FS_SetSaveDisk Error."));
    EXPECT_EQ(rec->Video().Store(), nullptr);

    // Without a storage.xml the store still opens, with no drive.
    prepareStore = nullptr;
    std::filesystem::remove(zeb::config::XmlFilePath(root.path(), "storage.xml"));
    ClearLog();
    EXPECT_EQ(rec->Set_NVRFileSystem(), 1);
    EXPECT_TRUE(Logged("-5"));
    EXPECT_EQ(stores.back()->CallsOf("FS_SetSaveDisk")[0].text, "");
}

}  // namespace

namespace {

TEST_F(StorageTest, TheDrivesOfThisMachine) {
    zeb::platform::LinuxDriveTableOptions options;
    options.configRoot = root / "ZEB NVR";
    std::filesystem::create_directories(options.configRoot);
    zeb::platform::LinuxDriveTable machine(options);
    const auto c = machine.FindDrive('C');
    ASSERT_TRUE(c.has_value());  // the filesystem of the configuration root
    if (c->totalBytes < 4 * GB) GTEST_SKIP() << "the configuration root's filesystem is small";
    RecordingSubsystem real(RecordingDeps{*dlg,
                                          *dlg,
                                          *dlg,
                                          dlg->m_ListChannel,
                                          dlg->Log(),
                                          loop,
                                          clock,
                                          config,
                                          machine,
                                          {},
                                          [](int) {}});
    dlg->SetUserInterface(nullptr);

    ASSERT_EQ(real.CreateStorageXML(), 0);
    ASSERT_EQ(real.Storage().CheckStorageXML(), 0);
    const auto entries = Entries();
    ASSERT_FALSE(entries.empty());
    for (const auto& e : entries) EXPECT_EQ(e.name.size(), 1u) << e;
    ASSERT_EQ(real.Update_FixedDrvList(), 1);
    EXPECT_FALSE(dlg->m_strRecordDrive.empty());
    EXPECT_EQ(real.Storage().CheckStorageXML(), 0);  // the enabled drive is still there
}

}  // namespace
