// The recordings routes over real recordings made with the store: the day, playback from
// an instant, export as one MP4 (bytes, duration, ranges) and the answers to bad requests.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "recvault/store.h"
#include "recvault/time_util.h"
#include "recvault/timeline.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/ffprobe_packets.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/recorded_stream.h"
#include "webserver/recordings_media.h"
#include "webserver/running_web_server.h"
#include "webserver/store_server.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

// 2026-12-24: channel 1 (H.264, 10 fps, a key frame a second) on C from 12:00:00 for 20 s,
// on with D from 12:00:20 for 10 s, again on C at 12:10:00 for 5 s; channel 2 MJPEG on C
// at 12:00:00 for 5 s; channel 3 H.264 on C from 12:00:00 for 20 s whose second segment
// is deleted afterwards; a motion event on channel 1 at 12:00:03.
const std::int64_t kT0 = UtcMs(2026, 12, 24, 12);

class RecordingsApi : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = new TempDir();
        drives_ = new FakeDriveTable();
        drives_->AddDrive('C', *tmp_ / "c");
        drives_->AddDrive('D', *tmp_ / "d");
        const std::vector<Frame> h264 = MakeFrames(tmp_->path(), FS_CODEC_H264, 20, 10, 10);
        const std::vector<Frame> jpeg = MakeFrames(tmp_->path(), FS_CODEC_MJPEG, 5, 10, 10);
        ASSERT_EQ(h264.size(), 200u);
        {
            recvault::RecVault store(*drives_, nullptr, TestOptions(10));
            ASSERT_EQ(OpenStore(store, "C"), 0);
            FS_HANDLE h1 = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h1, FS_CODEC_H264, h264, kT0, 10), 0);
            _EVENT_RECORD_ ev{0, static_cast<std::int32_t>(LocalMs(2026, 12, 24, 12, 0, 3) / 1000),
                              1, FS_EVENT_MOTION, 1};
            ASSERT_EQ(store.Event_Write(&h1, &ev), 0);
            FS_HANDLE h2 = OpenChannel(store, 2);
            ASSERT_EQ(FeedFrames(store, h2, FS_CODEC_MJPEG, jpeg, kT0, 10), 0);
            FS_HANDLE h3 = OpenChannel(store, 3);
            ASSERT_EQ(FeedFrames(store, h3, FS_CODEC_H264, h264, kT0, 10), 0);
        }
        {
            recvault::RecVault store(*drives_, nullptr, TestOptions(10));
            ASSERT_EQ(OpenStore(store, "D"), 0);
            FS_HANDLE h = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, h264, kT0 + 20000, 10, 0, 100), 0);
        }
        {
            recvault::RecVault store(*drives_, nullptr, TestOptions(10));
            ASSERT_EQ(OpenStore(store, "C"), 0);
            FS_HANDLE h = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, h264, kT0 + 600000, 10, 0, 50), 0);
        }
        std::vector<std::string> ch3 = SegmentFiles(*tmp_ / "c/ZEB NVR Record/ch03");
        ASSERT_EQ(ch3.size(), 2u);
        fs::remove(ch3[1]);
    }
    static void TearDownTestSuite() {
        delete drives_;
        delete tmp_;
    }

    void SetUp() override {
        const fs::path nvr = fs::path(tmp_->path()) / ("nvr" + std::to_string(++servers_));
        // E is a drive storage.xml names that is gone.
        StoreServer s = StartStoreServer(nvr.string(), "CDE", recorder_, clock_, drives_);
        server_ = std::move(s.server);
        client_ = std::move(s.client);
        login_ = s.login;
    }

    httplib::Result Get(const std::string& path, httplib::Headers extra = {}) {
        httplib::Headers h = login_.Headers(false);
        h.insert(extra.begin(), extra.end());
        return client_->Get(path.c_str(), h);
    }
    static std::string ExportPath(int ch, std::int64_t from, std::int64_t to) {
        return "/api/recordings/export?ch=" + std::to_string(ch) + "&from=" + std::to_string(from) +
               "&to=" + std::to_string(to);
    }
    std::string SaveFile(const std::string& body, const std::string& name) {
        const std::string path = (fs::path(tmp_->path()) / name).string();
        std::ofstream(path, std::ios::binary) << body;
        return path;
    }

    static TempDir* tmp_;
    static FakeDriveTable* drives_;
    static int servers_;
    FakeClock clock_{UtcMs(2026, 12, 25, 9)};
    FakeRecorder recorder_;
    std::unique_ptr<RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    WebLogin login_;
};

TempDir* RecordingsApi::tmp_ = nullptr;
FakeDriveTable* RecordingsApi::drives_ = nullptr;
int RecordingsApi::servers_ = 0;

TEST_F(RecordingsApi, DayHasSpansAcrossDrivesGapsAndEvents) {
    auto res = Get("/api/recordings/day?ch=1&date=2026-12-24");
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    std::int64_t from = 0, to = 0;
    ASSERT_TRUE(recvault::LocalDayUtcRange(2026, 12, 24, from, to));
    const std::string& b = res->body;
    EXPECT_NE(b.find("\"from\":" + std::to_string(from)), std::string::npos) << b;
    EXPECT_NE(b.find("\"codec\":\"h264\""), std::string::npos) << b;
    // Two spans: C then D without a gap between them, then 12:10:00.
    EXPECT_NE(b.find("\"spans\":[[" + std::to_string(kT0) + ","), std::string::npos) << b;
    EXPECT_NE(b.find("],[" + std::to_string(kT0 + 600000) + ","), std::string::npos) << b;
    EXPECT_NE(b.find("\"gaps\":[[" + std::to_string(from) + "," + std::to_string(kT0) + "]"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("," + std::to_string(kT0 + 600000) + "]"), std::string::npos) << b;
    EXPECT_NE(b.find("{\"t\":" + std::to_string(kT0 + 3000) + ",\"type\":1,\"kind\":\"motion\"}"),
              std::string::npos)
        << b;
    EXPECT_NE(b.find("\"drives\":2"), std::string::npos) << b;  // E is gone
}

TEST_F(RecordingsApi, ExportIsOneMp4FromTheKeyFrameBeforeAcrossSegmentsAndDrives) {
    const std::int64_t from = kT0 + 5500, to = kT0 + 25000;
    auto res = Get(ExportPath(1, from, to));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body;
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/mp4");
    EXPECT_EQ(res->get_header_value("Content-Length"), std::to_string(res->body.size()));
    EXPECT_EQ(res->get_header_value("Accept-Ranges"), "bytes");
    EXPECT_EQ(res->get_header_value("Content-Disposition"),
              "attachment; filename=\"zeb-ch01-20261224T120005Z.mp4\"");
    EXPECT_EQ(res->get_header_value("X-Recording-Start"), std::to_string(kT0 + 5000));
    EXPECT_EQ(res->get_header_value("X-Recording-Gaps"), "");
    // faststart: moov before mdat.
    EXPECT_LT(res->body.find("moov"), res->body.find("mdat"));
    const std::string file = SaveFile(res->body, "export.mp4");
    const Probe p = FfProbe(file);
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.codec, "h264");
    EXPECT_EQ(p.frames, 200);  // 12:00:05.0 .. 12:00:24.9
    EXPECT_NEAR(p.duration, (to - (kT0 + 5000)) / 1000.0, 1.0);
    EXPECT_EQ(p.creationTime.substr(0, 19), "2026-12-24T12:00:05");
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", file, "-f", "null", "-"},
                         (fs::path(tmp_->path()) / "decode.txt").string()),
              0);
}

TEST_F(RecordingsApi, RangeRequestsAreTheSameBytesAsTheWholeFile) {
    const std::string path = ExportPath(1, kT0 + 1000, kT0 + 15000);
    auto whole = Get(path);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200);
    const std::size_t n = whole->body.size();
    ASSERT_GT(n, 60000u);
    struct Case {
        std::string range;
        std::size_t first, length;
    };
    for (const Case& c : {Case{"bytes=1000-50999", 1000, 50000}, Case{"bytes=0-99", 0, 100},
                          Case{"bytes=" + std::to_string(n - 10) + "-", n - 10, 10},
                          Case{"bytes=-500", n - 500, 500}}) {
        auto part = Get(path, {{"Range", c.range}});
        ASSERT_TRUE(part) << c.range;
        EXPECT_EQ(part->status, 206) << c.range;
        EXPECT_EQ(part->body, whole->body.substr(c.first, c.length)) << c.range;
        EXPECT_EQ(part->get_header_value("Content-Range"),
                  "bytes " + std::to_string(c.first) + "-" +
                      std::to_string(c.first + c.length - 1) + "/" + std::to_string(n))
            << c.range;
    }
    auto beyond = Get(path, {{"Range", "bytes=" + std::to_string(n) + "-"}});
    ASSERT_TRUE(beyond);
    EXPECT_EQ(beyond->status, 416);
    EXPECT_EQ(beyond->get_header_value("Content-Range"), "bytes */" + std::to_string(n));
}

struct BadCase {
    const char* what;
    std::string path;
    int status;
    const char* says;  // in the body, or in X-Recording-Gaps for a partial clip
};

TEST_F(RecordingsApi, BadRequestsGetAClearAnswer) {
    const std::string future = std::to_string(UtcMs(2026, 12, 26));
    const std::string gap = std::to_string(kT0 + 30000);
    const std::vector<BadCase> cases = {
        {"in the future", ExportPath(1, UtcMs(2026, 12, 26), UtcMs(2026, 12, 26, 1)), 400,
         "future"},
        {"before the first recording", ExportPath(1, kT0 - 7200000, kT0 - 3600000), 404,
         "Nothing is recorded"},
        {"start after end", ExportPath(1, kT0 + 5000, kT0), 400, "before the end"},
        {"longer than a day", ExportPath(1, kT0 - 86400000, kT0 + 1000), 400, "24 hours"},
        {"no channel", "/api/recordings/export?from=1&to=2", 400, "channel"},
        {"not a number", "/api/recordings/export?ch=1&from=abc&to=2", 400, "from="},
        {"across a gap: partial, the gap listed", ExportPath(1, kT0 + 25000, kT0 + 602000), 200,
         ""},
        {"a deleted segment: partial", ExportPath(3, kT0, kT0 + 20000), 200, ""},
        {"day: bad date", "/api/recordings/day?ch=1&date=2026-02-30", 400, "date="},
        {"day: bad channel", "/api/recordings/day?ch=33&date=2026-12-24", 400, "channel"},
        {"play: future", "/api/recordings/play?ch=1&at=" + future, 400, "future"},
        {"play: nothing after", "/api/recordings/play?ch=1&at=" + std::to_string(kT0 + 700000), 404,
         "Nothing is recorded"},
        {"play: bad speed", "/api/recordings/play?ch=1&at=" + gap + "&speed=3", 400, "speed"},
    };
    for (const BadCase& c : cases) {
        auto res = Get(c.path);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, c.status) << c.what << ": " << res->body.substr(0, 200);
        if (c.status != 200) {
            EXPECT_NE(res->body.find(c.says), std::string::npos) << c.what;
        }
    }
    auto across = Get(ExportPath(1, kT0 + 25000, kT0 + 602000));
    ASSERT_TRUE(across);
    const std::string gaps = across->get_header_value("X-Recording-Gaps");
    EXPECT_NE(gaps.find("-" + std::to_string(kT0 + 600000)), std::string::npos) << gaps;
    EXPECT_TRUE(FfProbe(SaveFile(across->body, "across.mp4")).ok);
    auto deleted = Get(ExportPath(3, kT0, kT0 + 20000));
    ASSERT_TRUE(deleted);
    EXPECT_NE(deleted->get_header_value("X-Recording-Gaps").find("-" + std::to_string(kT0 + 20000)),
              std::string::npos);
    const Probe p = FfProbe(SaveFile(deleted->body, "deleted.mp4"));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.frames, 100);
    // Without a session, nothing.
    auto anon = client_->Get(ExportPath(1, kT0, kT0 + 1000).c_str());
    ASSERT_TRUE(anon);
    EXPECT_EQ(anon->status, 401);
}

TEST_F(RecordingsApi, ADriveThatIsGoneLeavesAGap) {
    drives_->SetPresent('D', false);
    auto res = Get(ExportPath(1, kT0 + 15000, kT0 + 28000));
    drives_->SetPresent('D', true);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("X-Recording-End"), std::to_string(kT0 + 20000));
    EXPECT_NE(res->get_header_value("X-Recording-Gaps").find(std::to_string(kT0 + 28000)),
              std::string::npos);
}

TEST_F(RecordingsApi, PlaybackStartsAtTheKeyFrameBeforeTheInstant) {
    const std::string path = "/api/recordings/play?ch=1&at=" + std::to_string(kT0 + 5500);
    const Streamed s = ReadStream(*client_, path, login_.Headers(false), [](const std::string& b) {
        return FragmentFlags(b).size() >= 6;
    });
    auto header = [&](const char* k) {
        auto it = s.headers.find(k);
        return it == s.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("X-Recording-Start"), std::to_string(kT0 + 5000));
    EXPECT_EQ(header("X-Recording-Offset"), "500");
    EXPECT_EQ(header("Content-Type").rfind("video/mp4; codecs=\"avc1.", 0), 0u)
        << header("Content-Type");
    ASSERT_EQ(s.body.find("ftyp"), 4u);
    const std::vector<std::uint32_t> flags = FragmentFlags(s.body);
    ASSERT_GE(flags.size(), 6u);
    EXPECT_EQ(flags[0] & 0x10000, 0u);  // a sync sample
    EXPECT_NE(flags[1] & 0x10000, 0u);  // then the pictures after it
    // The first fragment's decode time is 0.
    const std::size_t tfdt = s.body.find("tfdt");
    ASSERT_NE(tfdt, std::string::npos);
    EXPECT_EQ(Be32(s.body, tfdt + 8), 0u);
    EXPECT_EQ(Be32(s.body, tfdt + 12), 0u);
    // What arrived plays: init and fragments decode.
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", SaveFile(s.body, "play.mp4"),
                          "-f", "null", "-"}),
              0);
}

TEST_F(RecordingsApi, FourTimesSendsKeyFramesOnly) {
    const std::string path = "/api/recordings/play?ch=1&speed=4&at=" + std::to_string(kT0 + 1000);
    const Streamed s = ReadStream(*client_, path, login_.Headers(false), [](const std::string& b) {
        return FragmentFlags(b).size() >= 4;
    });
    const std::vector<std::uint32_t> flags = FragmentFlags(s.body);
    ASSERT_GE(flags.size(), 4u);
    for (std::uint32_t f : flags) EXPECT_EQ(f & 0x10000, 0u);
}

TEST_F(RecordingsApi, MjpegPlaysAsMultipartJpegAndExportsAsMatroska) {
    const Streamed s = ReadStream(
        *client_, "/api/recordings/play?ch=2&at=" + std::to_string(kT0), login_.Headers(false),
        [](const std::string& b) { return b.find("\r\n--zebframe", 10) != std::string::npos; });
    ASSERT_EQ(s.body.rfind("--zebframe\r\nContent-Type: image/jpeg\r\n", 0), 0u);
    EXPECT_NE(s.body.find("\r\n\r\n\xFF\xD8"), std::string::npos);
    auto res = Get(ExportPath(2, kT0, kT0 + 3000));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    EXPECT_EQ(res->get_header_value("Content-Type"), "video/x-matroska");
    const Probe p = FfProbe(SaveFile(res->body, "export.mkv"));
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.codec, "mjpeg");
    EXPECT_EQ(p.frames, 30);
}

// The segment the store is writing right now: its committed fragments play and export
// while the writer stays open, and a later export holds what was added since.
TEST_F(RecordingsApi, TheSegmentBeingWrittenPlaysAndExportsUpToItsLastFragment) {
    const std::int64_t t0 = kT0 + 3600000;  // 13:00, channel 4
    const std::vector<Frame> h264 = MakeFrames(tmp_->path(), FS_CODEC_H264, 20, 10, 10);
    ASSERT_EQ(h264.size(), 200u);
    recvault::RecVault store(*drives_, nullptr, TestOptions(600));
    ASSERT_EQ(OpenStore(store, "C"), 0);
    FS_HANDLE h = OpenChannel(store, 4);
    ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, h264, t0, 10, 0, 100), 0);
    Drain(store, 'C');
    const auto exported = [&](const std::string& name) {
        auto res = Get(ExportPath(4, t0, t0 + 20000));
        EXPECT_TRUE(res);
        if (!res) return Probe{};
        EXPECT_EQ(res->status, 200) << res->body.substr(0, 200);
        const Probe p = FfProbe(SaveFile(res->body, name));
        EXPECT_TRUE(p.ok) << name;
        return p;
    };
    // A fragment ends at the next key frame or at the writer's once-a-second flush; the
    // newest frame waits for the next one (its duration). So what reached the file by
    // now is at least the first whole fragment and never the newest frame.
    const Probe first = exported("open-1.mp4");
    EXPECT_GE(first.frames, 10);
    EXPECT_LE(first.frames, 99);
    const Streamed s = ReadStream(
        *client_, "/api/recordings/play?ch=4&at=" + std::to_string(t0 + 2000),
        login_.Headers(false), [](const std::string& b) { return FragmentFlags(b).size() >= 20; });
    EXPECT_GE(FragmentFlags(s.body).size(), 20u);
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i",
                          SaveFile(s.body, "open-play.mp4"), "-f", "null", "-"}),
              0);
    ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, h264, t0, 10, 100, 100), 0);
    Drain(store, 'C');
    const Probe later = exported("open-2.mp4");
    EXPECT_GT(later.frames, first.frames);
    EXPECT_LE(later.frames, 199);
    EXPECT_EQ(store.FS_CameraClose(&h), 0);
}

TEST_F(RecordingsApi, AnExportOfManyPiecesIsWholeAndItsRangesAreItsBytes) {
    const std::int64_t t0 = kT0 + 10800000;  // 15:00, channel 6: several MiB in 10 s segments
    const std::vector<Frame> h264 = MakeFrames(tmp_->path(), FS_CODEC_H264, 20, 10, 10);
    {
        recvault::RecVault store(*drives_, nullptr, TestOptions(10));
        ASSERT_EQ(OpenStore(store, "C"), 0);
        FS_HANDLE h = OpenChannel(store, 6);
        ASSERT_EQ(FeedLooped(store, h, FS_CODEC_H264, h264, t0, 10, 600000), 0);
        EXPECT_EQ(store.FS_CameraClose(&h), 0);
    }
    const std::string path = ExportPath(6, t0, t0 + 600000);
    auto whole = Get(path);
    ASSERT_TRUE(whole);
    ASSERT_EQ(whole->status, 200) << whole->body.substr(0, 200);
    const std::size_t n = whole->body.size();
    ASSERT_GT(n, std::size_t{6} << 20);  // more than a piece and its read-ahead
    const Probe p = FfProbe(SaveFile(whole->body, "long.mp4"));
    ASSERT_TRUE(p.ok);
    EXPECT_EQ(p.frames, 6000);
    constexpr std::size_t kMiB = 1 << 20;
    for (const auto& [first, length] : std::vector<std::pair<std::size_t, std::size_t>>{
             {kMiB - 7, 14}, {n / 2 - 2 * kMiB, 3 * kMiB + 5}, {5 * kMiB + 1, n - 5 * kMiB - 1}}) {
        const std::string range =
            "bytes=" + std::to_string(first) + "-" + std::to_string(first + length - 1);
        auto part = Get(path, {{"Range", range}});
        ASSERT_TRUE(part) << range;
        EXPECT_EQ(part->status, 206) << range;
        EXPECT_TRUE(part->body == whole->body.substr(first, length)) << range;
    }
}

// Frames from ffprobe: pts differs from dts for some (B-frames reorder).
bool SomeShownAfterDecode(const std::vector<ProbedPacket>& packets) {
    for (const ProbedPacket& p : packets)
        if (std::abs(p.ptsSeconds - p.dtsSeconds) > 0.001) return true;
    return false;
}

TEST_F(RecordingsApi, BFramesExportAndPlayWithTheirCompositionOffsets) {
    const std::int64_t t0 = kT0 + 7200000;  // 14:00, channel 5
    const std::vector<Frame> frames = MakeBFrames(tmp_->path(), 6, 10, 10, 3);
    ASSERT_EQ(frames.size(), 60u);
    ASSERT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [](const Frame& f) { return f.ptsTicks != f.dtsTicks; }));
    {
        recvault::RecVault store(*drives_, nullptr, TestOptions(600));
        ASSERT_EQ(OpenStore(store, "C"), 0);
        FS_HANDLE h = OpenChannel(store, 5);
        ASSERT_EQ(FeedTimed(store, h, frames, t0), 0);
        ASSERT_EQ(store.FS_CameraClose(&h), 0);
    }
    auto res = Get(ExportPath(5, t0 - 1000, t0 + 10000));
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200) << res->body.substr(0, 200);
    const std::string file = SaveFile(res->body, "bframes.mp4");
    const Probe p = FfProbe(file);
    EXPECT_TRUE(p.ok);
    EXPECT_EQ(p.frames, 60);
    const std::vector<ProbedPacket> packets = ProbePackets(file);
    ASSERT_EQ(packets.size(), 60u);
    EXPECT_TRUE(SomeShownAfterDecode(packets));
    // The first picture is shown at the clip's start: the edit list takes up its offset.
    EXPECT_NEAR(p.startTime, 0.0, 0.001);
    const Streamed s = ReadStream(
        *client_, "/api/recordings/play?ch=5&at=" + std::to_string(t0), login_.Headers(false),
        [](const std::string& b) { return FragmentFlags(b).size() >= 30; });
    const std::string played = SaveFile(s.body, "bframes-play.mp4");
    EXPECT_TRUE(SomeShownAfterDecode(ProbePackets(played)));
    EXPECT_EQ(RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", played, "-f", "null", "-"}), 0);
}

}  // namespace
}  // namespace zeb::test
