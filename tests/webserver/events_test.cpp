// The events routes over real recordings made with the store: the list across drives with its
// filters and pages, an event's picture from the key frame before it, and the answers to bad
// requests and to recordings that are gone.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "recvault/store.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/jpeg_size.h"
#include "webserver/running_web_server.h"
#include "webserver/store_server.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

// 2026-12-24 12:00:00 UTC: channel 1 H.264 (10 fps, a key frame a second, 640x360) on C for
// 20 s with motion at +3 s, its end at +8 s and the camera lost at +15 s, then on D for 10 s
// from +20 s with motion at +25 s; channel 2 MJPEG on C for 5 s with motion at +2 s; channel 3
// H.264 on C for 10 s whose segment is deleted afterwards, with motion at +4 s.
const std::int64_t kT0 = UtcMs(2026, 12, 24, 12);

_EVENT_RECORD_ Event(std::int64_t utcMs, int type, int chNo) {
    // tSystemTime: the UTC fields taken as local time, as the recorder writes them.
    const SYSTEMTIME st = UtcFields(utcMs);
    const auto system = static_cast<std::int32_t>(
        LocalMs(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond) / 1000);
    return _EVENT_RECORD_{system, system, 1, type, chNo};
}

void WriteEvent(CFsControl& store, FS_HANDLE h, std::int64_t utcMs, int type, int chNo) {
    const _EVENT_RECORD_ e = Event(utcMs, type, chNo);
    ASSERT_EQ(store.Event_Write(&h, &e), 0);
}

using test::JpegSize;

class EventsApiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = new TempDir();
        drives_ = new FakeDriveTable();
        drives_->AddDrive('C', *tmp_ / "c");
        drives_->AddDrive('D', *tmp_ / "d");
        const auto h264 = MakeFrames(tmp_->path(), FS_CODEC_H264, 20, 10, 10, "640x360");
        const auto jpeg = MakeFrames(tmp_->path(), FS_CODEC_MJPEG, 5, 10, 10);
        {
            recvault::RecVault store(*drives_, nullptr, TestOptions(30));
            ASSERT_EQ(OpenStore(store, "C"), 0);
            FS_HANDLE h1 = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h1, FS_CODEC_H264, h264, kT0, 10), 0);
            FS_HANDLE h2 = OpenChannel(store, 2);
            ASSERT_EQ(FeedFrames(store, h2, FS_CODEC_MJPEG, jpeg, kT0, 10), 0);
            FS_HANDLE h3 = OpenChannel(store, 3);
            ASSERT_EQ(FeedFrames(store, h3, FS_CODEC_H264, h264, kT0, 10, 0, 100), 0);
            // In the order of their times, as the recorder writes them.
            WriteEvent(store, h2, kT0 + 2000, FS_EVENT_MOTION, 2);
            WriteEvent(store, h1, kT0 + 3000, FS_EVENT_MOTION, 1);
            WriteEvent(store, h3, kT0 + 4000, FS_EVENT_MOTION, 3);
            WriteEvent(store, h1, kT0 + 8000, FS_EVENT_MOTION_END, 1);
            WriteEvent(store, h1, kT0 + 15000, FS_EVENT_CAMERA_LOST, 1);
        }
        {
            recvault::RecVault store(*drives_, nullptr, TestOptions(30));
            ASSERT_EQ(OpenStore(store, "D"), 0);
            FS_HANDLE h = OpenChannel(store, 1);
            ASSERT_EQ(FeedFrames(store, h, FS_CODEC_H264, h264, kT0 + 20000, 10, 0, 100), 0);
            WriteEvent(store, h, kT0 + 25000, FS_EVENT_MOTION, 1);
        }
        for (const std::string& f : SegmentFiles(*tmp_ / "c/ZEB NVR Record/ch03")) fs::remove(f);
    }
    static void TearDownTestSuite() {
        delete drives_;
        delete tmp_;
    }

    void SetUp() override {
        const fs::path nvr = fs::path(tmp_->path()) / ("nvr" + std::to_string(++servers_));
        StoreServer s = StartStoreServer(nvr.string(), "CD", recorder_, clock_, drives_);
        server_ = std::move(s.server);
        client_ = std::move(s.client);
        login_ = s.login;
    }

    httplib::Result Get(const std::string& path) {
        return client_->Get(path.c_str(), login_.Headers(false));
    }
    // "{ch}:{kind}@{seconds after kT0}" of each listed event, in order; the next cursor.
    std::vector<std::string> List(const std::string& query, std::string* next = nullptr) {
        auto res = Get("/api/events" + query);
        EXPECT_TRUE(res);
        if (!res) return {};
        EXPECT_EQ(res->status, 200) << res->body;
        std::vector<std::string> out;
        const std::string& b = res->body;
        for (std::size_t at = b.find("{\"ch\":"); at != std::string::npos;
             at = b.find("{\"ch\":", at + 1)) {
            int ch = 0, type = 0;
            long long t = 0;
            char kind[32] = {};
            EXPECT_EQ(std::sscanf(b.c_str() + at,
                                  "{\"ch\":%d,\"type\":%d,\"kind\":\"%31[a-z_]\",\"t\":%lld}", &ch,
                                  &type, kind, &t),
                      4)
                << b;
            out.push_back(std::to_string(ch) + ":" + kind + "@" + std::to_string((t - kT0) / 1000));
        }
        if (next) {
            const std::size_t n = b.find("\"next\":\"");
            *next = n == std::string::npos ? "?" : b.substr(n + 8, b.find('"', n + 8) - n - 8);
        }
        return out;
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

TempDir* EventsApiTest::tmp_ = nullptr;
FakeDriveTable* EventsApiTest::drives_ = nullptr;
int EventsApiTest::servers_ = 0;

using Names = std::vector<std::string>;

TEST_F(EventsApiTest, ListsEveryDriveNewestFirstByChannelTypeAndRange) {
    const std::string from = std::to_string(kT0 + 3000), to = std::to_string(kT0 + 16000);
    struct Case {
        std::string query;
        Names events;
    } cases[] = {
        {"",
         {"1:motion@25", "1:camera_lost@15", "1:motion_end@8", "3:motion@4", "1:motion@3",
          "2:motion@2"}},
        {"?ch=1&types=1", {"1:motion@25", "1:motion@3"}},
        {"?types=24", {"1:camera_lost@15", "1:motion_end@8"}},
        {"?ch=2", {"2:motion@2"}},
        {"?ch=5", {}},
        {"?from=" + from + "&to=" + to,
         {"1:camera_lost@15", "1:motion_end@8", "3:motion@4", "1:motion@3"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        std::string next;
        EXPECT_EQ(List(c.query, &next), c.events);
        EXPECT_EQ(next, "");
    }
}

TEST_F(EventsApiTest, PagesFollowTheCursorWithoutRepeatsOrGaps) {
    Names all;
    std::string next;
    std::vector<std::size_t> sizes;
    std::string query = "?limit=4";
    for (int page = 0; page < 5; ++page) {
        const Names got = List(query, &next);
        sizes.push_back(got.size());
        all.insert(all.end(), got.begin(), got.end());
        if (next.empty()) break;
        query = "?limit=4&cursor=" + next;
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{4, 2}));
    EXPECT_EQ(all, (Names{"1:motion@25", "1:camera_lost@15", "1:motion_end@8", "3:motion@4",
                          "1:motion@3", "2:motion@2"}));
}

TEST_F(EventsApiTest, AnEventsPictureIsTheKeyFrameBeforeItAsAJpeg) {
    struct Case {
        std::string query;
        std::pair<int, int> size;
    } cases[] = {
        {"ch=1&t=" + std::to_string(kT0 + 3500), {640, 360}},
        {"ch=1&t=" + std::to_string(kT0 + 3500) + "&w=160", {160, 90}},
        {"ch=1&t=" + std::to_string(kT0 + 25000) + "&w=320", {320, 180}},  // on D
        {"ch=2&t=" + std::to_string(kT0 + 2000), {320, 240}},              // MJPEG as it came
        {"ch=2&t=" + std::to_string(kT0 + 2000) + "&w=160", {160, 120}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.query);
        for (int twice = 0; twice < 2; ++twice) {  // the second from the cache
            auto res = Get("/api/events/snapshot?" + c.query);
            ASSERT_TRUE(res);
            ASSERT_EQ(res->status, 200) << res->body;
            EXPECT_EQ(res->get_header_value("Content-Type"), "image/jpeg");
            ASSERT_GT(res->body.size(), 100u);
            EXPECT_EQ(res->body.substr(0, 2), "\xFF\xD8");
            EXPECT_EQ(JpegSize(res->body), c.size);
        }
    }
}

TEST_F(EventsApiTest, BadRequestsMissingRecordingsAndNoSessionGetClearAnswers) {
    struct Case {
        std::string path;
        int status;
    } cases[] = {
        {"/api/events?ch=33", 400},
        {"/api/events?types=256", 400},
        {"/api/events?limit=0", 400},
        {"/api/events?limit=201", 400},
        {"/api/events?from=20&to=10", 400},
        {"/api/events?from=-5", 400},
        {"/api/events/snapshot?ch=1", 400},
        {"/api/events/snapshot?ch=0&t=1", 400},
        {"/api/events/snapshot?ch=1&t=1&w=8", 400},
        {"/api/events/snapshot?ch=1&t=1x", 400},
        // Nothing recorded then, a segment deleted, a channel never recorded.
        {"/api/events/snapshot?ch=1&t=" + std::to_string(kT0 + 600000), 404},
        {"/api/events/snapshot?ch=3&t=" + std::to_string(kT0 + 4000), 404},
        {"/api/events/snapshot?ch=9&t=" + std::to_string(kT0), 404},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        auto res = Get(c.path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, c.status) << res->body;
        EXPECT_NE(res->body.find("\"ok\":false"), std::string::npos) << res->body;
    }
    for (const char* path : {"/api/events", "/api/events/snapshot?ch=1&t=1735041603000"}) {
        auto res = client_->Get(path);
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 401) << path;
    }
}

}  // namespace
}  // namespace zeb::test
