// Free space, failing and swapped drives.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "recvault/index_db.h"
#include "recvault/time_util.h"
#include "recvault/store.h"
#include "recvault/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;
using recvault::IndexDb;
using recvault::RecVault;
using recvault::RecVaultOptions;
using recvault::SegmentRow;

RecVaultOptions QuickOptions() {
    RecVaultOptions o;
    o.segmentSeconds = 2;
    o.reserveMinBytes = 0;
    o.reservePercent = 0;
    o.floorBytes = 0;
    o.queueBytes = 8u << 20;
    o.syncIntervalMs = 50;
    o.spaceCheckMs = 0;
    o.healthCheckMs = 20;
    return o;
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
        store.FS_Open(1);
        store.FS_SetSaveDisk("C", 1);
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
    store.FS_Open(1);
    store.FS_SetSaveDisk("C", 1);
    _CAMERA_INFO_ a = CameraInfo(1, "A");
    FS_HANDLE h = 0;
    store.FS_CameraOpen(&a, 1, &h);
    Drain(store, 'C');
    EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, UtcMs(2026, 12, 24, 10), 10),
              static_cast<int>(frames.size()));
    BYTE data[5] = {0, 0, 0, 1, 0x65};
    _DATA_REF_ ref{};
    ref.nDataSize = 5;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DISK_FULL);
    drives.SetFree('C', 1ull << 30);
    for (int i = 0; i < 400 && store.WriteEx(&h, data, &ref, &st) != 0; ++i) Drain(store, 'C');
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
    store.FS_Open(1);
    ASSERT_EQ(store.FS_SetSaveDisk("CD", 1), 0);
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
    fs::remove_all(tmp / "d/ZEB NVR Record");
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
        store.FS_Open(1);
        store.FS_SetSaveDisk("D", 1);
    }
    GetParam().spoil(folder);
    RecordingLog log;
    RecVault store(drives, &log, QuickOptions());
    store.FS_Open(1);
    EXPECT_EQ(store.FS_SetSaveDisk("D", 1), 0);
    _CAMERA_INFO_ a = CameraInfo(1, "A");
    FS_HANDLE h = 0;
    ASSERT_EQ(store.FS_CameraOpen(&a, 1, &h), 0);
    BYTE data[5] = {0, 0, 0, 1, 0x65};
    _DATA_REF_ ref{};
    ref.nDataSize = 5;
    SYSTEMTIME st = UtcFields(UtcMs(2026, 12, 24, 10));
    EXPECT_EQ(store.WriteEx(&h, data, &ref, &st), FS_ERR_DRIVE_MISSING);
    EXPECT_TRUE(log.Contains("[store] D: not usable (-2)"));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Identity,
    ::testing::Values(
        IdentityCase{"IdentityOfAnotherFilesystem",
                     [](const std::string& f) {
                         std::string id = ReadFile(f + "/store-identity");
                         WriteFile(f + "/store-identity", id.substr(0, id.find("key ")) +
                                                              "key uuid:other\n");
                     }},
        IdentityCase{"IdentityMissingBesideIndex",
                     [](const std::string& f) { fs::remove(f + "/store-identity"); }},
        IdentityCase{"IndexOfAnotherStore",
                     [](const std::string& f) {
                         std::string id = ReadFile(f + "/store-identity");
                         WriteFile(f + "/store-identity",
                                   "store 0123456789abcdef" + id.substr(id.find('\n')));
                     }}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace zeb::test
