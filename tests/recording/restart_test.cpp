#include <gtest/gtest.h>

#include "support/recording_fixture.h"

using namespace zeb::recording;

namespace {

struct RestartTest : zeb::test::RecordingFixture {
    void SetUp() override {
        RecordingFixture::SetUp();
        dlg->SetParts({&parts.cameras, rec.get(), &parts.companions, &parts.config});
        drives.AddDrive('C', root / "mntC");
        drives.AddDrive('D', root / "mntD");
        WriteXml("storage.xml",
                 "<storages><storage><DrvName>C</DrvName><DrvEn>1</DrvEn><DrvRes>1</DrvRes>"
                 "<DrvDesc/></storage><storage><DrvName>D</DrvName><DrvEn>0</DrvEn><DrvRes>1"
                 "</DrvRes><DrvDesc/></storage></storages>");
        AddChannel(1);
        dlg->m_Channel[0].m_nRecordMode = 1;
    }
    bool Frame() {
        const BYTE data[8] = {};
        auto* store = Store();
        const int before = store != nullptr ? store->Count("WriteEx") : 0;
        rec->Video().OnReceiveVideoData(0, data, sizeof(data), 1);
        clock.Advance(40);
        return store != nullptr && store->Count("WriteEx") > before;
    }
    int Countdowns() {
        int n = 0;
        for (int i = 0; i < dlg->m_ListLog.GetItemCount(); ++i)
            if (dlg->m_ListLog.GetItemText(i, 0).find("Set reboot time: ") != std::string::npos)
                ++n;
        return n;
    }
};

TEST_F(RestartTest, AStorageCommandRestartsTheStoreOnTheNewDriveAfterSixteenTicks) {
    ASSERT_EQ(rec->Update_FixedDrvList(), 1);
    ASSERT_EQ(dlg->Start_FileSystem(), 1);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_EQ(stores[0]->CallsOf("FS_SetSaveDisk")[0].text, "C");
    EXPECT_TRUE(Frame());

    dlg->m_nRebootCount = 15;
    EXPECT_EQ(rec->StorageCommand("act=Storage&DrvName=CD&DrvEn=01"), 201);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 1);
    EXPECT_FALSE(Frame());  // no continuous frame while the restart is pending

    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).Times(1);
    EXPECT_CALL(parts.cameras, Load_NVRCameraList()).Times(1);
    for (int tick = 1; tick <= 10; ++tick) dlg->RebootCountdownTick();
    EXPECT_NE(rec->Store(), nullptr);
    dlg->RebootCountdownTick();  // the eleventh: count 5 closes sessions and store
    EXPECT_EQ(rec->Store(), nullptr);
    EXPECT_EQ(rec->Video().Store(), nullptr);
    EXPECT_EQ(dlg->m_Channel[0].m_hFsCamera.load(), 0u);
    EXPECT_EQ(stores[0]->Count("FS_Close"), 1);
    EXPECT_EQ(closesWhileWritePathHeldStore, 0);
    for (int tick = 12; tick <= 15; ++tick) dlg->RebootCountdownTick();
    EXPECT_EQ(Countdowns(), 15);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 1);
    EXPECT_EQ(stores.size(), 1u);

    dlg->RebootCountdownTick();  // the sixteenth starts everything again
    EXPECT_EQ(dlg->m_bRebootFS.load(), 0);
    EXPECT_EQ(dlg->m_nRebootCount, 15);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1]->CallsOf("FS_SetSaveDisk")[0].text, "D");
    EXPECT_EQ(dlg->m_strRecordDrive, "D");
    EXPECT_EQ(ui.recordDrive, "D");
    EXPECT_EQ(stores[1]->OpenChannels(), (std::vector<int>{1}));
    EXPECT_TRUE(Frame());  // recording resumes on the new drive
    EXPECT_EQ(Countdowns(), 15);
}

TEST_F(RestartTest, AStorageCommandThatChangesNoDriveLeavesTheStoreRunning) {
    ASSERT_EQ(rec->Update_FixedDrvList(), 1);
    ASSERT_EQ(dlg->Start_FileSystem(), 1);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_TRUE(Frame());
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).Times(0);
    EXPECT_CALL(parts.cameras, Load_NVRCameraList()).Times(0);

    dlg->m_nRebootCount = 15;
    // What the web client's Save sends for the drives as they stand, then a bad command.
    for (const char* command :
         {"act=Storage&DrvName=CD&DrvEn=10&DiskRecyleEn=1",
          "act=Storage&DrvName=CD&DrvEn=10&DiskRecyleEn=0", "act=Storage", "act=Nothing"}) {
        SCOPED_TRACE(command);
        rec->StorageCommand(command);
        EXPECT_EQ(dlg->m_bRebootFS.load(), 0);
        EXPECT_TRUE(Frame());  // not one continuous frame is lost
    }
    for (int tick = 1; tick <= 20; ++tick) dlg->RebootCountdownTick();
    EXPECT_EQ(Countdowns(), 0);
    EXPECT_EQ(sleeps, 0);
    ASSERT_EQ(stores.size(), 1u);
    EXPECT_NE(rec->Store(), nullptr);
    EXPECT_EQ(stores[0]->Count("FS_Close"), 0);
    EXPECT_EQ(stores[0]->Count("FS_Open"), 1);
    EXPECT_EQ(stores[0]->Count("FS_CameraClose"), 0);
    EXPECT_EQ(stores[0]->OpenChannels(), (std::vector<int>{1}));
    EXPECT_TRUE(Frame());
}

TEST_F(RestartTest, AnUnchangedOrBadCommandDuringAPendingRestartLetsItFinish) {
    ASSERT_EQ(rec->Update_FixedDrvList(), 1);
    ASSERT_EQ(dlg->Start_FileSystem(), 1);
    dlg->m_nRebootCount = 15;
    EXPECT_CALL(parts.cameras, Unload_ZEBCameraSDK()).Times(1);
    EXPECT_CALL(parts.cameras, Load_NVRCameraList()).Times(1);
    EXPECT_EQ(rec->StorageCommand("act=Storage&DrvName=CD&DrvEn=01"), 201);
    for (int tick = 1; tick <= 3; ++tick) dlg->RebootCountdownTick();
    EXPECT_EQ(rec->StorageCommand("act=Storage&DrvName=CD&DrvEn=01"), 201);  // the same again
    EXPECT_EQ(rec->StorageCommand("act=Nothing"), 0);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 1);
    for (int tick = 4; tick <= 16; ++tick) dlg->RebootCountdownTick();
    EXPECT_EQ(Countdowns(), 15);
    EXPECT_EQ(dlg->m_bRebootFS.load(), 0);
    ASSERT_EQ(stores.size(), 2u);
    EXPECT_EQ(stores[1]->CallsOf("FS_SetSaveDisk")[0].text, "D");
    EXPECT_TRUE(Frame());
}

}  // namespace
