// The Linux drive table over a prepared mount table.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <filesystem>

#include "platform/drives.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;
using platform::DriveInfo;
using platform::DriveType;
using platform::LinuxDriveTable;

TEST(MountInfo, ParsesFieldsAndEscapes) {
    auto entries = platform::ParseMountInfo(
        "36 35 98:0 / /mnt/with\\040space rw,noatime master:1 - ext3 /dev/root rw\n"
        "garbage line\n"
        "26 32 0:24 / /proc rw,relatime - proc proc rw\n");
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].majorMinor, "98:0");
    EXPECT_EQ(entries[0].mountPoint, "/mnt/with space");
    EXPECT_EQ(entries[0].fsType, "ext3");
    EXPECT_EQ(entries[0].source, "/dev/root");
    EXPECT_TRUE(platform::IsLocalBlockFs("ext4"));
    EXPECT_FALSE(platform::IsLocalBlockFs("tmpfs"));
    EXPECT_FALSE(platform::IsLocalBlockFs("nfs"));
}

class LinuxDrives : public ::testing::Test {
  protected:
    LinuxDrives() {
        fs::create_directories(tmp_ / "cfg");
        for (const char* m : {"m1", "m2", "m3", "t"}) fs::create_directories(tmp_ / m);
        fs::create_directories(tmp_ / "sys/block");
        fs::create_directories(tmp_ / "sys/dev/block/250:2");
        WriteFile(tmp_ / "sys/dev/block/250:2/removable", "1\n");
        fs::create_directories(tmp_ / "disk/by-uuid");
        struct stat st {};
        stat((tmp_ / "cfg").c_str(), &st);
        configDev_ = std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    }
    void Mounts(const std::vector<std::string>& names) {
        std::string text = "26 1 0:24 / /proc rw - proc proc rw\n";
        text += "27 1 " + configDev_ + " / / rw - ext4 /dev/vda rw\n";
        text += "28 1 0:40 / " + (tmp_ / "t") + " rw - tmpfs tmpfs rw\n";
        for (const std::string& n : names) {
            text += "30 1 250:" + n.substr(1) + " / " + (tmp_ / n) + " rw - " +
                    (n == "m2" ? "xfs" : "ext4") + " /dev/fake" + n.substr(1) + " rw\n";
        }
        WriteFile(tmp_ / "mountinfo", text);
    }
    LinuxDriveTable Table(bool readOnly = false) {
        platform::LinuxDriveTableOptions o;
        o.readOnly = readOnly;
        o.configRoot = tmp_ / "cfg";
        o.mountInfo = tmp_ / "mountinfo";
        o.sysBlock = tmp_ / "sys/block";
        o.diskById = tmp_ / "disk";
        return LinuxDriveTable(o);
    }
    std::string Letters(const std::vector<DriveInfo>& drives) {
        std::string s;
        for (const DriveInfo& d : drives) s += d.letter;
        return s;
    }
    TempDir tmp_;
    std::string configDev_;
};

// A mount table that is not a proc file is read on every call, and the filesystems are
// found again when its text changed.
TEST_F(LinuxDrives, FilesystemsAreFoundAgainWhenTheMountTableChanged) {
    Mounts({"m1", "m2"});
    LinuxDriveTable table = Table();
    EXPECT_EQ(Letters(table.ListDrives()), "CDE");
    EXPECT_EQ(Letters(table.ListDrives()), "CDE");
    EXPECT_EQ(table.Walks(), 1u);
    Mounts({"m2"});
    EXPECT_EQ(Letters(table.ListDrives()), "CE");
    EXPECT_FALSE(table.FindDrive('D'));
    EXPECT_EQ(table.Walks(), 2u);
    Mounts({"m1", "m2"});
    EXPECT_EQ(Letters(table.ListDrives()), "CDE");
    EXPECT_EQ(table.Walks(), 3u);
}

// A filesystem whose device node went (a drive pulled out, still mounted) is found again.
TEST_F(LinuxDrives, ADeviceNodeGoneIsNoticedWithoutAMountChange) {
    // A device below /dev by way of "..", so that it can come and go here.
    WriteFile(tmp_ / "dev-a", "");
    fs::create_symlink(tmp_ / "dev-a", tmp_ / "disk/by-uuid/AAAA");
    WriteFile(tmp_ / "mountinfo", "27 1 " + configDev_ + " / / rw - ext4 /dev/vda rw\n" +
                                      "30 1 250:1 / " + (tmp_ / "m1") + " rw - ext4 /dev/.." +
                                      (tmp_ / "dev-a") + " rw\n");
    LinuxDriveTable table = Table();
    ASSERT_EQ(table.ListDrives().size(), 2u);
    const std::string key = table.ListDrives()[1].key;
    EXPECT_EQ(key, "uuid:AAAA");
    EXPECT_EQ(table.Walks(), 1u);
    fs::remove(tmp_ / "dev-a");
    std::vector<DriveInfo> drives = table.ListDrives();
    EXPECT_EQ(table.Walks(), 2u);
    ASSERT_EQ(drives.size(), 2u);
    EXPECT_NE(drives[1].key, key);
}

TEST_F(LinuxDrives, LettersAreStableAndNeverReused) {
    Mounts({"m1", "m2"});
    std::vector<DriveInfo> drives = Table().ListDrives();
    ASSERT_EQ(Letters(drives), "CDE");
    EXPECT_EQ(drives[0].mountPath, "/");
    EXPECT_EQ(drives[1].mountPath, tmp_ / "m1");
    EXPECT_EQ(drives[1].type, DriveType::Fixed);
    EXPECT_EQ(drives[2].type, DriveType::Removable);
    EXPECT_GT(drives[2].totalBytes, 0u);

    Mounts({"m2", "m3"});  // m1 gone, m3 new: m3 gets a new letter, D stays m1's
    drives = Table().ListDrives();
    ASSERT_EQ(Letters(drives), "CEF");
    EXPECT_EQ(drives[2].mountPath, tmp_ / "m3");
    EXPECT_FALSE(Table().FindDrive('D'));
    EXPECT_EQ(Table().RecordFolder('D'), "");

    Mounts({"m1", "m2", "m3"});
    EXPECT_EQ(Letters(Table().ListDrives()), "CDEF");
    EXPECT_EQ(Table().RecordFolder('D'), tmp_ / "m1/ZEB NVR Record");
    EXPECT_EQ(Table().RecordFolder('C'), tmp_ / "cfg/ZEB NVR Record");
    std::uint64_t total = 0, free = 0;
    EXPECT_TRUE(Table().FreeSpace('E', &total, &free));
    EXPECT_GT(total, 0u);
    EXPECT_FALSE(Table().FreeSpace('G', &total, &free));
}

TEST_F(LinuxDrives, AReadOnlyTableUsesTheRecordersLettersAndGivesNone) {
    Mounts({"m1"});
    ASSERT_EQ(Letters(Table().ListDrives()), "CD");
    const std::string before = ReadFile(tmp_ / "cfg/drives.tab");
    Mounts({"m1", "m2"});  // m2 is new: only the recorder gives it a letter
    EXPECT_EQ(Letters(Table(true).ListDrives()), "CD");
    EXPECT_EQ(Table(true).RecordFolder('D'), tmp_ / "m1/ZEB NVR Record");
    EXPECT_EQ(ReadFile(tmp_ / "cfg/drives.tab"), before);
    EXPECT_EQ(Letters(Table().ListDrives()), "CDE");
    EXPECT_EQ(Letters(Table(true).ListDrives()), "CDE");
}

// On this machine: the configuration root's filesystem is C, with real figures.
TEST(LinuxDrivesHere, ConfigurationRootIsC) {
    TempDir tmp;
    platform::LinuxDriveTableOptions o;
    o.configRoot = tmp.path();
    LinuxDriveTable table(o);
    std::optional<DriveInfo> c = table.FindDrive('C');
    ASSERT_TRUE(c.has_value());
    EXPECT_GT(c->totalBytes, 0u);
    EXPECT_EQ(table.RecordFolder('C'), tmp / "ZEB NVR Record");
    std::uint64_t total = 0, free = 0;
    EXPECT_TRUE(table.FreeSpace('C', &total, &free));
    EXPECT_LE(free, total);
}

}  // namespace
}  // namespace zeb::test
