// Real streams through WriteEx: segments that ffprobe opens, rotation and the index.
#include <gtest/gtest.h>

#include <cmath>

#include "recvault/bitstream.h"
#include "recvault/index_db.h"
#include "recvault/store.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/mp4_boxes.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::IndexDb;
using recvault::RecVault;
using recvault::RecVaultOptions;
using recvault::SegmentRow;
using recvault::SegmentState;

struct CodecCase {
    const char* name;
    int codec;
    const char* ffprobeName;
    const char* ext;
};

class WriteTest : public ::testing::TestWithParam<CodecCase> {};

TEST_P(WriteTest, SegmentsPlayAndMatchTheIndex) {
    const CodecCase c = GetParam();
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    std::vector<Frame> frames = MakeFrames(tmp.path(), c.codec, 25, 10, 10);
    ASSERT_EQ(frames.size(), 250u);
    const std::int64_t start = UtcMs(2026, 12, 24, 10, 0, 0);
    {
        RecVault store(drives, nullptr, TestOptions(10));
        ASSERT_EQ(store.FS_Open(1), 0);
        ASSERT_EQ(store.FS_SetSaveDisk("C", 1), 0);
        FS_HANDLE h = 0;
        _CAMERA_INFO_ info = CameraInfo(3, "Door");
        ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);
        ASSERT_NE(h, 0u);
        EXPECT_EQ(FeedFrames(store, h, c.codec, frames, start, 10), 0);
        EXPECT_EQ(store.FS_CameraClose(&h), 0);
        EXPECT_EQ(h, 0u);
        EXPECT_EQ(store.FS_Close(), 0);
    }
    const std::string folder = tmp / "c/ZEB NVR Record";
    std::vector<std::string> files = SegmentFiles(folder);
    ASSERT_EQ(files.size(), 3u);
    EXPECT_NE(files[0].find("/ch03/20261224/100000.000"), std::string::npos) << files[0];
    EXPECT_NE(files[0].find(c.ext), std::string::npos);
    const double expected[] = {10, 10, 5};
    long total = 0;
    for (std::size_t i = 0; i < files.size(); ++i) {
        Probe p = FfProbe(files[i]);
        ASSERT_TRUE(p.ok) << files[i];
        EXPECT_EQ(p.codec, c.ffprobeName);
        EXPECT_NEAR(p.duration, expected[i], 0.25) << files[i];
        EXPECT_NEAR(p.startTime, 0, 0.05);
        total += p.frames;
    }
    EXPECT_EQ(total, 250);
    EXPECT_EQ(FfProbe(files[1]).creationTime.substr(0, 19), "2026-12-24T10:00:10");

    IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    std::vector<SegmentRow> rows = db.AllSegments();
    ASSERT_EQ(rows.size(), 3u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].chNo, 3);
        EXPECT_EQ(rows[i].state, SegmentState::Closed);
        EXPECT_EQ(rows[i].startUtcMs, start + static_cast<std::int64_t>(i) * 10000);
        EXPECT_NEAR(static_cast<double>(rows[i].endUtcMs - rows[i].startUtcMs), expected[i] * 1000,
                    250);
        EXPECT_EQ(folder + "/" + rows[i].path, files[i]);
        EXPECT_EQ(rows[i].startLocalMs, rows[i].startUtcMs + 3600000);
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, WriteTest,
                         ::testing::Values(CodecCase{"H264", FS_CODEC_H264, "h264", ".mp4"},
                                           CodecCase{"H265", FS_CODEC_H265, "hevc", ".mp4"},
                                           CodecCase{"MPEG4", FS_CODEC_MPEG4, "mpeg4", ".mp4"},
                                           CodecCase{"MJPEG", FS_CODEC_MJPEG, "mjpeg", ".mkv"}),
                         [](const auto& p) { return std::string(p.param.name); });

// H.265 goes into MP4 as 'hvc1' with the picture size of its SPS, each segment from a key
// frame; every frame of it decodes.
TEST(WriteH265, SegmentsAreHvc1WithTheStreamsPictureSize) {
    TempDir tmp;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H265, 4, 10, 10, "352x288");
    ASSERT_EQ(frames.size(), 40u);
    ASSERT_TRUE(frames[0].key);
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    {
        RecVault store(drives, nullptr, TestOptions(2));
        ASSERT_EQ(OpenStore(store, "C"), 0);
        FS_HANDLE handle = OpenChannel(store, 1);
        // From the middle of a group of pictures: the first segment waits for a key frame.
        EXPECT_EQ(FeedFrames(store, handle, FS_CODEC_H265, frames, UtcMs(2026, 12, 24, 10), 10, 5,
                             frames.size() - 5, false),
                  0);
    }
    const std::vector<std::string> files = SegmentFiles(tmp / "c/ZEB NVR Record");
    ASSERT_EQ(files.size(), 2u);
    long total = 0;
    for (const std::string& file : files) {
        const Probe p = FfProbe(file);
        ASSERT_TRUE(p.ok) << file;
        EXPECT_EQ(p.codec, "hevc");
        EXPECT_EQ(p.codecTag, "hvc1");
        EXPECT_EQ(p.width, 352);
        EXPECT_EQ(p.height, 288);
        total += p.frames;
    }
    EXPECT_EQ(total, 30);  // frames 10..39: two segments of two seconds
}

// A segment ends at the first key frame of a new UTC hour; frames before the first
// key frame are dropped.
TEST(WriteRotation, AtTheHourAndFromTheFirstKeyFrame) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    RecVaultOptions o = TestOptions(10);
    o.segmentSeconds = 60;
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 12, 10, 10);
    ASSERT_EQ(frames.size(), 120u);
    {
        RecVault store(drives, nullptr, o);
        OpenStore(store, "C");
        FS_HANDLE h = 0;
        _CAMERA_INFO_ info = CameraInfo(1, "Yard");
        ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);
        // Start 3 frames into a group of pictures, 6.3 s before the hour.
        EXPECT_EQ(
            FeedFrames(store, h, FS_CODEC_H264, frames, UtcMs(2026, 12, 24, 10, 59, 53), 10, 3), 0);
        store.FS_Close();
    }
    std::vector<std::string> files = SegmentFiles(tmp / "c/ZEB NVR Record");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].find("/ch01/20261224/105954.000.mp4"), std::string::npos) << files[0];
    EXPECT_NE(files[1].find("/ch01/20261224/110000.000.mp4"), std::string::npos) << files[1];
    Probe a = FfProbe(files[0]), b = FfProbe(files[1]);
    EXPECT_EQ(a.frames + b.frames, 120 - 10);  // the first, partial group was dropped
    EXPECT_NEAR(a.duration, 6.0, 0.25);
}

// A camera that reports no picture size: the size comes from the stream.
TEST(WriteRotation, PictureSizeFromTheStream) {
    for (int codec : {FS_CODEC_H264, FS_CODEC_H265, FS_CODEC_MPEG4, FS_CODEC_MJPEG}) {
        TempDir tmp;
        std::vector<Frame> frames = MakeFrames(tmp.path(), codec, 2, 10, 10);
        int w = 0, h = 0;
        ASSERT_TRUE(
            recvault::PictureSize(codec, frames[0].data.data(), frames[0].data.size(), &w, &h))
            << codec;
        EXPECT_EQ(w, 320);
        EXPECT_EQ(h, 240);
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        {
            RecVault store(drives, nullptr, TestOptions(10));
            OpenStore(store, "C");
            FS_HANDLE handle = OpenChannel(store, 1);
            EXPECT_EQ(FeedFrames(store, handle, codec, frames, UtcMs(2026, 12, 24, 10), 10, 0,
                                 frames.size(), false),
                      0);
        }
        IndexDb db;
        ASSERT_TRUE(db.Open(tmp / "c/ZEB NVR Record/index.sqlite"));
        std::vector<SegmentRow> rows = db.AllSegments();
        ASSERT_EQ(rows.size(), 1u) << codec;
        EXPECT_EQ(rows[0].width, 320);
        EXPECT_EQ(FfProbe(tmp / "c/ZEB NVR Record/" + rows[0].path).frames, 20);
    }
}

// A camera that changes its picture size mid-stream (new parameter sets at a key frame)
// while it still reports the size of the connect: the new segment's track header, sample
// description, stream and index row say the new size.
TEST(WriteRotation, PictureSizeChangeMidStreamStartsASegmentOfTheNewSize) {
    for (int codec : {FS_CODEC_H264, FS_CODEC_H265, FS_CODEC_MPEG4}) {
        SCOPED_TRACE(codec);
        TempDir tmp;
        const std::vector<Frame> before = MakeFrames(tmp.path(), codec, 2, 10, 10, "320x240");
        const std::vector<Frame> after = MakeFrames(tmp.path(), codec, 2, 10, 10, "352x288");
        ASSERT_EQ(before.size(), 20u);
        ASSERT_EQ(after.size(), 20u);
        FakeDriveTable drives;
        drives.AddDrive('C', tmp / "c");
        const std::int64_t start = UtcMs(2026, 12, 24, 10);
        {
            RecVault store(drives, nullptr, TestOptions(60));
            OpenStore(store, "C");
            FS_HANDLE handle = OpenChannel(store, 1);
            EXPECT_EQ(FeedFrames(store, handle, codec, before, start, 10), 0);
            EXPECT_EQ(FeedFrames(store, handle, codec, after, start + 2000, 10), 0);
        }
        const std::vector<std::string> files = SegmentFiles(tmp / "c/ZEB NVR Record");
        ASSERT_EQ(files.size(), 2u);
        const int sizes[2][2] = {{320, 240}, {352, 288}};
        for (std::size_t i = 0; i < files.size(); ++i) {
            const Probe p = FfProbe(files[i]);
            ASSERT_TRUE(p.ok) << files[i];
            EXPECT_EQ(p.frames, 20);
            EXPECT_EQ(p.width, sizes[i][0]);
            EXPECT_EQ(p.height, sizes[i][1]);
            const Mp4Size boxes = ReadMp4Size(files[i]);
            ASSERT_TRUE(boxes.ok) << files[i];
            EXPECT_EQ(boxes.trackWidth, sizes[i][0]);
            EXPECT_EQ(boxes.trackHeight, sizes[i][1]);
            EXPECT_EQ(boxes.entryWidth, sizes[i][0]);
            EXPECT_EQ(boxes.entryHeight, sizes[i][1]);
        }
        IndexDb db;
        ASSERT_TRUE(db.Open(tmp / "c/ZEB NVR Record/index.sqlite"));
        const std::vector<SegmentRow> rows = db.AllSegments();
        ASSERT_EQ(rows.size(), 2u);
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].width, sizes[i][0]);
            EXPECT_EQ(rows[i].height, sizes[i][1]);
        }
    }
}

// A clock set back (or a second run over the same time) never overwrites a recording.
TEST(WriteRotation, ClockSetBackKeepsBothRecordings) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 5, 10, 10);
    {
        RecVault store(drives, nullptr, TestOptions(10));
        OpenStore(store, "C");
        FS_HANDLE h = 0;
        _CAMERA_INFO_ info = CameraInfo(1, "Yard");
        ASSERT_EQ(store.FS_CameraOpen(&info, 1, &h), 0);
        const std::int64_t start = UtcMs(2026, 12, 24, 10);
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, start, 10), 0);
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, start, 10), 0);  // set back 5 s
    }
    std::vector<std::string> files = SegmentFiles(tmp / "c/ZEB NVR Record");
    ASSERT_EQ(files.size(), 2u);
    EXPECT_NE(files[0].find("/100000.000-1.mp4"), std::string::npos) << files[0];
    EXPECT_NE(files[1].find("/100000.000.mp4"), std::string::npos) << files[1];
    for (const std::string& f : files) EXPECT_EQ(FfProbe(f).frames, 50) << f;
}

}  // namespace
}  // namespace zeb::test
