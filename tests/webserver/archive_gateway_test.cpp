// A real archive: segments written by the record store, uploaded by its uploader to Ceph's
// RADOS Gateway (started in a network namespace of this process's own). With their local copy
// gone the web server lists the span in the day and plays and exports it; the gateway stopped
// while recording, recording goes on and every segment is uploaded once it is back. Another
// recorder's segments in the same bucket play through this one's web server by its id.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <span>

#include "archive/fleet.h"
#include "archive/recorder_id.h"
#include "contracts/object_store.h"
#include "s3link/crc32c.h"
#include "support/ceph_gateway.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/ffprobe_packets.h"
#include "support/recording_log.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/archived_store.h"
#include "webserver/fake_recorder.h"
#include "webserver/recorded_stream.h"
#include "webserver/store_server.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

constexpr char kBucket[] = "zeb-archive";
const std::int64_t kT0 = UtcMs(2026, 12, 24, 12);

class ArchiveGateway : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gateway_ = new CephGateway;
        skip_ = StartPrivateGateway(*gateway_, {kBucket});
    }
    static void TearDownTestSuite() {
        delete gateway_;
        gateway_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
    }
    // radosgw is started again after a case that stopped it, whatever its end.
    void TearDown() override {
        if (stopped_) {
            EXPECT_TRUE(StartRadosGateway());
        }
    }
    bool StopRadosGateway() {
        stopped_ = true;
        return gateway_->StopRadosGateway();
    }
    bool StartRadosGateway() {
        stopped_ = !gateway_->StartRadosGateway();
        return !stopped_;
    }
    // The uploader's client, as the recorder opens it: over verified HTTPS (file bodies
    // unsigned) or plain HTTP (signed).
    static s3link::StoreConfig Config(bool https = true) {
        s3link::StoreConfig config;
        config.endpoint = https ? gateway_->HttpsEndpoint() : gateway_->HttpEndpoint();
        config.caFile = gateway_->caFile();
        config.bucket = kBucket;
        config.accessKey = gateway_->accessKey();
        config.secretKey = gateway_->secretKey();
        return config;
    }

    // The web server's archive.conf in nvr naming this gateway; its recorder id.
    static std::string WriteSettings(const std::string& nvr, bool https = true) {
        return WriteArchiveSettings(nvr,
                                    https ? gateway_->HttpsEndpoint() : gateway_->HttpEndpoint(),
                                    kBucket, gateway_->accessKey(), gateway_->secretKey());
    }
    void ListedPlayedAndExportedAfterTheLocalCopyWent(bool https);

    static inline CephGateway* gateway_ = nullptr;
    static inline std::string skip_;
    bool stopped_ = false;
};

// Uploaded and read over either scheme; each upload's CRC-32C in the day index checks each
// copy fetched.
TEST_F(ArchiveGateway, AnArchivedSpanIsListedPlayedAndExportedAfterItsLocalCopyWent) {
    for (const bool https : {true, false}) {
        SCOPED_TRACE(https ? "HTTPS" : "HTTP");
        ListedPlayedAndExportedAfterTheLocalCopyWent(https);
    }
}

void ArchiveGateway::ListedPlayedAndExportedAfterTheLocalCopyWent(bool https) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('D', tmp / "d");
    const std::string nvr = tmp / "ZEB NVR";
    // The web server's settings; the uploader's client opened as the recorder opens it.
    const std::string recorderId = WriteSettings(nvr, https);
    ASSERT_FALSE(recorderId.empty());
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
    {
        ArchivingRecorder recorder(drives, recorderId, s3link::OpenObjectStore(Config(https)),
                                   clock);
        ASSERT_TRUE(
            recorder.Record('D', 1, MakeFrames(tmp.path(), FS_CODEC_H264, 10, 10, 10), kT0, 10));
    }
    // Every line of the day's index holds the CRC-32C of its object as the gateway has it.
    {
        auto store = s3link::OpenObjectStore(Config(https));
        std::vector<std::uint8_t> index;
        ASSERT_TRUE(
            store->GetRange(recvault::ArchiveDayIndexKey(recorderId, 1, "2026-12-24"), 0, -1, index)
                .ok());
        const std::vector<recvault::ArchivedSegment> listed = recvault::ParseArchiveDayIndex(index);
        ASSERT_EQ(listed.size(), 5u);
        for (const recvault::ArchivedSegment& a : listed) {
            std::vector<std::uint8_t> data;
            ASSERT_TRUE(store->GetRange(a.key, 0, -1, data).ok());
            EXPECT_EQ(a.crc32c, s3link::Crc32c(0, data.data(), data.size())) << a.key;
        }
    }
    fs::remove_all(tmp / "d");  // the local copy is gone: only the archive holds the span

    FakeRecorder web;
    StoreServer s = StartStoreServer(nvr, "CD", web, clock, &drives);
    const httplib::Headers h = s.login.Headers(false);
    auto day = s.client->Get("/api/recordings/day?ch=1&date=2026-12-24", h);
    ASSERT_TRUE(day);
    ASSERT_EQ(day->status, 200) << day->body;
    EXPECT_NE(day->body.find("\"spans\":[[" + std::to_string(kT0) + ","), std::string::npos)
        << day->body;
    EXPECT_NE(day->body.find("\"archived\":[[" + std::to_string(kT0) + ","), std::string::npos)
        << day->body;
    EXPECT_NE(day->body.find("\"codec\":\"h264\""), std::string::npos) << day->body;

    // The export: 10 s at 10 frames a second, one MP4 as from a local drive.
    auto clip = s.client->Get("/api/recordings/export?ch=1&from=" + std::to_string(kT0) +
                                  "&to=" + std::to_string(kT0 + 10000),
                              h);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->status, 200) << clip->body;
    EXPECT_EQ(clip->get_header_value("X-Recording-Start"), std::to_string(kT0));
    const std::string path = tmp / "archived.mp4";
    std::ofstream(path, std::ios::binary) << clip->body;
    EXPECT_EQ(ProbePackets(path).size(), 100u);

    // The playback from 12:00:02 at twice the speed up to the recording's end.
    const Streamed play =
        ReadStream(*s.client, "/api/recordings/play?ch=1&speed=2&at=" + std::to_string(kT0 + 2000),
                   h, [](const std::string&) { return false; });
    auto header = [&](const char* k) {
        auto it = play.headers.find(k);
        return it == play.headers.end() ? std::string() : it->second;
    };
    EXPECT_EQ(header("X-Recording-Start"), std::to_string(kT0 + 2000));
    const std::string played = tmp / "played.mp4";
    std::ofstream(played, std::ios::binary) << play.body;
    EXPECT_EQ(ProbePackets(played).size(), 80u);
    EXPECT_EQ(FragmentFlags(play.body).size(), 80u);
    // The fetched copies lie in the web server's cache folder.
    EXPECT_EQ(std::distance(fs::directory_iterator(nvr + "/WebServer/archive-cache"),
                            fs::directory_iterator()),
              5);
}

// Another recorder's recordings through this one's web server: recorder B uploads its own
// segments into the same bucket and registers in the fleet; A's web server lists, exports and
// plays B's span by B's id (B's drive is not one of A's), and refuses an id not registered.
TEST_F(ArchiveGateway, AnotherRecordersArchivedSpanIsListedPlayedAndExportedByItsId) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('E', tmp / "e");
    const std::string nvr = tmp / "ZEB NVR";
    const std::string own = WriteSettings(nvr);
    fs::create_directories(tmp / "B");
    const std::string other = archive::RecorderId(tmp / "B");
    ASSERT_FALSE(own.empty());
    ASSERT_FALSE(other.empty());
    ASSERT_NE(own, other);
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
    {
        ArchivingRecorder b(drives, other, s3link::OpenObjectStore(Config()), clock);
        ASSERT_TRUE(
            b.Record('E', 2, MakeFrames(tmp.path(), FS_CODEC_H264, 6, 10, 10), kT0 + 60000, 6));
    }
    archive::FleetRegistration r;
    r.id = other;
    r.name = "Recorder B";
    r.lastSeenUtc = clock.UnixMs() / 1000;
    r.channels = {{2, "Gate", true, true}};
    const std::string text = archive::FleetRegistrationJson(r);
    ASSERT_TRUE(
        s3link::OpenObjectStore(Config())
            ->PutBytes(archive::FleetKey(other),
                       std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                       "application/json", {})
            .ok());

    FakeRecorder web;
    StoreServer s = StartStoreServer(nvr, "C", web, clock, &drives);
    const httplib::Headers h = s.login.Headers(false);
    const std::string span = "\"spans\":[[" + std::to_string(kT0 + 60000) + ",";
    auto day = s.client->Get("/api/recordings/day?ch=2&date=2026-12-24&recorder=" + other, h);
    ASSERT_TRUE(day);
    ASSERT_EQ(day->status, 200) << day->body;
    EXPECT_NE(day->body.find(span), std::string::npos) << day->body;
    EXPECT_NE(day->body.find("\"archived\":[[" + std::to_string(kT0 + 60000) + ","),
              std::string::npos)
        << day->body;
    // The same channel of this recorder holds nothing.
    auto mine = s.client->Get("/api/recordings/day?ch=2&date=2026-12-24", h);
    ASSERT_TRUE(mine);
    EXPECT_EQ(mine->body.find(span), std::string::npos) << mine->body;

    auto clip = s.client->Get("/api/recordings/export?ch=2&from=" + std::to_string(kT0 + 60000) +
                                  "&to=" + std::to_string(kT0 + 66000) + "&recorder=" + other,
                              h);
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->status, 200) << clip->body;
    EXPECT_NE(clip->get_header_value("Content-Disposition").find(other.substr(0, 8)),
              std::string::npos);
    const std::string path = tmp / "other.mp4";
    std::ofstream(path, std::ios::binary) << clip->body;
    EXPECT_EQ(ProbePackets(path).size(), 60u);

    const Streamed play =
        ReadStream(*s.client,
                   "/api/recordings/play?ch=2&speed=2&at=" + std::to_string(kT0 + 62000) +
                       "&recorder=" + other,
                   h, [](const std::string&) { return false; });
    const std::string played = tmp / "played.mp4";
    std::ofstream(played, std::ios::binary) << play.body;
    EXPECT_EQ(ProbePackets(played).size(), 40u);

    auto unknown = s.client->Get(
        "/api/recordings/day?ch=2&date=2026-12-24&recorder=0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d",
        h);
    ASSERT_TRUE(unknown);
    EXPECT_EQ(unknown->status, 404) << unknown->body;
}

constexpr char kDown[] = "[archive] archive unreachable: ";
constexpr char kBack[] = "[archive] archive reachable again; uploads go on";

int CountLines(const RecordingLog& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : log.Texts()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

// Drive D of a temp folder, a recorder id of its own (its keys apart from the other cases')
// and 10 s of H.264 at 10 frames a second to record.
struct RecordingCase {
    RecordingCase() {
        drives.AddDrive('D', tmp / "d");
        folder = drives.RecordFolder('D');
        fs::create_directories(tmp / "ZEB NVR");
        recorderId = archive::RecorderId(tmp / "ZEB NVR");
        clip = MakeFrames(tmp.path(), FS_CODEC_H264, 10, 10, 10);
    }
    bool ok() const { return !recorderId.empty() && clip.size() == 100u; }

    TempDir tmp;
    FakeDriveTable drives;
    std::string folder, recorderId;
    std::vector<Frame> clip;
    RecordingLog log;
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
};

TEST_F(ArchiveGateway, RecordingGoesOnWhileTheGatewayIsStoppedAndEverySegmentIsUploadedAfter) {
    RecordingCase c;
    ASSERT_TRUE(c.ok());
    ArchivingRecorder recorder(c.drives, c.recorderId, s3link::OpenObjectStore(Config()), c.clock,
                               &c.log);
    recvault::RecVault vault(c.drives, nullptr, recorder.VaultOptions());
    ASSERT_EQ(OpenStore(vault, "D"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    ASSERT_NE(h, 0);

    // 4 s (segments of 2 s) uploaded while the gateway runs.
    EXPECT_EQ(FeedLooped(vault, h, FS_CODEC_H264, c.clip, kT0, 10, 4000), 0);
    Drain(vault, 'D');
    ASSERT_TRUE(WaitUntil([&] { return recorder.uploader().Stats().uploaded >= 1; }, 60000));

    // radosgw stopped: 6 s more, every frame taken; the outage logged once over the retries.
    ASSERT_TRUE(StopRadosGateway());
    EXPECT_EQ(FeedLooped(vault, h, FS_CODEC_H264, c.clip, kT0 + 4000, 10, 3000), 0);
    Drain(vault, 'D');
    ASSERT_TRUE(WaitUntil([&] { return recorder.uploader().Down(); }, 60000));
    const std::uint64_t failed = recorder.uploader().Stats().failedCalls;
    EXPECT_EQ(FeedLooped(vault, h, FS_CODEC_H264, c.clip, kT0 + 7000, 10, 3000), 0);
    Drain(vault, 'D');
    ASSERT_TRUE(
        WaitUntil([&] { return recorder.uploader().Stats().failedCalls >= failed + 5; }, 60000));
    EXPECT_EQ(CountLines(c.log, kDown), 1);
    EXPECT_EQ(CountLines(c.log, kBack), 0);
    EXPECT_FALSE(AllArchived(c.folder));

    // radosgw back on the same ports: every closed segment uploaded, the return logged once.
    ASSERT_TRUE(StartRadosGateway());
    vault.FS_CameraClose(&h);
    Drain(vault, 'D');
    ASSERT_TRUE(WaitUntil([&] { return AllArchived(c.folder); }, 60000));
    EXPECT_EQ(CountLines(c.log, kDown), 1);
    EXPECT_EQ(CountLines(c.log, kBack), 1);
    EXPECT_EQ(recorder.uploader().Stats().outages, 1u);
    EXPECT_EQ(recorder.uploader().Stats().skipped, 0u);

    // The bucket holds each segment with its bytes; the segments hold every frame fed.
    recvault::IndexDb db;
    ASSERT_TRUE(db.Open(c.folder + "/index.sqlite"));
    const std::vector<recvault::SegmentRow> rows = db.AllSegments();
    EXPECT_GE(rows.size(), 5u);
    std::vector<s3link::ObjectInfo> objects;
    ASSERT_TRUE(s3link::OpenObjectStore(Config())->List(c.recorderId + "/", objects).ok());
    std::map<std::string, std::int64_t> sizes;
    for (const s3link::ObjectInfo& o : objects) sizes[o.key] = o.size;
    for (const recvault::SegmentRow& r : rows) {
        const std::string key = recvault::ArchiveSegmentKey(c.recorderId, r);
        ASSERT_EQ(sizes.count(key), 1u) << key;
        EXPECT_EQ(sizes[key], static_cast<std::int64_t>(fs::file_size(c.folder + "/" + r.path)))
            << key;
    }
    EXPECT_EQ(vault.FS_Close(), 0);
    long frames = 0;
    for (const std::string& f : SegmentFiles(c.folder)) {
        const Probe p = FfProbe(f);
        EXPECT_TRUE(p.ok) << f;
        frames += p.frames;
    }
    EXPECT_EQ(frames, 100);
}

TEST_F(ArchiveGateway, ADriveAtItsFloorWithTheGatewayStoppedFallsBackOnceAndRecordingGoesOn) {
    constexpr char kFallback[] =
        "[store] D: archive down and drive full: recycling segments not yet archived, oldest "
        "first";
    RecordingCase c;
    ASSERT_TRUE(c.ok());
    ArchivingRecorder recorder(c.drives, c.recorderId, s3link::OpenObjectStore(Config()), c.clock,
                               &c.log);
    recvault::RecVaultOptions o = recorder.VaultOptions();
    o.reserveMinBytes = 1u << 30;
    o.floorBytes = 1u << 10;
    o.spaceCheckMs = 0;
    o.healthCheckMs = 20;
    recvault::RecVault vault(c.drives, &c.log, o);
    ASSERT_EQ(OpenStore(vault, "D"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    ASSERT_NE(h, 0);

    // radosgw stopped: 6 s recorded, nothing uploaded, nothing recycled yet.
    ASSERT_TRUE(StopRadosGateway());
    EXPECT_EQ(FeedLooped(vault, h, FS_CODEC_H264, c.clip, kT0, 10, 6000), 0);
    Drain(vault, 'D');
    ASSERT_TRUE(WaitUntil([&] { return recorder.uploader().Down(); }, 60000));
    EXPECT_EQ(CountLines(c.log, "[store] D: recycled "), 0);

    // The drive below its reserve: the oldest unarchived go, the fallback said once.
    c.drives.SetFree('D', 1u << 20);
    for (int part = 0; part < 2; ++part) {
        EXPECT_EQ(FeedLooped(vault, h, FS_CODEC_H264, c.clip, kT0 + 6000 + part * 2000, 10, 2000),
                  0);
        Drain(vault, 'D');
    }
    EXPECT_EQ(CountLines(c.log, "[store] D: recycled ch1 2026-12-24T12:00:00.000Z"), 1);
    EXPECT_GE(CountLines(c.log, "[store] D: recycled "), 2);
    EXPECT_EQ(CountLines(c.log, kFallback), 1);
    EXPECT_EQ(CountLines(c.log, "[store] D: full and nothing left to recycle"), 0);
    EXPECT_EQ(CountLines(c.log, kDown), 1);
    EXPECT_EQ(vault.Drive('D')->Health(), 0);
    EXPECT_EQ(vault.Drive('D')->Counters().framesWritten.load(), 100u);

    // radosgw back: the return logged once.
    ASSERT_TRUE(StartRadosGateway());
    ASSERT_TRUE(WaitUntil([&] { return CountLines(c.log, kBack) >= 1; }, 60000));
    EXPECT_EQ(CountLines(c.log, kBack), 1);
    EXPECT_EQ(CountLines(c.log, kFallback), 1);
    EXPECT_EQ(vault.FS_Close(), 0);
}

}  // namespace
}  // namespace zeb::test
