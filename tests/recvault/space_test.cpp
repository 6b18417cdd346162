// Free space, failing and swapped drives.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/drives.h"
#include "recvault/index_db.h"
#include "recvault/store.h"
#include "recvault/time_util.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/recording_log.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;
using recvault::IndexDb;
using recvault::RecVault;
using recvault::RecVaultOptions;
using recvault::SegmentRow;

RecVaultOptions QuickOptions() {
    RecVaultOptions o = TestOptions(2);
    o.queueBytes = 8u << 20;
    o.syncIntervalMs = 50;
    o.spaceCheckMs = 0;
    o.healthCheckMs = 20;
    return o;
}

// Runs body in a forked child (for mount namespaces and a changed user) and returns what it
// reported; "skip: ..." when the machine does not allow what the body needs.
std::string InChild(const std::function<std::string()>& body) {
    int pipeFd[2];
    if (pipe(pipeFd) != 0) return "skip: no pipe";
    pid_t child = fork();
    if (child < 0) return "skip: no fork";
    if (child == 0) {
        close(pipeFd[0]);
        const std::string text = body();
        (void)!write(pipeFd[1], text.data(), text.size());
        _exit(0);
    }
    close(pipeFd[1]);
    std::string result;
    char buf[256];
    for (ssize_t n; (n = read(pipeFd[0], buf, sizeof buf)) > 0;) result.append(buf, buf + n);
    close(pipeFd[0]);
    int status = 0;
    waitpid(child, &status, 0);
    return result;
}

// Quick options where every key frame starts a file.
RecVaultOptions FilePerKeyFrame(int healthCheckMs) {
    RecVaultOptions o = QuickOptions();
    o.segmentSeconds = 1;
    o.healthCheckMs = healthCheckMs;
    return o;
}

// Every folder from record down to mode.
void SetFolderModes(const std::string& record, fs::perms mode) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(record, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_directory()) fs::permissions(it->path(), mode, ec);
    }
    fs::permissions(record, mode, ec);
}

// In a child: makes the process user nobody (folder modes bind root only once it is another
// user), owning top and top/c; "" or why not.
std::string BecomeNobody(const fs::path& top) {
    if (geteuid() != 0) return "";
    fs::create_directories(top / "c");
    for (const std::string& p : {std::string(top), std::string(top / "c")}) {
        if (chown(p.c_str(), 65534, 65534) != 0) return "skip: chown";
    }
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) {
        return "skip: no other user";
    }
    return "";
}

// Waits (up to a minute) until the drive's health is code; its health then.
int AwaitHealth(RecVault& store, char letter, int code) {
    for (int i = 0; i < 6000 && store.Drive(letter)->Health() != code; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return store.Drive(letter)->Health();
}

TEST(Space, OldestSegmentsGoFirstWhileWritingGoesOn) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 30, 10, 10);
    ASSERT_EQ(frames.size(), 300u);
    std::uint64_t frameBytes = 0;
    for (const Frame& f : frames) frameBytes += f.data.size();
    // Room for about a third of the recording above a reserve of a sixth.
    RecVaultOptions o = QuickOptions();
    o.reserveMinBytes = frameBytes / 6;
    drives.SetQuota('C', frameBytes / 2);
    RecordingLog log;
    const std::int64_t start = UtcMs(2026, 12, 24, 10);
    {
        RecVault store(drives, &log, o);
        OpenStore(store, "C");
        _CAMERA_INFO_ a = CameraInfo(1, "A"), b = CameraInfo(2, "B");
        FS_HANDLE ha = 0, hb = 0;
        store.FS_CameraOpen(&a, 1, &ha);
        store.FS_CameraOpen(&b, 1, &hb);
        for (std::size_t i = 0; i < frames.size(); i += 10) {
            EXPECT_EQ(FeedFrames(store, ha, FS_CODEC_H264, frames, start, 10, i, 10), 0);
            if (i < 150) {
                EXPECT_EQ(FeedFrames(store, hb, FS_CODEC_H264, frames, start, 10, i, 10), 0);
            }
            Drain(store, 'C');
        }
    }
    const std::string folder = tmp / "c/ZEB NVR Record";
    IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    std::vector<SegmentRow> rows = db.AllSegments();
    ASSERT_FALSE(rows.empty());
    std::vector<std::string> recycled;
    for (const std::string& line : log.Texts()) {
        if (line.rfind("[store] C: recycled ", 0) == 0) recycled.push_back(line);
    }
    ASSERT_GE(recycled.size(), 4u);
    // Oldest first across both cameras; per channel every deleted segment is older than
    // every kept one (a segment still being written is never deleted).
    EXPECT_NE(recycled[0].find("ch1 2026-12-24T10:00:00.000Z"), std::string::npos) << recycled[0];
    std::string previous;
    for (const std::string& line : recycled) {
        std::size_t sp = line.find(' ', 21);
        int ch = std::atoi(line.c_str() + 22);
        std::string deletedStart = line.substr(sp + 1, 24);
        EXPECT_LE(previous, deletedStart) << line;
        previous = deletedStart;
        for (const SegmentRow& r : rows) {
            if (r.chNo == ch) {
                EXPECT_LT(deletedStart, recvault::UtcIsoText(r.startUtcMs)) << line;
            }
        }
    }
    // The newest recording of channel 1 survived to the end.
    EXPECT_EQ(rows.back().chNo, 1);
    EXPECT_EQ(rows.back().startUtcMs, start + 28000);
    for (const SegmentRow& r : rows) EXPECT_TRUE(fs::exists(folder + "/" + r.path));
    EXPECT_EQ(SegmentFiles(folder).size(), rows.size());
}

TEST(Space, FullWithNothingToRecycleFailsWithMinus3) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    RecVaultOptions o = QuickOptions();
    o.floorBytes = 1u << 20;
    drives.SetFree('C', 1000);
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 1, 10, 10);
    RecVault store(drives, nullptr, o);
    OpenStore(store, "C");
    FS_HANDLE h = OpenChannel(store, 1);
    Drain(store, 'C');
    EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, UtcMs(2026, 12, 24, 10), 10),
              static_cast<int>(frames.size()));
    BYTE data[5] = {0, 0, 0, 1, 0x65};
    _DATA_REF_ ref{};
    ref.nDataSize = 5;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DISK_FULL);
    drives.SetFree('C', 1ull << 30);
    auto health = [&] {
        std::vector<_FS_DRIVE_STATS_> stats;
        return store.FS_GetDriveStats(&stats) == 0 && !stats.empty() ? stats[0].nHealth : 1;
    };
    for (int i = 0; i < 400 && health() != 0; ++i) Drain(store, 'C');
    ASSERT_EQ(health(), 0);
    // Room again: the rest of the refused group of pictures is refused for the same reason
    // (the writer could only leave it out); a key frame is taken, and what follows it.
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DISK_FULL);
    ref.byFrameType = FS_FRAME_KEY;
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), 0);
    ref.byFrameType = 0;
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), 0);
}

TEST(Drives, AFailingDriveStopsItsChannelsOnly) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('D', tmp / "d");
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 10, 10, 10);
    RecordingLog log;
    RecVault store(drives, &log, QuickOptions());
    ASSERT_EQ(OpenStore(store, "CD"), 0);
    _CAMERA_INFO_ a = CameraInfo(1, "A"), b = CameraInfo(2, "B");
    FS_HANDLE ha = 0, hb = 0;
    store.FS_CameraOpen(&a, 1, &ha);  // channel 1 on C
    store.FS_CameraOpen(&b, 1, &hb);  // channel 2 on D
    const std::int64_t start = UtcMs(2026, 12, 24, 10);
    EXPECT_EQ(FeedFrames(store, ha, FS_CODEC_H264, frames, start, 10, 0, 30), 0);
    EXPECT_EQ(FeedFrames(store, hb, FS_CODEC_H264, frames, start, 10, 0, 30), 0);
    Drain(store, 'D');
    ASSERT_FALSE(SegmentFiles(tmp / "d/ZEB NVR Record").empty());

    // D is pulled out: its folder goes and the drive table no longer lists it.
    drives.SetPresent('D', false);
    std::error_code ec;  // the writer may still be adding a file while the folder goes
    for (int i = 0; i < 100 && fs::exists(tmp / "d/ZEB NVR Record"); ++i) {
        fs::remove_all(tmp / "d/ZEB NVR Record", ec);
    }
    int r = 0;
    for (std::size_t i = 30; i < 100 && r == 0; ++i) {
        r = FeedFrames(store, hb, FS_CODEC_H264, frames, start, 10, i, 1) == 0 ? 0 : 1;
        Drain(store, 'D');
    }
    BYTE data[5] = {0, 0, 0, 1, 0x41};
    _DATA_REF_ ref{};
    ref.nDataSize = 5;
    SYSTEMTIME st = UtcFields(start + 20000);
    EXPECT_EQ(store.WriteEx(&hb, data, &ref, &st), FS_ERR_DRIVE_MISSING);
    EXPECT_EQ(FeedFrames(store, ha, FS_CODEC_H264, frames, start, 10, 30, 70), 0);
    Drain(store, 'C');
    store.FS_Close();
    for (const std::string& f : SegmentFiles(tmp / "c/ZEB NVR Record")) EXPECT_TRUE(FfProbe(f).ok);
    EXPECT_EQ(SegmentFiles(tmp / "c/ZEB NVR Record").size(), 5u);
}

// A real small filesystem (a tmpfs for a third of the recording in a mount namespace of a child
// process, where the machine allows it): a write that meets ENOSPC recycles and recording goes on;
// the filesystem made read-only fails its channel with -6 while the other drive goes on.
TEST(Drives, RealFullAndReadOnlyFilesystem) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 40, 10, 10, "1280x720");
    ASSERT_EQ(frames.size(), 400u);
    fs::create_directories(tmp / "d");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < 300; ++i) bytes += frames[i].data.size();
    const std::string size = "size=" + std::to_string(bytes / 3 / 1024 + 1024) + "k";
    std::string result = InChild([&]() -> std::string {
        const std::string mnt = tmp / "d";
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            mount("tmpfs", mnt.c_str(), "tmpfs", 0, size.c_str()) != 0) {
            return "skip: " + std::string(std::strerror(errno));
        }
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        drives.AddDrive('D', mnt);  // claims plenty of room: only the real ENOSPC tells
        RecordingLog log;
        RecVault store(drives, &log, QuickOptions());
        OpenStore(store, "CD");
        FS_HANDLE c = OpenChannel(store, 1), d = OpenChannel(store, 2);
        const std::int64_t start = UtcMs(2026, 12, 24, 10);
        int failuresD = 0;
        for (std::size_t i = 0; i < 300; i += 10) {
            failuresD += FeedFrames(store, d, FS_CODEC_H264, frames, start, 10, i, 10);
            Drain(store, 'D');
        }
        int recycled = 0;
        for (const std::string& line : log.Texts()) {
            recycled += line.rfind("[store] D: recycled ", 0) == 0;
        }
        // Read-only from now on for every new open (the open files keep their old mount).
        if (mount(mnt.c_str(), mnt.c_str(), nullptr, MS_BIND, nullptr) != 0 ||
            mount(nullptr, mnt.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0) {
            return "skip: read-only bind " + std::string(std::strerror(errno));
        }
        int ro = 0;
        for (std::size_t i = 300; i < 400 && ro == 0; ++i) {
            FeedFrames(store, d, FS_CODEC_H264, frames, start, 10, i, 1);
            Drain(store, 'D');
            _DATA_REF_ ref{};
            ref.nDataSize = static_cast<std::int32_t>(frames[i].data.size());
            ref.byCodec = FS_CODEC_H264;
            SYSTEMTIME st = UtcFields(start + static_cast<std::int64_t>(i) * 100);
            ro = store.WriteEx(&d, frames[i].data.data(), &ref, &st);
        }
        int failuresC = FeedFrames(store, c, FS_CODEC_H264, frames, start, 10, 0, 100);
        return "recycled=" + std::to_string(recycled) + " failuresD=" + std::to_string(failuresD) +
               " ro=" + std::to_string(ro) + " failuresC=" + std::to_string(failuresC);
    });
    if (result.rfind("skip", 0) == 0) GTEST_SKIP() << "no mount namespace here: " << result;
    int recycled = -1, failuresD = -1, ro = 0, failuresC = -1;
    ASSERT_EQ(std::sscanf(result.c_str(), "recycled=%d failuresD=%d ro=%d failuresC=%d", &recycled,
                          &failuresD, &ro, &failuresC),
              4)
        << result;
    EXPECT_GT(recycled, 0);
    EXPECT_EQ(ro, FS_ERR_NOT_WRITABLE);
    EXPECT_EQ(failuresC, 0);
    // Some frames around each ENOSPC may be lost while the writer recycles, never most.
    EXPECT_LT(failuresD, 30) << size;
}

// Folders turned unwritable under a running store (a full quota, a changed mount, an
// administrator): frames already accepted wait in the queue and are written once the
// folders are writable again; new ones are refused meanwhile.
TEST(Drives, FramesQueuedWhenFoldersTurnUnwritableAreStoredOnceWritable) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 12, 10, 10, "1280x720");
    ASSERT_EQ(frames.size(), 120u);
    const std::string record = tmp / "c/ZEB NVR Record";
    std::string result = InChild([&]() -> std::string {
        if (std::string why = BecomeNobody(tmp.path()); !why.empty()) return why;
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        RecordingLog log;
        // A slow check, so that a new file, not the check, meets the folders first.
        RecVault store(drives, &log, FilePerKeyFrame(1000));
        if (OpenStore(store, "C") != 0) return "skip: store not opened";
        FS_HANDLE h = OpenChannel(store, 1);
        const std::int64_t start = UtcMs(2026, 12, 24, 10);
        int acked = 40 - FeedFrames(store, h, FS_CODEC_H264, frames, start, 10, 0, 40);
        Drain(store, 'C');
        SetFolderModes(record, fs::perms::owner_read | fs::perms::owner_exec);
        // Fed a group of pictures at a time: the frames behind each key frame are still
        // queued when the writer meets the folder it cannot write.
        std::size_t i = 40;
        for (; i < frames.size(); ++i) {
            if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
            if (FeedFrames(store, h, FS_CODEC_H264, frames, start, 10, i, 1) != 0) break;
            ++acked;
        }
        if (i == frames.size()) return "skip: folders stayed writable";
        const int refusedAt = static_cast<int>(i);
        SetFolderModes(record, fs::perms::owner_all);
        std::size_t next = (i / 10 + 1) * 10;  // the next key frame
        int back = 1;
        for (int n = 0; n < 500 && back != 0; ++n) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            back = FeedFrames(store, h, FS_CODEC_H264, frames, start, 10, next, 1);
        }
        acked += static_cast<int>(frames.size() - next) -
                 FeedFrames(store, h, FS_CODEC_H264, frames, start, 10, next + 1) - back;
        Drain(store, 'C');
        store.FS_Close();
        long stored = 0;
        int unreadable = 0;
        for (const std::string& f : SegmentFiles(record)) {
            Probe p = FfProbe(f);
            stored += p.frames;
            unreadable += !p.ok;
        }
        int failed = 0, ready = 0;
        for (const std::string& line : log.Texts()) {
            failed += line.find("[store] C: segment not created") == 0 ||
                      line.find("[store] C: drive check failed") == 0;
            ready += line == "[store] C: drive ready";
        }
        return "acked=" + std::to_string(acked) + " stored=" + std::to_string(stored) +
               " refusedAt=" + std::to_string(refusedAt) +
               " unreadable=" + std::to_string(unreadable) + " failed=" + std::to_string(failed) +
               " ready=" + std::to_string(ready);
    });
    if (result.rfind("skip", 0) == 0) GTEST_SKIP() << result;
    int acked = 0, refusedAt = 0, unreadable = -1, failed = 0, ready = 0;
    long stored = 0;
    ASSERT_EQ(std::sscanf(result.c_str(),
                          "acked=%d stored=%ld refusedAt=%d unreadable=%d failed=%d ready=%d",
                          &acked, &stored, &refusedAt, &unreadable, &failed, &ready),
              6)
        << result;
    EXPECT_EQ(stored, acked) << result;
    EXPECT_GT(acked, refusedAt) << "recording went on after the folders came back: " << result;
    EXPECT_EQ(unreadable, 0);
    EXPECT_GE(failed, 1);
    EXPECT_GE(ready, 1) << result;
}

// The check does not try a new file when a segment file was just created; a folder made
// unwritable after that file is still noticed by the check, with no frame to meet it.
TEST(Drives, FolderUnwritableJustAfterANewSegmentFailsTheCheck) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 2, 10, 10, "1280x720");
    const std::string record = tmp / "c/ZEB NVR Record";
    std::string result = InChild([&]() -> std::string {
        if (std::string why = BecomeNobody(tmp.path()); !why.empty()) return why;
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        RecordingLog log;
        RecVault store(drives, &log, FilePerKeyFrame(300));
        if (OpenStore(store, "C") != 0) return "skip: store not opened";
        FS_HANDLE h = OpenChannel(store, 1);
        const std::int64_t start = UtcMs(2026, 12, 24, 10);
        if (FeedFrames(store, h, FS_CODEC_H264, frames, start, 10) != 0) return "skip: refused";
        Drain(store, 'C');
        SetFolderModes(record, fs::perms::owner_read | fs::perms::owner_exec);
        const int health = AwaitHealth(store, 'C', FS_ERR_NOT_WRITABLE);
        const bool logged = log.Contains(
            "[store] C: drive check failed (Read-only file system): failing writes "
            "with " +
            std::to_string(FS_ERR_NOT_WRITABLE));
        SetFolderModes(record, fs::perms::owner_all);
        return "health=" + std::to_string(health) + " logged=" + std::to_string(logged);
    });
    if (result.rfind("skip", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "health=" + std::to_string(FS_ERR_NOT_WRITABLE) + " logged=1");
}

// The identity file is read by the check only when it changed; a changed one that names
// another filesystem fails the drive as at open.
TEST(Drives, IdentityChangedUnderARunningStoreFailsTheDrive) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('D', tmp / "d");
    const std::string folder = tmp / "d/ZEB NVR Record";
    RecordingLog log;
    RecVault store(drives, &log, QuickOptions());
    ASSERT_EQ(OpenStore(store, "D"), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // a few checks pass
    EXPECT_EQ(store.Drive('D')->Health(), FS_OK);
    const std::string id = ReadFile(folder + "/store-identity");
    WriteFile(folder + "/store-identity", id.substr(0, id.find("key ")) + "key uuid:other\n");
    EXPECT_EQ(AwaitHealth(store, 'D', FS_ERR_DRIVE_MISSING), FS_ERR_DRIVE_MISSING);
    EXPECT_TRUE(
        log.Contains("[store] D: drive check failed (No such device): failing writes with " +
                     std::to_string(FS_ERR_DRIVE_MISSING)));
}

// Frames fed and then nothing more: the writer wakes for their sync on its own, long
// before the next health or space check.
TEST(Writer, FramesAreSyncedWithoutFurtherTraffic) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 1, 10, 10);
    FakeDriveTable drives;
    drives.AddDrive('D', tmp / "d");
    RecVaultOptions o = TestOptions(60);
    o.healthCheckMs = 3600 * 1000;
    o.spaceCheckMs = 3600 * 1000;
    RecVault store(drives, nullptr, o);
    ASSERT_EQ(OpenStore(store, "D"), 0);
    FS_HANDLE h = OpenChannel(store, 1);
    ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, UtcMs(2026, 12, 24, 10), 10), 0);
    const recvault::DriveCounters& c = store.Drive('D')->Counters();
    for (int i = 0; i < 6000 && c.lastSyncUs.load() == 0; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_NE(c.lastSyncUs.load(), 0);
    EXPECT_EQ(c.framesWritten.load(), frames.size());
    EXPECT_EQ(store.Drive('D')->QueuedBytes(), 0u);
}

// The drive table over the proc mount table finds the filesystems again only after a mount
// or an unmount (in a mount namespace of a child, where the machine allows it).
TEST(Drives, ProcMountTableIsWalkedAgainOnlyAfterAChange) {
    TempDir tmp;
    fs::create_directories(tmp / "cfg");
    fs::create_directories(tmp / "m");
    std::string result = InChild([&]() -> std::string {
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            return "skip: " + std::string(std::strerror(errno));
        }
        platform::LinuxDriveTableOptions o;
        o.configRoot = tmp / "cfg";
        platform::LinuxDriveTable table(o);
        std::string walks;
        auto note = [&] {
            walks += std::to_string(table.Walks()) + (table.FindDrive('C') ? "C " : "- ");
        };
        table.ListDrives();
        note();
        note();
        if (mount("tmpfs", (tmp / "m").c_str(), "tmpfs", 0, "size=1m") != 0) {
            return "skip: " + std::string(std::strerror(errno));
        }
        note();
        note();
        umount((tmp / "m").c_str());
        note();
        return walks;
    });
    if (result.rfind("skip", 0) == 0) GTEST_SKIP() << result;
    EXPECT_EQ(result, "1C 1C 2C 2C 3C ");
}

struct IdentityCase {
    const char* name;
    void (*spoil)(const std::string& folder);
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

// A store folder that is not the one this drive had is never recorded into.
TEST_P(Identity, SwappedOrDamagedStoreIsRefused) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('D', tmp / "d");
    const std::string folder = tmp / "d/ZEB NVR Record";
    {
        RecVault store(drives, nullptr, QuickOptions());
        OpenStore(store, "D");
    }
    GetParam().spoil(folder);
    RecordingLog log;
    RecVault store(drives, &log, QuickOptions());
    EXPECT_EQ(OpenStore(store, "D"), 0);
    FS_HANDLE h = OpenChannel(store, 1);
    ASSERT_NE(h, 0u);
    BYTE data[5] = {0, 0, 0, 1, 0x65};
    _DATA_REF_ ref{};
    ref.nDataSize = 5;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DRIVE_MISSING);
    EXPECT_TRUE(log.Contains("[store] D: not usable (-2)"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Identity,
    ::testing::Values(IdentityCase{"IdentityOfAnotherFilesystem",
                                   [](const std::string& f) {
                                       std::string id = ReadFile(f + "/store-identity");
                                       WriteFile(
                                           f + "/store-identity",
                                           id.substr(0, id.find("key ")) + "key uuid:other\n");
                                   }},
                      IdentityCase{"IdentityMissingBesideIndex",
                                   [](const std::string& f) { fs::remove(f + "/store-identity"); }},
                      IdentityCase{"IndexOfAnotherStore",
                                   [](const std::string& f) {
                                       std::string id = ReadFile(f + "/store-identity");
                                       WriteFile(
                                           f + "/store-identity",
                                           "store 0123456789abcdef" + id.substr(id.find('\n')));
                                   }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeb::test
