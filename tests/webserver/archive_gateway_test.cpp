// Reading from a real archive: segments written by the record store, uploaded by its
// uploader to Ceph's RADOS Gateway (started in a network namespace of this process's own),
// their local copy gone; the web server lists the span in the day and plays and exports it.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "contracts/object_store.h"
#include "support/ceph_gateway.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/ffprobe_packets.h"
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

    static inline CephGateway* gateway_ = nullptr;
    static inline std::string skip_;
};

TEST_F(ArchiveGateway, AnArchivedSpanIsListedPlayedAndExportedAfterItsLocalCopyWent) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('D', tmp / "d");
    const std::string nvr = tmp / "ZEB NVR";
    // The web server's settings; the uploader's client opened as the recorder opens it.
    const std::string recorderId = WriteArchiveSettings(
        nvr, gateway_->HttpsEndpoint(), kBucket, gateway_->accessKey(), gateway_->secretKey());
    ASSERT_FALSE(recorderId.empty());
    s3link::StoreConfig config;
    config.endpoint = gateway_->HttpsEndpoint();
    config.caFile = gateway_->caFile();
    config.bucket = kBucket;
    config.accessKey = gateway_->accessKey();
    config.secretKey = gateway_->secretKey();
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
    {
        ArchivingRecorder recorder(drives, recorderId, s3link::OpenObjectStore(config), clock);
        ASSERT_TRUE(
            recorder.Record('D', 1, MakeFrames(tmp.path(), FS_CODEC_H264, 10, 10, 10), kT0, 10));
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

}  // namespace
}  // namespace zeb::test
