// Crash safety: a writer killed with SIGKILL, torn fragments, and the reconciliation
// of index and files on the next open.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "recvault/bitstream.h"
#include "recvault/index_db.h"
#include "recvault/segment_file.h"
#include "recvault/store.h"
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
using recvault::SegmentState;

RecVaultOptions CrashOptions() {
    RecVaultOptions o = TestOptions(4);
    o.queueBytes = 16u << 20;
    o.syncIntervalMs = 100;
    return o;
}

// A 320x240 segment starting at 10:00 with the header of its first key frame.
bool SampleParams(int codec, const Frame& first, recvault::SegmentParams* params) {
    params->codec = codec;
    params->width = 320;
    params->height = 240;
    params->startUtcMs = UtcMs(2026, 12, 24, 10);
    return recvault::ExtractCodecHeader(codec, first.data.data(), first.data.size(),
                                        &params->extradata);
}

// Every row has its file and is closed, every file has its row, every file plays.
void ExpectConsistent(const std::string& folder, long* framesOut) {
    IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    std::set<std::string> rows;
    long indexed = 0;
    for (const SegmentRow& r : db.AllSegments()) {
        rows.insert(folder + "/" + r.path);
        EXPECT_EQ(r.state, SegmentState::Closed) << r.path;
        EXPECT_TRUE(fs::exists(folder + "/" + r.path)) << r.path;
        EXPECT_GT(r.endUtcMs, r.startUtcMs) << r.path;
        indexed += r.frames;
    }
    long probed = 0;
    for (const std::string& f : SegmentFiles(folder)) {
        EXPECT_TRUE(rows.count(f)) << f;
        Probe p = FfProbe(f);
        EXPECT_TRUE(p.ok) << f;
        probed += p.frames;
    }
    EXPECT_EQ(indexed, probed);
    *framesOut = probed;
}

TEST(Crash, KilledWriterLeavesPlayableIndexedSegments) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 20, 10, 10);
    ASSERT_EQ(frames.size(), 200u);
    int pipeFd[2];
    ASSERT_EQ(pipe(pipeFd), 0);
    const std::int64_t start = UtcMs(2026, 12, 24, 10, 0, 0);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        close(pipeFd[0]);
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        RecVault store(drives, nullptr, CrashOptions());
        OpenStore(store, "C");
        FS_HANDLE h = OpenChannel(store, 1);
        for (std::size_t i = 0; i < frames.size(); ++i) {
            FeedFrames(store, h, FS_CODEC_H264, frames, start, 10, i, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            if (i == 150) (void)!write(pipeFd[1], "x", 1);
        }
        for (;;) pause();  // killed here at the latest
    }
    close(pipeFd[1]);
    char c;
    ASSERT_EQ(read(pipeFd[0], &c, 1), 1);
    std::this_thread::sleep_for(std::chrono::milliseconds(110));  // somewhere mid-fragment
    kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    close(pipeFd[0]);
    const std::string folder = tmp / "c/ZEB NVR Record";

    // Tear the newest file's tail as a power cut might: half a fragment box.
    std::vector<std::string> files = SegmentFiles(folder);
    ASSERT_FALSE(files.empty());
    {
        std::string torn("\0\0\x40\0moof\0\0\0\x10mfhd", 16);
        std::FILE* f = std::fopen(files.back().c_str(), "ab");
        std::fwrite(torn.data(), 1, torn.size(), f);
        std::fclose(f);
    }

    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    RecordingLog log;
    {
        RecVault store(drives, &log, CrashOptions());
        ASSERT_EQ(OpenStore(store, "C"), 0);
    }
    bool repaired = false;
    for (const std::string& line : log.Texts()) {
        repaired = repaired || line.find("[store] C: segment repaired: ch01/") == 0 ||
                   line.find("[store] C: segment indexed: ch01/") == 0;
    }
    EXPECT_TRUE(repaired);
    long probed = 0;
    ExpectConsistent(folder, &probed);
    // At least what was synced before the signal: 150 frames less a sync interval's worth.
    EXPECT_GE(probed, 130);
    EXPECT_LE(probed, 200);
}

TEST(Crash, RepairCutsATornFragment) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 3, 10, 10);
    ASSERT_EQ(frames.size(), 30u);
    for (const char* ext : {".mp4", ".mkv"}) {
        const int codec = std::string(ext) == ".mp4" ? FS_CODEC_H264 : FS_CODEC_MJPEG;
        std::vector<Frame> input =
            codec == FS_CODEC_H264 ? frames : MakeFrames(tmp.path(), FS_CODEC_MJPEG, 3, 10, 10);
        const std::string path = tmp / (std::string("seg") + ext);
        recvault::SegmentFile seg;
        recvault::SegmentParams params;
        ASSERT_TRUE(SampleParams(codec, input[0], &params));
        ASSERT_EQ(seg.Open(path, params), 0);
        for (std::size_t i = 0; i < input.size(); ++i) {
            const std::int64_t us = (params.startUtcMs + static_cast<std::int64_t>(i) * 100) * 1000;
            ASSERT_EQ(seg.Write(input[i].data.data(), input[i].data.size(), input[i].key, us, us),
                      0);
            if (i == 19) {
                ASSERT_EQ(seg.FlushFragment(), 0);
            }
        }
        ASSERT_EQ(seg.FlushFragment(), 0);
        const auto full = fs::file_size(path);
        seg.Abandon();                      // no trailer, as after a kill
        fs::resize_file(path, full - 100);  // the last fragment torn
        std::int64_t size = recvault::RepairSegment(path);
        ASSERT_GT(size, 0) << ext;
        EXPECT_LT(static_cast<std::uintmax_t>(size), full - 100) << ext;
        Probe p = FfProbe(path);
        EXPECT_TRUE(p.ok) << ext;
        // MP4 loses the torn fragment; Matroska clusters start at every key frame, so an
        // all-key MJPEG stream loses only the torn frame.
        EXPECT_GE(p.frames, 20) << ext;
        EXPECT_LT(p.frames, 30) << ext;
        if (codec == FS_CODEC_H264) {
            EXPECT_EQ(p.frames, 20);
        }
        // A header alone is not a segment.
        fs::resize_file(path, 20);
        EXPECT_EQ(recvault::RepairSegment(path), 0) << ext;
    }
}

// A store on drive C in a folder of its own, opened again by each test to reconcile.
struct Reconcile : ::testing::Test {
    Reconcile() { drives.AddDrive('C', tmp / "c"); }
    TempDir tmp;
    FakeDriveTable drives;
    const std::string folder = tmp / "c/ZEB NVR Record";
};

TEST_F(Reconcile, IndexAndFilesBothWays) {
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 12, 10, 10);
    {
        RecVault store(drives, nullptr, CrashOptions());
        OpenStore(store, "C");
        FS_HANDLE h = OpenChannel(store, 2);
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, UtcMs(2026, 12, 24, 10), 10), 0);
    }
    std::vector<std::string> files = SegmentFiles(folder);
    ASSERT_EQ(files.size(), 3u);
    fs::remove(files[0]);                                               // a row without its file
    fs::copy_file(files[1], folder + "/ch02/20261224/120000.000.mp4");  // a file without a row
    fs::copy_file(files[2], folder + "/ch02/20261224/pending.mp4");
    {
        IndexDb db;
        ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
        SegmentRow r = db.AllSegments().back();
        r.path = "ch02/20261224/pending.mp4";
        r.id = db.InsertSegment(r);
        ASSERT_TRUE(db.RetireSegment(r, 0));  // deletion noted but not done
    }
    RecordingLog log;
    {
        RecVault store(drives, &log, CrashOptions());
        OpenStore(store, "C");
    }
    EXPECT_TRUE(
        log.Contains("[store] C: index row without file removed: ch02/20261224/100000.000.mp4"));
    EXPECT_TRUE(
        log.Contains("[store] C: segment indexed: ch02/20261224/120000.000.mp4 (40 frames)"));
    EXPECT_FALSE(fs::exists(folder + "/ch02/20261224/pending.mp4"));
    long probed = 0;
    ExpectConsistent(folder, &probed);
    IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    auto rows = db.SegmentsInRange(2, UtcMs(2026, 12, 24, 12), UtcMs(2026, 12, 24, 13));
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_NEAR(static_cast<double>(rows[0].endUtcMs - rows[0].startUtcMs), 4000, 150);
    EXPECT_TRUE(db.PendingDeletes().empty());
}

// A stop right after a segment was opened leaves its header and no frame: the next open
// removes it (row and file), as it does an empty file. A file with media data that does
// not read is set aside for a look.
TEST_F(Reconcile, SegmentsWithoutFramesGoAndUnreadableOnesAreSetAside) {
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 1, 10, 10);
    {
        RecVault store(drives, nullptr, CrashOptions());
        OpenStore(store, "C");
    }
    auto headerOnly = [&](const std::string& rel) {
        fs::create_directories(fs::path(folder + "/" + rel).parent_path());
        recvault::SegmentFile seg;
        recvault::SegmentParams params;
        ASSERT_TRUE(SampleParams(FS_CODEC_H264, frames[0], &params));
        ASSERT_EQ(seg.Open(folder + "/" + rel, params), 0);
        seg.Abandon();
        ASSERT_GT(fs::file_size(folder + "/" + rel), 0u);
    };
    auto raw = [&](const std::string& rel, const std::string& bytes) {
        fs::create_directories(fs::path(folder + "/" + rel).parent_path());
        std::FILE* f = std::fopen((folder + "/" + rel).c_str(), "wb");
        std::fwrite(bytes.data(), 1, bytes.size(), f);
        std::fclose(f);
    };
    const std::string open = "ch01/20261224/100000.000.mp4";
    headerOnly(open);
    {
        IndexDb db;
        ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
        SegmentRow r;
        r.chNo = 1;
        r.codec = FS_CODEC_H264;
        r.path = open;
        r.startUtcMs = r.endUtcMs = UtcMs(2026, 12, 24, 10);
        r.state = SegmentState::Open;
        db.InsertSegment(r);
    }
    headerOnly("ch02/20261224/100000.000.mp4");
    raw("ch03/20261224/100000.000.mp4", "");
    // Complete boxes, so nothing is cut, with media data behind a movie box no reader takes.
    raw("ch04/20261224/100000.000.mp4", std::string("\0\0\0\x10"
                                                    "ftypisom\0\0\0\0",
                                                    16) +
                                            std::string("\0\0\0\x08"
                                                        "moov",
                                                        8) +
                                            std::string("\0\0\0\x10"
                                                        "mdat\x01\x02\x03\x04\x05\x06\x07\x08",
                                                        16));
    RecordingLog log;
    {
        RecVault store(drives, &log, CrashOptions());
        ASSERT_EQ(OpenStore(store, "C"), 0);
    }
    struct Case {
        const char* rel;
        bool setAside;
    };
    for (const Case& c :
         {Case{"ch01/20261224/100000.000.mp4", false}, Case{"ch02/20261224/100000.000.mp4", false},
          Case{"ch03/20261224/100000.000.mp4", false},
          Case{"ch04/20261224/100000.000.mp4", true}}) {
        const std::string path = folder + "/" + c.rel;
        EXPECT_FALSE(fs::exists(path)) << c.rel;
        EXPECT_EQ(fs::exists(path + ".damaged"), c.setAside) << c.rel;
        const std::string line =
            std::string("[store] C: ") +
            (c.setAside ? "unreadable segment set aside: " : "segment without frames removed: ") +
            c.rel;
        EXPECT_TRUE(log.Contains(line)) << line;
    }
    IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    EXPECT_TRUE(db.AllSegments().empty());
}

}  // namespace
}  // namespace zeb::test
