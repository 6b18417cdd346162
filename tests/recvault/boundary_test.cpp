// Segment boundaries: an outage, a reconnect or another stream ends the segment at its
// last frame, the next one starts at a key frame, and the index shows the gap.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <ostream>
#include <thread>

#include "recvault/index_db.h"
#include "recvault/store.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/ffprobe_packets.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

using recvault::IndexDb;
using recvault::RecVault;
using recvault::SegmentRow;

constexpr int kFps = 10;
constexpr std::int64_t kStepMs = 1000 / kFps;

enum class Stream { H264, H265, H264Large };

// Frames first..first+count-1 of a stream (key frames every 10), stamped from startMs on.
struct FeedRunSpec {
    Stream stream;
    std::size_t first;
    std::size_t count;
    std::int64_t startMs;  // from the test's start
    bool reopen;           // FS_CameraClose and FS_CameraOpen before the run
};

struct ExpectedSegment {
    std::int64_t startMs;
    std::int64_t endMs;  // the last frame's stamp and step
    long frames;
    const char* codec;
    int width;
};

struct BoundaryCase {
    const char* name;
    FeedRunSpec then;  // after the first 25 frames of H.264 from 0
    std::vector<ExpectedSegment> segments;
    std::uint64_t droppedBeforeKey;
    std::int64_t minGapMs;  // between the index rows, at least
};

void PrintTo(const BoundaryCase& c, std::ostream* os) {
    *os << c.name;
}

class SegmentBoundary : public ::testing::TestWithParam<BoundaryCase> {};

int CodecOf(Stream s) {
    return s == Stream::H265 ? FS_CODEC_H265 : FS_CODEC_H264;
}

// Feeds one run with the picture size of its stream in the record.
int FeedRun(CFsControl& store, FS_HANDLE h, const std::vector<Frame>& frames,
            const FeedRunSpec& run, std::int64_t startUtcMs, int width, int height) {
    int failures = 0;
    for (std::size_t k = 0; k < run.count; ++k) {
        const Frame& f = frames[run.first + k];
        const std::int64_t utc = startUtcMs + run.startMs + static_cast<std::int64_t>(k) * kStepMs;
        _DATA_REF_ ref{};
        ref.stLocalTime = UtcFields(utc + 3600000);
        ref.stSystemTime = ref.stLocalTime;
        ref.nDataSize = static_cast<std::int32_t>(f.data.size());
        ref.byChNo = static_cast<BYTE>(h & 0xFF);
        ref.byCodec = static_cast<BYTE>(CodecOf(run.stream));
        ref.byFrameType = f.key ? FS_FRAME_KEY : 0;
        ref.wReserved1 = 1;
        ref.wWidth = static_cast<WORD>(width);
        ref.wHeight = static_cast<WORD>(height);
        ref.byReserved2 = 1;
        SYSTEMTIME st = UtcFields(utc);
        if (store.WriteEx(&h, f.data.data(), &ref, &st) != 0) ++failures;
    }
    return failures;
}

// The index rows of a store folder by start time; empty when the index does not open.
std::vector<SegmentRow> SortedRows(const std::string& folder) {
    IndexDb db;
    if (!db.Open(folder + "/index.sqlite")) return {};
    std::vector<SegmentRow> rows = db.AllSegments();
    std::sort(rows.begin(), rows.end(),
              [](const SegmentRow& a, const SegmentRow& b) { return a.startUtcMs < b.startUtcMs; });
    return rows;
}

// Every segment holds no step over two seconds and starts with a key frame; the index
// rows follow each other without overlap.
void ExpectWholeSegments(const std::string& folder, const std::vector<SegmentRow>& rows) {
    for (const SegmentRow& row : rows) {
        const std::vector<ProbedPacket> packets = ProbePackets(folder + "/" + row.path);
        ASSERT_FALSE(packets.empty()) << row.path;
        EXPECT_TRUE(packets.front().key) << row.path;
        EXPECT_LE(LongestStep(packets), 2.0) << row.path;
        EXPECT_EQ(static_cast<std::int64_t>(packets.size()), row.frames) << row.path;
    }
    for (std::size_t i = 1; i < rows.size(); ++i) {
        EXPECT_LE(rows[i - 1].endUtcMs, rows[i].startUtcMs) << rows[i].path;
    }
}

TEST_P(SegmentBoundary, EndsTheSegmentAndStartsTheNextAtAKeyFrame) {
    const BoundaryCase c = GetParam();
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    for (const char* sub : {"a", "b", "l"}) std::filesystem::create_directories(tmp / sub);
    const std::vector<Frame> h264 = MakeFrames(tmp / "a", FS_CODEC_H264, 6, kFps, 10);
    const std::vector<Frame> h265 = MakeFrames(tmp / "b", FS_CODEC_H265, 6, kFps, 10);
    const std::vector<Frame> large = MakeFrames(tmp / "l", FS_CODEC_H264, 6, kFps, 10, "352x288");
    ASSERT_EQ(h264.size(), 60u);
    ASSERT_EQ(h265.size(), 60u);
    ASSERT_EQ(large.size(), 60u);
    const std::int64_t start = UtcMs(2026, 12, 24, 1, 50, 0);
    std::uint64_t dropped = 0;
    {
        RecVault store(drives, nullptr, TestOptions(60));
        ASSERT_EQ(OpenStore(store, "C"), 0);
        FS_HANDLE h = OpenChannel(store, 1);
        for (const FeedRunSpec& run : {FeedRunSpec{Stream::H264, 0, 25, 0, false}, c.then}) {
            if (run.reopen) {
                ASSERT_EQ(store.FS_CameraClose(&h), 0);
                h = OpenChannel(store, 1);
            }
            const bool big = run.stream == Stream::H264Large;
            const std::vector<Frame>& frames = run.stream == Stream::H265 ? h265
                                               : big                      ? large
                                                                          : h264;
            EXPECT_EQ(FeedRun(store, h, frames, run, start, big ? 352 : 320, big ? 288 : 240), 0);
        }
        Drain(store, 'C');
        dropped = store.Drive('C')->Counters().framesDroppedBeforeKey;
        EXPECT_EQ(store.Stats(1).restamped, 0u);  // no time passed: the stamps are their own
    }
    EXPECT_EQ(dropped, c.droppedBeforeKey);
    const std::string folder = tmp / "c/ZEB NVR Record";
    const std::vector<SegmentRow> rows = SortedRows(folder);
    ASSERT_EQ(rows.size(), c.segments.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const ExpectedSegment& e = c.segments[i];
        EXPECT_EQ(rows[i].startUtcMs, start + e.startMs) << i;
        EXPECT_EQ(rows[i].frames, e.frames) << i;
        EXPECT_EQ(rows[i].endUtcMs, start + e.endMs) << i;
        const Probe p = FfProbe(folder + "/" + rows[i].path);
        EXPECT_TRUE(p.ok) << rows[i].path;
        EXPECT_EQ(p.codec, e.codec) << rows[i].path;
        EXPECT_EQ(p.width, e.width) << rows[i].path;
        if (i > 0) {
            EXPECT_GE(rows[i].startUtcMs - rows[i - 1].endUtcMs, c.minGapMs) << i;
        }
    }
    ExpectWholeSegments(folder, rows);
}

// 25 frames from 0 (the last at 2400 ms), then the rest of the stream from frame 25, a
// delta frame: frames 25..29 wait for the key frame 30.
INSTANTIATE_TEST_SUITE_P(
    Cases, SegmentBoundary,
    ::testing::Values(BoundaryCase{"OutageOf70Seconds",
                                   {Stream::H264, 25, 25, 70000, false},
                                   {{0, 2500, 25, "h264", 320}, {70500, 72500, 20, "h264", 320}},
                                   5,
                                   68000},
                      BoundaryCase{"StallJustOverTheLimit",
                                   {Stream::H264, 25, 25, 4600, false},
                                   {{0, 2500, 25, "h264", 320}, {5100, 7100, 20, "h264", 320}},
                                   5,
                                   2000},
                      BoundaryCase{"HitchWithinTheLimitStaysInTheSegment",
                                   {Stream::H264, 25, 25, 4300, false},
                                   {{0, 6800, 50, "h264", 320}},
                                   0,
                                   0},
                      BoundaryCase{"ClockSetBack",
                                   {Stream::H264, 25, 25, -60000, false},
                                   {{-59500, -57500, 20, "h264", 320}, {0, 2500, 25, "h264", 320}},
                                   5,
                                   0},
                      BoundaryCase{"ReconnectWithContinuingStamps",
                                   {Stream::H264, 25, 25, 2500, true},
                                   {{0, 2500, 25, "h264", 320}, {3000, 5000, 20, "h264", 320}},
                                   5,
                                   500},
                      BoundaryCase{"ReconnectAfterAnOutage",
                                   {Stream::H264, 20, 30, 30000, true},
                                   {{0, 2500, 25, "h264", 320}, {30000, 33000, 30, "h264", 320}},
                                   0,
                                   27000},
                      BoundaryCase{"CodecChangeOnADeltaFrame",
                                   {Stream::H265, 25, 25, 2500, false},
                                   {{0, 2500, 25, "h264", 320}, {3000, 5000, 20, "hevc", 320}},
                                   5,
                                   500},
                      BoundaryCase{"PictureSizeChangeOnADeltaFrame",
                                   {Stream::H264Large, 25, 25, 2500, false},
                                   {{0, 2500, 25, "h264", 320}, {3000, 5000, 20, "h264", 352}},
                                   5,
                                   500}),
    [](const auto& p) { return std::string(p.param.name); });

// A camera that comes back after an outage hands over its first frames with stamps that
// go on from the last one before it: the store puts them at their arrival, so that the
// outage shows between the segments and not inside the new one.
TEST(SegmentBoundaryReconnect, ContinuingStampsOfANewHandleAreTakenAtTheirArrival) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    const std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 4, kFps, 10);
    ASSERT_EQ(frames.size(), 40u);
    const std::int64_t start = UtcMs(2026, 12, 24, 1, 50, 0);
    recvault::RecVaultOptions options = TestOptions(60);
    options.maxStampJumpMs = 300;
    constexpr int kOutageMs = 800;
    std::int64_t outageMs = 0;
    std::int64_t resumedMs = 0;
    {
        RecVault store(drives, nullptr, options);
        ASSERT_EQ(OpenStore(store, "C"), 0);
        FS_HANDLE h = OpenChannel(store, 1);
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, start, kFps, 0, 20), 0);
        const auto lost = std::chrono::steady_clock::now();
        ASSERT_EQ(store.FS_CameraClose(&h), 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(kOutageMs));
        h = OpenChannel(store, 1);
        outageMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - lost)
                       .count();
        // Two frames stamped as if no time had passed (1900 was the last), then the
        // stamps are the real ones again.
        const std::int64_t resumed = start + 1900 + outageMs;
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, start, kFps, 20, 2), 0);
        EXPECT_EQ(FeedFrames(store, h, FS_CODEC_H264, frames, resumed - 2000, kFps, 22, 18), 0);
        resumedMs = resumed;
        Drain(store, 'C');
        EXPECT_EQ(store.Stats(1).restamped, 2u);
        EXPECT_EQ(store.Drive('C')->Counters().framesDroppedBeforeKey, 0u);
    }
    const std::string folder = tmp / "c/ZEB NVR Record";
    const std::vector<SegmentRow> rows = SortedRows(folder);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].startUtcMs, start);
    EXPECT_EQ(rows[0].endUtcMs, start + 2000);
    EXPECT_EQ(rows[0].frames, 20);
    EXPECT_EQ(rows[1].frames, 20);  // the new connection whole, from its key frame
    // The outage shows between the rows: at least the time the test slept.
    EXPECT_GE(rows[1].startUtcMs - rows[0].endUtcMs, kOutageMs - 100);
    EXPECT_EQ(rows[1].endUtcMs, resumedMs + 2000);  // frame 39 and its step
    ExpectWholeSegments(folder, rows);
}

}  // namespace
}  // namespace zeb::test
