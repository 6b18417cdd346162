// The Storage route over a store made with the record store: each drive's mount and
// sizes, the bytes and time span per camera, the days kept and the estimate at the
// current rate; a drive that is gone, no session, no drive table.
#include "webserver/storage_api.h"

#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>

#include "recvault/reader.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

constexpr std::uint64_t kTotal = 100ull << 30;
constexpr std::uint64_t kFree = 40ull << 30;

TEST(StorageRate, IsTheLastDayOrTheKeptBytesScaledToADay) {
    EXPECT_DOUBLE_EQ(web::BytesPerDay(1000, 400, 3 * web::kDayMs), 400);
    EXPECT_DOUBLE_EQ(web::BytesPerDay(1000, 1000, web::kDayMs / 4), 4000);
    EXPECT_DOUBLE_EQ(web::BytesPerDay(0, 0, 0), 0);
}

// The indexed bytes of a channel's segments that start at or after fromUtcMs.
std::int64_t Bytes(const std::string& storeFolder, int ch, std::int64_t fromUtcMs = 0) {
    recvault::StoreReader reader;
    EXPECT_TRUE(reader.Open(storeFolder));
    std::int64_t sum = 0;
    for (const recvault::SegmentRow& row : reader.Segments(ch, 0, INT64_MAX / 2))
        if (row.startUtcMs >= fromUtcMs) sum += row.bytes;
    return sum;
}

class StorageApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drives_.AddDrive('C', tmp_ / "c", kTotal, kFree);
        // Channel 1: 10 s on 2026-12-24 and 10 s two days later; channel 2: 5 s MJPEG.
        const std::vector<Frame> h264 = MakeFrames(tmp_.path(), FS_CODEC_H264, 10, 10, 10);
        const std::vector<Frame> jpeg = MakeFrames(tmp_.path(), FS_CODEC_MJPEG, 5, 10, 10);
        {
            recvault::RecVault store(drives_, nullptr, TestOptions(10));
            ASSERT_EQ(OpenStore(store, "C"), 0);
            FS_HANDLE h1 = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h1, FS_CODEC_H264, h264, kT0, 10), 0);
            ASSERT_EQ(FeedFrames(store, h1, FS_CODEC_H264, h264, kT0 + 2 * web::kDayMs, 10), 0);
            FS_HANDLE h2 = OpenChannel(store, 2);
            ASSERT_EQ(FeedFrames(store, h2, FS_CODEC_MJPEG, jpeg, kT0, 10), 0);
        }
        nvr_ = tmp_ / "nvr";
        fs::create_directories(nvr_ + "/Web/xml");
        std::ofstream(nvr_ + "/Web/xml/storage.xml")
            << "<storages><storage><DrvName>C</DrvName><DrvEn>1</DrvEn><DrvDesc>System</DrvDesc>"
               "</storage><storage><DrvName>E</DrvName><DrvEn>0</DrvEn></storage></storages>";
        std::ofstream(nvr_ + "/Web/xml/system.xml")
            << "<root><system><DiskRecycleEn>1</DiskRecycleEn></system></root>";
    }

    std::string Answer(platform::IDriveTable* drives, int status = 200, bool logIn = true) {
        RunningWebServer server(TestServerOptions(nvr_), recorder_, clock_, nullptr, drives);
        httplib::Client client("127.0.0.1", server.port());
        WebLogin login;
        if (logIn)
            login = LogInOverHttp(
                client, "correct horse",
                fs::exists(nvr_ + "/WebServer/accounts") ? "/api/login" : "/api/setup",
                SetupCodeOf(nvr_));
        auto res = client.Get("/api/storage/drives", login.Headers(false));
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, status) << res->body;
        return res->body;
    }

    static std::string Has(const std::string& key, const std::string& value) {
        return "\"" + key + "\":" + value;
    }
    static std::string Days(double d) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.2f", d);
        return buf;
    }

    const std::int64_t kT0 = UtcMs(2026, 12, 24, 12);
    TempDir tmp_;
    std::string nvr_;
    FakeDriveTable drives_;
    FakeClock clock_{UtcMs(2026, 12, 27, 9)};
    FakeRecorder recorder_;
};

TEST_F(StorageApiTest, GivesEachDrivesFiguresAndDaysKept) {
    const std::string body = Answer(&drives_);
    const std::string record = tmp_ / "c/ZEB NVR Record";
    const std::int64_t ch1 = Bytes(record, 1), ch2 = Bytes(record, 2);
    ASSERT_GT(ch1, 0);
    ASSERT_GT(ch2, 0);
    // The second 10 s of channel 1 is the last day's; channel 2's 5 s scale up to a day.
    const double rate1 = static_cast<double>(Bytes(record, 1, kT0 + 2 * web::kDayMs));
    EXPECT_LT(rate1, static_cast<double>(ch1));
    const std::vector<web::ChannelUse> uses = web::StorageApi::ChannelsOf(record);
    ASSERT_EQ(uses.size(), 2u);
    const double rate2 = web::BytesPerDay(ch2, ch2, uses[1].toUtcMs - uses[1].fromUtcMs);
    for (const std::string& part :
         {Has("recycle", "true"), Has("letter", "\"C\""), Has("label", "\"System\""),
          Has("present", "true"), Has("mount", "\"" + tmp_ / "c" + "\""),
          Has("total", std::to_string(kTotal)), Has("used", std::to_string(kTotal - kFree)),
          Has("free", std::to_string(kFree)), Has("recorded", std::to_string(ch1 + ch2)),
          Has("from", std::to_string(kT0)),
          "{" + Has("ch", "1") + "," + Has("bytes", std::to_string(ch1)),
          Has("daysKept", "2.00") + "," +
              Has("bytesPerDay", std::to_string(static_cast<std::int64_t>(rate1))),
          "{" + Has("ch", "2") + "," + Has("bytes", std::to_string(ch2)),
          Has("daysEstimated",
              Days(static_cast<double>(kFree + static_cast<std::uint64_t>(ch1 + ch2)) /
                   static_cast<double>(static_cast<std::int64_t>(rate1) +
                                       static_cast<std::int64_t>(rate2)))),
          // E is named in storage.xml but not present.
          Has("letter", "\"E\"") + "," + Has("enabled", "false") + "," + Has("label", "\"\"") +
              "," + Has("present", "false") + "," + Has("mount", "\"\"")})
        EXPECT_NE(body.find(part), std::string::npos) << part << "\n" << body;
}

TEST_F(StorageApiTest, NeedsASessionAndADriveTable) {
    EXPECT_EQ(Answer(&drives_, 401, false).find("\"drives\""), std::string::npos);
    EXPECT_NE(Answer(nullptr, 503).find("no drive table"), std::string::npos);
}

}  // namespace
}  // namespace zeb::test
