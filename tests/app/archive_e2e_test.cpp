// Two whole recorders, each with its web server and a real camera, archive to one bucket of
// Ceph's RADOS Gateway. Everything runs in a network namespace of this process's own (the
// recorders send SSDP multicast and reach the gateway on its loopback). Recorder A records
// to a drive of 1 GiB, below the store's 2 GiB reserve, so it recycles every segment the
// archive confirmed: a recycled span is served by its recordings API and played in Chromium
// from the archive, and its Fleet page lists both recorders. Then radosgw is stopped while
// both record: recording goes on (A falls back to recycling what is not archived, with its
// warning), the outage and the return are logged once, and B's segments of the outage are
// uploaded once the gateway is back. Skipped where Ceph cannot start.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "contracts/object_store.h"
#include "platform/small_file.h"
#include "recorder_home.h"
#include "recvault/archive_uploader.h"
#include "recvault/index_db.h"
#include "recvault/store_settings.h"
#include "support/ceph_gateway.h"
#include "support/ffprobe_packets.h"
#include "support/private_mount.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

constexpr char kBucket[] = "zeb-fleet";
constexpr char kPassword[] = "correct horse";
constexpr double kFrameSeconds = 1.0 / 25;  // the test camera's H.264
constexpr std::uint64_t kSmallDrive = 1ull << 30;

constexpr char kConnected[] = "connected. -  OnCameraConnectResult()";
constexpr char kDown[] = "[archive] archive unreachable: ";
constexpr char kBack[] = "[archive] archive reachable again; uploads go on";
constexpr char kRecycled[] = "[store] C: recycled ch1 ";
constexpr char kFallback[] =
    "[store] C: archive down and drive full: recycling segments not yet archived, oldest first";

int Count(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
}

// "2026-12-25T12:00:00.000Z" as UTC ms; -1 when it is not one.
std::int64_t IsoUtcMs(const std::string& text) {
    std::tm t{};
    int ms = 0;
    if (std::sscanf(text.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d.%3dZ", &t.tm_year, &t.tm_mon, &t.tm_mday,
                    &t.tm_hour, &t.tm_min, &t.tm_sec, &ms) != 7)
        return -1;
    t.tm_year -= 1900;
    t.tm_mon -= 1;
    return static_cast<std::int64_t>(timegm(&t)) * 1000 + ms;
}

// The spans [start, end] (UTC ms) of the channel 1 segments a drive's log says it recycled.
std::vector<std::pair<std::int64_t, std::int64_t>> Recycled(const std::string& log) {
    std::vector<std::pair<std::int64_t, std::int64_t>> spans;
    const std::size_t length = std::string(kRecycled).size();
    for (auto at = log.find(kRecycled); at != std::string::npos; at = log.find(kRecycled, at + 1)) {
        // "<start> .. <end> (<n> bytes)"
        const std::int64_t start = IsoUtcMs(log.substr(at + length, 24));
        const std::int64_t end = IsoUtcMs(log.substr(at + length + 28, 24));
        if (start > 0 && end > start) spans.emplace_back(start, end);
    }
    return spans;
}

// One whole recorder in a home of its own, its camera, its web server's login.
struct Recorder {
    TempDir home;
    TestCamera camera;
    std::string nvr, record, id, mounted;
    CompanionPorts ports;
    std::map<std::string, std::string> env;
    ChildProcess process;
    WebLogin login;

    // The daily logs, where the store and the archive write their lines.
    std::string Log() const {
        std::vector<std::string> days;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(nvr + "/Log", ec)) days.push_back(e.path());
        std::sort(days.begin(), days.end());
        std::string text;
        for (const std::string& day : days) text += ReadFile(day);
        return text;
    }
    std::unique_ptr<httplib::Client> Web() const {
        auto web = std::make_unique<httplib::Client>("127.0.0.1", ports.web);
        web->set_read_timeout(30, 0);
        return web;
    }
    // Every segment row of the drive's index, by start.
    std::vector<recvault::SegmentRow> Rows() const {
        recvault::IndexDb db;
        if (!db.OpenReadOnly(record + "/index.sqlite")) return {};
        std::vector<recvault::SegmentRow> rows = db.AllSegments();
        std::sort(rows.begin(), rows.end(),
                  [](const auto& a, const auto& b) { return a.startUtcMs < b.startUtcMs; });
        return rows;
    }
    // The closed rows and how many of them the archive does not hold yet.
    int ClosedNotArchived(std::vector<recvault::SegmentRow>* closed = nullptr) const {
        recvault::IndexDb db;
        if (!db.OpenReadOnly(record + "/index.sqlite")) return -1;
        int pending = 0;
        for (const recvault::SegmentRow& r : db.AllSegments()) {
            if (r.state == recvault::SegmentState::Open) continue;
            if (closed) closed->push_back(r);
            pending +=
                db.GetArchiveState(r.id) != static_cast<int>(recvault::ArchiveState::Uploaded);
        }
        return pending;
    }
    // After its SIGTERM: the kill when it does not end within 60 s; its drive unmounted.
    void Stopped() {
        if (process.pid() > 0 && !process.Wait(60000, nullptr)) process.Kill();
        camera.Stop();
        if (!mounted.empty()) UnmountPrivateTmpfs(mounted);
        mounted.clear();
    }
};

class ArchiveEndToEnd : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        gateway_ = new CephGateway;
        skip_ = StartPrivateGateway(*gateway_, {kBucket});
        if (!skip_.empty()) return;
        a_ = new Recorder;
        b_ = new Recorder;
        setup_ = Prepare(*a_, true);
        if (setup_.empty()) setup_ = Prepare(*b_, false);
    }
    static void TearDownTestSuite() {
        for (Recorder* r : {a_, b_}) {
            if (r && r->process.pid() > 0) r->process.Signal(SIGTERM);  // both unload at once
        }
        for (Recorder* r : {a_, b_}) {
            if (r) r->Stopped();
            delete r;
        }
        a_ = b_ = nullptr;
        delete gateway_;
        gateway_ = nullptr;
    }
    void SetUp() override {
        if (!skip_.empty()) GTEST_SKIP() << skip_;
        ASSERT_EQ(setup_, "");
    }

    // The client the test reads the bucket with.
    static std::unique_ptr<s3link::IObjectStore> Bucket() {
        return s3link::OpenObjectStore(gateway_->ClientConfig(kBucket));
    }

    // A home with the camera on channel 1, 2 s segments and archiving to the bucket; the
    // recorder started, connected to its camera, its web server's password set. "" when so.
    static std::string Prepare(Recorder& r, bool smallDrive) {
        if (!r.camera.Start()) return "camera: " + r.camera.error();
        r.nvr = r.home / ".local/share/ZEB NVR";
        std::string error;
        if (smallDrive) {
            if (!MountPrivateTmpfs(r.nvr, kSmallDrive, error)) return error;
            r.mounted = r.nvr;
        }
        r.env = PrepareRecorderHome(r.home, r.camera.rtspPort());
        r.ports = WriteCompanionPorts(r.nvr);
        r.record = r.nvr + "/" + "ZEB NVR Record";
        WriteFile(r.nvr + "/" + recvault::kStoreSettingsFileName, "segment_seconds=2\n");
        archive::ArchiveSettings s;
        s.enabled = true;
        s.endpoint = gateway_->HttpsEndpoint();
        s.bucket = kBucket;
        s.accessKey = gateway_->accessKey();
        s.secretKey = gateway_->secretKey();
        s.verifyTls = false;  // the gateway's certificate is of a CA made for the run
        s.publicUrl = "http://127.0.0.1:" + std::to_string(r.ports.web) + "/";
        if (!archive::CheckArchiveSettings(s).empty()) return archive::CheckArchiveSettings(s);
        if (!platform::ReplaceSmallFile(r.nvr + "/" + archive::kArchiveFileName,
                                        archive::FormatArchiveSettings(s), 0600))
            return "archive.conf not written";
        r.id = archive::RecorderId(r.nvr);
        if (r.id.empty()) return "no recorder id";
        // In this process's network namespace, where the gateway listens.
        if (!r.process.Start(BinPath("SandpiperNVR"), {}, r.env, r.home / "nvr"))
            return "the recorder did not start";
        if (!WaitUntil([&] { return r.process.StdOut().find(kConnected) != std::string::npos; },
                       60000))
            return "the camera did not connect: " + r.Log();
        if (!WaitUntil([&] { return !SetupCodeOf(r.nvr).empty(); }, 30000))
            return "the web server did not start: " + r.Log();
        // Under load the web server may write its setup code before it listens, and the
        // slow password hash may take longer than the client's default wait.
        httplib::Client web("127.0.0.1", r.ports.web);
        web.set_read_timeout(30, 0);
        if (!WaitUntil([&] { return static_cast<bool>(web.Get("/")); }, 30000))
            return "the web server does not answer: " + r.Log();
        r.login = LogInOverHttp(web, kPassword, "/api/setup", SetupCodeOf(r.nvr));
        return r.login.cookie.empty() ? "no login" : "";
    }

    // The segments of a recorder's channel 1 the bucket's day indexes name. A read is tried
    // again for 5 s: the gateway may answer 500 while the uploader rewrites the index.
    static std::vector<recvault::ArchivedSegment> Indexed(const Recorder& r) {
        std::vector<recvault::ArchivedSegment> all;
        std::vector<s3link::ObjectInfo> objects;
        if (!Bucket()->List(r.id + "/01/", objects).ok()) return all;
        for (const s3link::ObjectInfo& o : objects) {
            if (!o.key.ends_with(std::string("/") + recvault::kArchiveDayIndexName)) continue;
            std::vector<std::uint8_t> data;
            if (!WaitUntil([&] { return Bucket()->GetRange(o.key, 0, -1, data).ok(); }, 5000))
                continue;
            for (const recvault::ArchivedSegment& s : recvault::ParseArchiveDayIndex(data))
                all.push_back(s);
        }
        return all;
    }

    static inline CephGateway* gateway_ = nullptr;
    static inline Recorder* a_ = nullptr;
    static inline Recorder* b_ = nullptr;
    static inline std::string skip_, setup_;
};

TEST_F(ArchiveEndToEnd, TwoRecordersShareTheBucketAndARecycledSpanPlaysFromTheArchive) {
    Recorder& a = *a_;
    Recorder& b = *b_;
    // Both recorders' segments are in the bucket, each named by its day's index.
    const auto sizes = [&](const Recorder& r) {
        std::map<std::string, std::int64_t> found;
        std::vector<s3link::ObjectInfo> objects;
        if (Bucket()->List(r.id + "/01/", objects).ok())
            for (const s3link::ObjectInfo& o : objects) found[o.key] = o.size;
        return found;
    };
    for (Recorder* r : {&a, &b}) {
        ASSERT_TRUE(WaitUntil([&] { return Indexed(*r).size() >= 3; }, 60000)) << r->Log();
        const std::map<std::string, std::int64_t> objects = sizes(*r);
        for (const recvault::ArchivedSegment& s : Indexed(*r)) {
            EXPECT_EQ(s.chNo, 1);
            EXPECT_EQ(s.key.rfind(r->id + "/01/", 0), 0u) << s.key;
            ASSERT_EQ(objects.count(s.key), 1u) << s.key;
            EXPECT_GT(objects.at(s.key), 0) << s.key;
        }
    }

    // Each recorder's fleet lists both, itself marked.
    for (Recorder* r : {&a, &b}) {
        std::string body;
        EXPECT_TRUE(WaitUntil(
            [&] {
                auto res = r->Web()->Get("/api/fleet", r->login.Headers(false));
                body = res ? res->body : std::string();
                return res && res->status == 200 &&
                       body.find("\"id\":\"" + a.id + "\"") != std::string::npos &&
                       body.find("\"id\":\"" + b.id + "\"") != std::string::npos;
            },
            30000))
            << body;
        EXPECT_NE(body.find("\"self\":\"" + r->id + "\""), std::string::npos) << body;
        EXPECT_NE(body.find("\"url\":\"http://127.0.0.1:" + std::to_string(r->ports.web) + "/\""),
                  std::string::npos)
            << body;
        EXPECT_EQ(Count(body, "\"lastSeenUtc\""), 2) << body;
    }

    // A recycles what the archive holds: its first segment is gone from the drive.
    ASSERT_TRUE(WaitUntil([&] { return !Recycled(a.Log()).empty(); }, 60000)) << a.Log();
    const auto [from, to] = Recycled(a.Log()).front();
    EXPECT_EQ(Count(a.Log(), kFallback), 0);
    {
        recvault::IndexDb db;
        ASSERT_TRUE(db.OpenReadOnly(a.record + "/index.sqlite"));
        EXPECT_FALSE(db.RecycledInRange(1, from, to + 1).empty());
        EXPECT_TRUE(db.SegmentsInRange(1, from, to).empty());
    }
    const auto indexed = Indexed(a);
    EXPECT_TRUE(std::any_of(indexed.begin(), indexed.end(),
                            [&](const auto& s) { return s.startUtcMs == from; }));

    // Its recordings API serves the span from the archive, as an MP4 that plays.
    auto web = a.Web();
    std::tm local{};
    const std::time_t fromS = static_cast<std::time_t>(from / 1000);
    localtime_r(&fromS, &local);
    char date[16];
    std::strftime(date, sizeof date, "%Y-%m-%d", &local);
    auto day =
        web->Get("/api/recordings/day?ch=1&date=" + std::string(date), a.login.Headers(false));
    ASSERT_TRUE(day);
    ASSERT_EQ(day->status, 200) << day->body;
    EXPECT_NE(day->body.find("\"archived\":[["), std::string::npos) << day->body;
    EXPECT_EQ(day->body.find("archiveProblem"), std::string::npos) << day->body;
    auto clip = web->Get(
        "/api/recordings/export?ch=1&from=" + std::to_string(from) + "&to=" + std::to_string(to),
        a.login.Headers(false));
    ASSERT_TRUE(clip);
    ASSERT_EQ(clip->status, 200) << clip->body;
    const std::string path = a.home / "archived.mp4";
    std::ofstream(path, std::ios::binary) << clip->body;
    const std::vector<ProbedPacket> packets = ProbePackets(path);
    EXPECT_GE(packets.size(), static_cast<std::size_t>((to - from) / 1000.0 / kFrameSeconds) - 2)
        << clip->body.size() << " bytes";
    EXPECT_LE(LongestStep(packets), 1.5 * kFrameSeconds + 0.002);
    ASSERT_FALSE(packets.empty());
    EXPECT_TRUE(packets.front().key);
    EXPECT_TRUE(fs::exists(a.nvr + "/WebServer/archive-cache"));

    // Chromium: A's Fleet page shows both recorders, its Playback plays the recycled span.
    ChildProcess browser;
    const std::string out = a.home / "screenshots";
    ASSERT_TRUE(browser.Start("/usr/bin/node",
                              {std::string(ZEB_WEB_NODE_DIR) + "/archive_e2e_browser.mjs", "--base",
                               "http://127.0.0.1:" + std::to_string(a.ports.web), "--password",
                               kPassword, "--at", std::to_string(from + 200), "--out", out},
                              {{"CHROMIUM", "/usr/bin/chromium"}}, a.home / "browser"));
    int status = -1;
    const bool ended = browser.Wait(120000, &status);
    if (!ended) browser.Kill();
    EXPECT_TRUE(ended && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << browser.StdOut() << browser.StdErr();
    EXPECT_NE(browser.StdOut().find("archive browser: 1 passed"), std::string::npos)
        << browser.StdOut() << browser.StdErr();
}

TEST_F(ArchiveEndToEnd, RecordingGoesOnWhileTheGatewayIsStoppedAndTheOutageIsUploadedAfter) {
    Recorder& a = *a_;
    Recorder& b = *b_;
    for (Recorder* r : {&a, &b}) {
        ASSERT_TRUE(
            WaitUntil([&] { return r->ClosedNotArchived() == 0 && !r->Rows().empty(); }, 60000))
            << r->Log();
        EXPECT_EQ(Count(r->Log(), kDown), 0) << r->Log();
    }
    const std::int64_t stopped = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    ASSERT_TRUE(gateway_->StopRadosGateway());

    // Both keep recording: the outage is logged once; A, whose drive has no archived segment
    // left, recycles the oldest unarchived ones and says so once; B keeps its segments.
    for (Recorder* r : {&a, &b})
        EXPECT_TRUE(WaitUntil([&] { return Count(r->Log(), kDown) >= 1; }, 30000)) << r->Log();
    EXPECT_TRUE(WaitUntil([&] { return Count(a.Log(), kFallback) >= 1; }, 30000)) << a.Log();
    const int recycledBefore = Count(a.Log(), kRecycled);
    const std::int64_t newestBefore = a.Rows().empty() ? 0 : a.Rows().back().startUtcMs;
    EXPECT_TRUE(WaitUntil([&] { return b.ClosedNotArchived() >= 3; }, 30000)) << b.Log();
    EXPECT_TRUE(WaitUntil(
        [&] {
            const auto rows = a.Rows();
            return Count(a.Log(), kRecycled) > recycledBefore && !rows.empty() &&
                   rows.back().startUtcMs > newestBefore;
        },
        30000))
        << a.Log();
    for (Recorder* r : {&a, &b}) {
        EXPECT_EQ(Count(r->Log(), kDown), 1) << r->Log();
        EXPECT_EQ(Count(r->Log(), kBack), 0) << r->Log();
        EXPECT_EQ(Count(r->Log(), "[store] C: full and nothing left to recycle"), 0) << r->Log();
    }
    EXPECT_EQ(Count(a.Log(), kFallback), 1) << a.Log();
    EXPECT_EQ(Count(b.Log(), "[store] C: recycled "), 0) << b.Log();

    // radosgw back on its ports: the return logged once, every closed segment of B uploaded,
    // A recycling archived segments only again.
    ASSERT_TRUE(gateway_->StartRadosGateway());
    for (Recorder* r : {&a, &b})
        EXPECT_TRUE(WaitUntil([&] { return Count(r->Log(), kBack) >= 1; }, 90000)) << r->Log();
    // Until its uploader saw the gateway again A fell back; from then on it waits for uploads.
    const std::int64_t back = static_cast<std::int64_t>(std::time(nullptr) + 1) * 1000;
    std::vector<recvault::SegmentRow> closed;
    EXPECT_TRUE(WaitUntil(
        [&] {
            closed.clear();
            return b.ClosedNotArchived(&closed) == 0;
        },
        60000))
        << b.Log();
    std::vector<std::int64_t> later;  // A's segments recorded since then and recycled
    EXPECT_TRUE(WaitUntil(
        [&] {
            later.clear();
            for (const auto& [start, end] : Recycled(a.Log()))
                if (start >= back) later.push_back(start);
            return later.size() >= 2;
        },
        30000))
        << a.Log();
    std::set<std::int64_t> archived;
    for (const recvault::ArchivedSegment& s : Indexed(a)) archived.insert(s.startUtcMs);
    for (std::int64_t start : later) EXPECT_EQ(archived.count(start), 1u) << start << a.Log();
    for (Recorder* r : {&a, &b}) {
        EXPECT_EQ(Count(r->Log(), kDown), 1) << r->Log();
        EXPECT_EQ(Count(r->Log(), kBack), 1) << r->Log();
    }
    EXPECT_EQ(Count(a.Log(), kFallback), 1) << a.Log();

    // A recorded without a hole: its recycled and kept segments follow each other.
    std::vector<std::pair<std::int64_t, std::int64_t>> spans = Recycled(a.Log());
    for (const recvault::SegmentRow& r : a.Rows()) spans.emplace_back(r.startUtcMs, r.endUtcMs);
    std::sort(spans.begin(), spans.end());
    ASSERT_GT(spans.size(), 10u);
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_LE(spans[i].first - spans[i - 1].second, 1.5 * kFrameSeconds * 1000)
            << spans[i - 1].second << " .. " << spans[i].first;

    // B's segments of the outage are in the bucket with their bytes, and hold every frame:
    // no step over 1.5 frames from before the stop to after the return.
    std::map<std::string, std::int64_t> sizes;
    std::vector<s3link::ObjectInfo> objects;
    ASSERT_TRUE(Bucket()->List(b.id + "/01/", objects).ok());
    for (const s3link::ObjectInfo& o : objects) sizes[o.key] = o.size;
    std::sort(closed.begin(), closed.end(),
              [](const auto& x, const auto& y) { return x.startUtcMs < y.startUtcMs; });
    std::vector<double> times;
    int during = 0;
    for (const recvault::SegmentRow& r : closed) {
        const std::string key = recvault::ArchiveSegmentKey(b.id, r);
        ASSERT_EQ(sizes.count(key), 1u) << key;
        EXPECT_EQ(sizes[key], static_cast<std::int64_t>(fs::file_size(b.record + "/" + r.path)))
            << key;
        if (r.endUtcMs < stopped - 4000) continue;
        during += r.startUtcMs >= stopped;
        for (const ProbedPacket& p : ProbePackets(b.record + "/" + r.path))
            times.push_back(static_cast<double>(r.startUtcMs) / 1000.0 + p.ptsSeconds);
    }
    EXPECT_GE(during, 3);
    std::sort(times.begin(), times.end());
    ASSERT_GT(times.size(), 100u);
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    EXPECT_LE(longest, 1.5 * kFrameSeconds + 0.002);
    const double expected = (times.back() - times.front()) / kFrameSeconds + 1;
    EXPECT_NEAR(static_cast<double>(times.size()), expected, 2.0);
}

}  // namespace
}  // namespace zeb::test
