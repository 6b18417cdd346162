// Reading from the archive with the in-memory object store: the day's timeline merging local
// and archived spans, local copies preferred, an archived span exported as a local one, the
// cache's cap with the least recently used copy out, and a down archive's answers; another
// recorder's recordings named by its id, the day indexes kept in memory and a failure
// remembered for a while (on a virtual clock).
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>

#include "archive/fleet.h"
#include "recvault/time_util.h"
#include "s3link/crc32c.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/fake_object_store.h"
#include "support/ffprobe_packets.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/archive_reader.h"
#include "webserver/archived_store.h"
#include "webserver/recordings.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;

// Channel 1, 2026-12-24: 12:00:00 for 10 s on D, which is archived and then no longer named
// by storage.xml (its copies are the archive's only), and 12:00:20 for 6 s on C, archived
// too and still local. Segments of 2 s, 10 fps. Another recorder of the fleet archived
// 12:00:40 for 6 s of its channel 1 into the same bucket (from drive E, which this recorder
// does not know).
const std::int64_t kT0 = UtcMs(2026, 12, 24, 12);
constexpr char kOtherId[] = "6f1c2b3a-4d5e-4f60-8a7b-9c0d1e2f3a4b";

struct Answer {
    int status = 0;
    std::string body;
};

class ArchiveRead : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        tmp_ = new TempDir();
        drives_ = new FakeDriveTable();
        store_ = std::make_shared<FakeObjectStore>();
        store_->SetChecksum([](const std::vector<std::uint8_t>& data) {
            return s3link::Crc32c(0, data.data(), data.size());
        });
        drives_->AddDrive('C', *tmp_ / "c");
        drives_->AddDrive('D', *tmp_ / "d");
        const std::string nvr = *tmp_ / "nvr";
        fs::create_directories(nvr + "/Web/xml");
        std::ofstream(nvr + "/Web/xml/storage.xml")
            << "<?xml version=\"1.0\"?>\r\n<Storage><storage><DrvName>C</DrvName><DrvEn>1</DrvEn>"
               "</storage></Storage>\r\n";
        recorderId_ = WriteArchiveSettings(nvr, "https://archive.example", "zeb", "AK", "SK");
        ASSERT_FALSE(recorderId_.empty());
        const std::vector<Frame> frames = MakeFrames(tmp_->path(), FS_CODEC_H264, 10, 10, 10);
        recorder_ = new ArchivingRecorder(*drives_, recorderId_, store_, uploaderClock_);
        ASSERT_TRUE(recorder_->Record('D', 1, frames, kT0, 10));
        ASSERT_TRUE(recorder_->Record('C', 1, frames, kT0 + 20000, 6));
        drives_->AddDrive('E', *tmp_ / "e");
        other_ = new ArchivingRecorder(*drives_, kOtherId, store_, uploaderClock_);
        ASSERT_TRUE(other_->Record('E', 1, frames, kT0 + 40000, 6));
        archive::FleetRegistration r;
        r.id = kOtherId;
        r.name = "North yard";
        r.lastSeenUtc = kT0 / 1000;
        r.channels = {{1, "Gate", true, true}};
        store_->PutText(archive::FleetKey(kOtherId), archive::FleetRegistrationJson(r));
    }
    static void TearDownTestSuite() {
        delete other_;
        delete recorder_;
        store_.reset();
        delete drives_;
        delete tmp_;
    }
    void SetUp() override {
        store_->SetDown(false);
        cache_ = (fs::path(tmp_->path()) / ("cache" + std::to_string(++cases_))).string();
    }

    static std::string Nvr() { return *tmp_ / "nvr"; }
    std::unique_ptr<web::ArchiveReader> Reader(std::int64_t cacheBytes = std::int64_t{1} << 30,
                                               platform::IClock* clock = nullptr,
                                               const std::string& nvr = Nvr()) {
        web::ArchiveReaderOptions o;
        o.cacheBytes = cacheBytes;
        o.clock = clock;
        return std::make_unique<web::ArchiveReader>(
            nvr, cache_, o, [](const s3link::StoreConfig&) { return store_; });
    }
    std::unique_ptr<web::Recordings> Server(std::unique_ptr<web::ArchiveReader> reader = nullptr) {
        return std::make_unique<web::Recordings>(drives_, Nvr() + "/Web/xml", clock_,
                                                 reader ? std::move(reader) : Reader());
    }
    // The requests the store answered (or refused) so far.
    static int Requests() {
        const FakeObjectStore::Counters c = store_->Count();
        return c.gets + c.heads + c.lists;
    }
    static httplib::Request Query(const std::vector<std::pair<std::string, std::string>>& params) {
        httplib::Request req;
        for (const auto& [k, v] : params) req.params.emplace(k, v);
        return req;
    }
    // ?recorder= when set.
    static httplib::Request Query(std::vector<std::pair<std::string, std::string>> params,
                                  const std::optional<std::string>& recorder) {
        if (recorder) params.emplace_back("recorder", *recorder);
        return Query(params);
    }
    Answer Day(web::Recordings& r, const std::optional<std::string>& recorder = std::nullopt) {
        httplib::Response res;
        r.HandleDay(Query({{"ch", "1"}, {"date", "2026-12-24"}}, recorder), res);
        return {res.status, res.body};
    }
    // The whole export of [from, to), its bytes as the server would send them.
    Answer Export(web::Recordings& r, std::int64_t from, std::int64_t to,
                  const std::optional<std::string>& recorder = std::nullopt) {
        httplib::Response res;
        r.HandleExport(
            Query({{"ch", "1"}, {"from", std::to_string(from)}, {"to", std::to_string(to)}},
                  recorder),
            res, [] { return true; });
        if (!res.content_provider_) return {res.status, res.body};
        std::string bytes;
        httplib::DataSink sink;
        sink.write = [&bytes](const char* d, std::size_t n) {
            bytes.append(d, n);
            return true;
        };
        sink.done = [] {};
        sink.is_writable = [] { return true; };
        EXPECT_TRUE(res.content_provider_(0, res.content_length_, sink));
        return {200, bytes};
    }
    Answer Play(web::Recordings& r, std::int64_t at,
                const std::optional<std::string>& recorder = std::nullopt) {
        httplib::Response res;
        r.HandlePlay(Query({{"ch", "1"}, {"at", std::to_string(at)}}, recorder), res,
                     [] { return true; });
        return {res.content_provider_ ? 200 : res.status, res.body};
    }
    std::vector<std::string> CacheFiles() const {
        std::vector<std::string> out;
        std::error_code ec;
        for (const auto& e : fs::directory_iterator(cache_, ec))
            out.push_back(e.path().filename().string());
        std::sort(out.begin(), out.end());
        return out;
    }
    static std::string Span(std::int64_t from, std::int64_t to) {
        return "[" + std::to_string(from) + "," + std::to_string(to) + "]";
    }

    static TempDir* tmp_;
    static FakeDriveTable* drives_;
    static std::shared_ptr<FakeObjectStore> store_;
    static inline FakeClock uploaderClock_{UtcMs(2026, 12, 25, 9)};
    static inline ArchivingRecorder* recorder_ = nullptr;
    static inline ArchivingRecorder* other_ = nullptr;
    static std::string recorderId_;
    static int cases_;
    FakeClock clock_{UtcMs(2026, 12, 25, 9)};
    std::string cache_;
};

TempDir* ArchiveRead::tmp_ = nullptr;
FakeDriveTable* ArchiveRead::drives_ = nullptr;
std::shared_ptr<FakeObjectStore> ArchiveRead::store_;
std::string ArchiveRead::recorderId_;
int ArchiveRead::cases_ = 0;

TEST_F(ArchiveRead, TheDayMergesLocalSpansWithArchivedOnesMarked) {
    auto server = Server();
    const Answer a = Day(*server);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string& b = a.body;
    // Both spans in the timeline; the archive's only one marked, the local one not.
    EXPECT_NE(b.find("\"spans\":[[" + std::to_string(kT0) + ","), std::string::npos) << b;
    EXPECT_NE(b.find("],[" + std::to_string(kT0 + 20000) + ","), std::string::npos) << b;
    EXPECT_NE(b.find("\"archived\":[[" + std::to_string(kT0) + ","), std::string::npos) << b;
    EXPECT_EQ(b.find("\"archived\":[[" + std::to_string(kT0) + "," + std::to_string(kT0 + 20000)),
              std::string::npos)
        << b;
    const std::string archived = b.substr(b.find("\"archived\":"));
    EXPECT_EQ(archived.substr(0, archived.find("]]")).find(std::to_string(kT0 + 20000)),
              std::string::npos)
        << b;
    // The archived span is no gap.
    EXPECT_EQ(b.find(",\"gaps\":[[" + std::to_string(UtcMs(2026, 12, 24)) + "," +
                     std::to_string(kT0 + 20000) + "]"),
              std::string::npos)
        << b;
    EXPECT_EQ(b.find("archiveProblem"), std::string::npos) << b;
    EXPECT_NE(b.find("\"codec\":\"h264\""), std::string::npos) << b;
    EXPECT_TRUE(CacheFiles().empty());  // the day reads the day index only
}

TEST_F(ArchiveRead, LocalCopiesArePreferredOverArchivedOnes) {
    auto server = Server();
    const std::vector<web::Recordings::Segment> segments = server->SegmentsOf(1, kT0, kT0 + 60000);
    ASSERT_EQ(segments.size(), 8u);
    for (const web::Recordings::Segment& s : segments) {
        EXPECT_EQ(s.archiveKey.empty(), s.startUtcMs >= kT0 + 20000) << s.path;
        if (!s.archiveKey.empty()) {
            EXPECT_EQ(s.archiveKey.rfind(recorderId_ + "/01/2026-12-24/", 0), 0u) << s.archiveKey;
        }
    }
    const Answer a = Export(*server, kT0 + 20000, kT0 + 26000);
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_TRUE(CacheFiles().empty());  // nothing fetched for a local span
}

TEST_F(ArchiveRead, AnArchivedSpanExportsAsALocalOne) {
    auto server = Server();
    const Answer a = Export(*server, kT0, kT0 + 10000);
    ASSERT_EQ(a.status, 200) << a.body;
    const std::string path = *tmp_ / "archived.mp4";
    std::ofstream(path, std::ios::binary) << a.body;
    EXPECT_EQ(ProbePackets(path).size(), 100u);
    const std::vector<std::string> files = CacheFiles();
    ASSERT_EQ(files.size(), 5u);
    for (const std::string& f : files) EXPECT_EQ(f.rfind("01-2026-12-24-", 0), 0u) << f;
    // Across the archive's end and the local start: one file from both.
    const Answer both = Export(*server, kT0, kT0 + 26000);
    ASSERT_EQ(both.status, 200) << both.body;
    const std::string bothPath = *tmp_ / "both.mp4";
    std::ofstream(bothPath, std::ios::binary) << both.body;
    EXPECT_EQ(ProbePackets(bothPath).size(), 160u);
    EXPECT_EQ(Play(*server, kT0 + 3000).status, 200);
}

TEST_F(ArchiveRead, TheCacheKeepsItsCapWithTheLeastRecentlyUsedCopyOut) {
    std::string problem;
    const std::vector<recvault::ArchivedSegment> all =
        Reader()->Segments(1, kT0, kT0 + 10000, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_EQ(all.size(), 5u);
    const auto size = [&all](std::size_t i) {
        return static_cast<std::int64_t>(store_->Get(all[i].key).data.size());
    };
    // Room for the first four but one byte.
    const std::int64_t cap = size(0) + size(1) + size(2) + size(3) - 1;
    fs::create_directories(cache_);
    std::ofstream(cache_ + "/.9-left-by-a-stop.mp4") << "partial";
    auto reader = Reader(cap);
    EXPECT_TRUE(CacheFiles().empty());  // a partial file of an earlier run is gone
    std::vector<std::string> paths;
    for (int i = 0; i < 3; ++i) {
        paths.push_back(reader->Fetch(all[static_cast<std::size_t>(i)], problem));
        ASSERT_FALSE(paths.back().empty()) << problem;
        EXPECT_EQ(static_cast<std::int64_t>(fs::file_size(paths.back())),
                  size(static_cast<std::size_t>(i)));
    }
    const int gets = store_->Count().gets;
    EXPECT_EQ(reader->Fetch(all[0], problem), paths[0]);  // used again, not fetched again
    EXPECT_EQ(store_->Count().gets, gets);
    const std::string fourth = reader->Fetch(all[3], problem);
    ASSERT_FALSE(fourth.empty()) << problem;
    // The second copy was the least recently used.
    EXPECT_TRUE(fs::exists(paths[0]));
    EXPECT_FALSE(fs::exists(paths[1]));
    EXPECT_TRUE(fs::exists(paths[2]));
    EXPECT_TRUE(fs::exists(fourth));
    std::int64_t total = 0;
    for (const std::string& f : CacheFiles()) total += fs::file_size(cache_ + "/" + f);
    EXPECT_LE(total, cap);
    // A fetch that fails leaves nothing behind.
    store_->SetDown(true);
    EXPECT_TRUE(reader->Fetch(all[4], problem).empty());
    EXPECT_EQ(problem, "The archive cannot be reached (could not connect to the gateway).");
    EXPECT_EQ(CacheFiles().size(), 3u);
}

// The day index holds each upload's CRC-32C: a copy that does not match it is refused and
// not kept; the object made whole again is fetched.
TEST_F(ArchiveRead, ADamagedCopyIsRefusedAndNotKept) {
    std::string problem;
    auto reader = Reader();
    const std::vector<recvault::ArchivedSegment> all =
        reader->Segments(1, kT0, kT0 + 10000, problem);
    ASSERT_TRUE(problem.empty()) << problem;
    ASSERT_FALSE(all.empty());
    const recvault::ArchivedSegment& s = all[0];
    const std::vector<std::uint8_t> data = store_->Get(s.key).data;
    ASSERT_EQ(s.crc32c, s3link::Crc32c(0, data.data(), data.size()));
    for (const std::size_t at : {std::size_t{0}, data.size() / 2, data.size() - 1}) {
        SCOPED_TRACE(at);
        ASSERT_TRUE(store_->Corrupt(s.key, at));
        EXPECT_TRUE(reader->Fetch(s, problem).empty());
        EXPECT_EQ(problem,
                  "The archived segment is damaged: its copy does not match the checksum the "
                  "archive's index holds.");
        EXPECT_TRUE(CacheFiles().empty());
        ASSERT_TRUE(store_->Corrupt(s.key, at));  // the same byte back
    }
    problem.clear();
    const std::string path = reader->Fetch(s, problem);
    ASSERT_FALSE(path.empty()) << problem;
    EXPECT_EQ(static_cast<std::size_t>(fs::file_size(path)), data.size());
    // A line without a checksum (an older upload) is served as the archive answers it.
    ASSERT_GT(all.size(), 1u);
    recvault::ArchivedSegment older = all[1];
    older.crc32c = -1;
    ASSERT_TRUE(store_->Corrupt(older.key));
    EXPECT_FALSE(reader->Fetch(older, problem).empty()) << problem;
    ASSERT_TRUE(store_->Corrupt(older.key));
}

// Play and export go through the same check: a damaged object is not served.
TEST_F(ArchiveRead, ADamagedObjectIsNotLocalizedForPlayOrExport) {
    auto server = Server();
    std::vector<web::Recordings::Segment> segments = server->SegmentsOf(1, kT0, kT0 + 10000);
    ASSERT_EQ(segments.size(), 5u);
    ASSERT_GE(segments[0].archiveCrc32c, 0);
    ASSERT_TRUE(store_->Corrupt(segments[0].archiveKey, 100));
    std::string problem;
    EXPECT_FALSE(server->Localize(segments[0], problem));
    EXPECT_EQ(problem,
              "The archived segment is damaged: its copy does not match the checksum the "
              "archive's index holds.");
    EXPECT_TRUE(segments[0].folder.empty());
    EXPECT_TRUE(CacheFiles().empty());
    EXPECT_NE(Export(*server, kT0, kT0 + 10000).status, 200);
    ASSERT_TRUE(store_->Corrupt(segments[0].archiveKey, 100));
    EXPECT_TRUE(server->Localize(segments[0], problem)) << problem;
}

TEST_F(ArchiveRead, ADownArchiveIsAnsweredInWordsAndLocalSpansStillServe) {
    store_->SetDown(true);
    auto server = Server();
    const Answer day = Day(*server);
    ASSERT_EQ(day.status, 200) << day.body;
    EXPECT_NE(day.body.find("\"archived\":[],\"archiveProblem\":\"The archive cannot be reached "
                            "(could not connect to the gateway).\""),
              std::string::npos)
        << day.body;
    EXPECT_NE(day.body.find("\"spans\":[[" + std::to_string(kT0 + 20000) + ","), std::string::npos)
        << day.body;
    // A range the drives do not hold: the archive's state, not "nothing recorded".
    for (const Answer& gone : {Export(*server, kT0, kT0 + 10000), Play(*server, kT0 + 3000)}) {
        EXPECT_EQ(gone.status, 503) << gone.body;
        EXPECT_NE(gone.body.find("The archive cannot be reached (could not connect to the "
                                 "gateway). Recordings kept only in the archive cannot be played "
                                 "or exported until it answers."),
                  std::string::npos)
            << gone.body;
    }
    EXPECT_EQ(Export(*server, kT0 + 20000, kT0 + 26000).status, 200);
    EXPECT_EQ(Play(*server, kT0 + 21000).status, 200);
}

TEST_F(ArchiveRead, AnArchiveThatGoesDownBetweenListingAndFetchingAnswers503) {
    auto server = Server();
    std::vector<web::Recordings::Segment> segments = server->SegmentsOf(1, kT0, kT0 + 10000);
    ASSERT_EQ(segments.size(), 5u);
    store_->SetDown(true);
    std::string problem;
    EXPECT_FALSE(server->Localize(segments[0], problem));
    EXPECT_EQ(problem, "The archive cannot be reached (could not connect to the gateway).");
    EXPECT_TRUE(segments[0].folder.empty());
    EXPECT_TRUE(CacheFiles().empty());
}

// The recorder a request names: this one by default or by its own id, another one of the
// fleet by its id (its archived spans only), and the refusals.
TEST_F(ArchiveRead, ARecorderIsNamedByItsIdAndCheckedAgainstTheFleet) {
    const std::string own = "\"spans\":[[" + std::to_string(kT0) + ",";
    const std::string other = "\"spans\":[[" + std::to_string(kT0 + 40000) + ",";
    const std::string unknown = "0a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";
    struct Case {
        const char* what;
        std::optional<std::string> recorder;
        int status;
        std::string has;
    };
    const std::vector<Case> cases = {
        {"none: this recorder", std::nullopt, 200, own},
        {"this recorder's id", recorderId_, 200, own},
        {"another of the fleet", kOtherId, 200, other},
        {"empty", "", 400, "Give the recorder as recorder="},
        {"upper case", "6F1C2B3A-4D5E-4F60-8A7B-9C0D1E2F3A4B", 400, "a UUID in lower case"},
        {"a path", "../" + std::string(kOtherId), 400, "a UUID in lower case"},
        {"a key's folder", std::string(kOtherId) + "/01", 400, "a UUID in lower case"},
        {"not registered", unknown, 404,
         "No recorder " + unknown + " is registered in the archive's fleet."},
    };
    auto server = Server();
    for (const Case& c : cases) {
        const Answer a = Day(*server, c.recorder);
        EXPECT_EQ(a.status, c.status) << c.what << ": " << a.body;
        EXPECT_NE(a.body.find(c.has), std::string::npos) << c.what << ": " << a.body;
        // Play and export refuse alike.
        if (c.status != 200) {
            EXPECT_EQ(Play(*server, kT0 + 41000, c.recorder).status, c.status) << c.what;
            EXPECT_EQ(Export(*server, kT0, kT0 + 60000, c.recorder).status, c.status) << c.what;
        }
    }
    // The other recorder's day: its archive only, marked as such, no drive of this one.
    const Answer day = Day(*server, std::string(kOtherId));
    EXPECT_NE(day.body.find("\"recorder\":\"" + std::string(kOtherId) + "\""), std::string::npos)
        << day.body;
    EXPECT_NE(day.body.find("\"drives\":0"), std::string::npos) << day.body;
    EXPECT_NE(day.body.find("\"archived\":[[" + std::to_string(kT0 + 40000) + ","),
              std::string::npos)
        << day.body;
    EXPECT_EQ(day.body.find("[" + std::to_string(kT0) + ","), std::string::npos) << day.body;
    // Its span plays and exports; its copies are named by its id in the cache.
    const Answer clip = Export(*server, kT0, kT0 + 60000, std::string(kOtherId));
    ASSERT_EQ(clip.status, 200) << clip.body;
    const std::string path = *tmp_ / "other.mp4";
    std::ofstream(path, std::ios::binary) << clip.body;
    EXPECT_EQ(ProbePackets(path).size(), 60u);
    EXPECT_EQ(Play(*server, kT0 + 41000, std::string(kOtherId)).status, 200);
    const std::vector<std::string> files = CacheFiles();
    ASSERT_EQ(files.size(), 3u);
    for (const std::string& f : files)
        EXPECT_EQ(f.rfind(std::string(kOtherId) + "-01-2026-12-24-", 0), 0u) << f;
    // This recorder's own range of the same channel holds none of the other's segments.
    EXPECT_EQ(server->SegmentsOf(1, kT0 + 40000, kT0 + 46000).size(), 0u);
}

TEST_F(ArchiveRead, AnotherRecorderIsRefusedWhileArchivingIsOffAndAnsweredWhenTheArchiveIsDown) {
    const std::string off = *tmp_ / "off";
    fs::create_directories(off);
    auto server = Server(Reader(std::int64_t{1} << 30, nullptr, off));
    const Answer a = Day(*server, std::string(kOtherId));
    EXPECT_EQ(a.status, 404) << a.body;
    EXPECT_NE(a.body.find("Archiving is off"), std::string::npos) << a.body;

    store_->SetDown(true);
    auto down = Server();
    for (const Answer& b :
         {Day(*down, std::string(kOtherId)), Play(*down, kT0 + 41000, std::string(kOtherId))}) {
        EXPECT_EQ(b.status, 503) << b.body;
        EXPECT_NE(b.body.find("The archive cannot be reached (could not connect to the gateway)."),
                  std::string::npos)
            << b.body;
    }
}

// A past day's index is read once and then only asked whether it changed, once a minute; a
// day that may still grow is read again after 15 s.
TEST_F(ArchiveRead, DayIndexesAreKeptAndReadAgainOnlyWhenTheyMayHaveChanged) {
    FakeClock clock{UtcMs(2026, 12, 25, 9)};  // the 24th is past
    auto reader = Reader(std::int64_t{1} << 30, &clock);
    std::string problem;
    const auto count = [&](const std::string& who = {}) {
        return reader->Segments(1, kT0, kT0 + 60000, problem, who).size();
    };
    int before = Requests();
    EXPECT_EQ(count(), 8u);
    EXPECT_EQ(Requests() - before, 2);  // HEAD, then the index
    before = Requests();
    EXPECT_EQ(count(), 8u);
    clock.Advance(59000);
    EXPECT_EQ(count(), 8u);
    EXPECT_EQ(Requests(), before);  // kept
    clock.Advance(2000);
    EXPECT_EQ(count(), 8u);
    EXPECT_EQ(Requests() - before, 1);  // asked, unchanged
    // The index changed (a late upload): read again at the next check.
    const std::string key = recvault::ArchiveDayIndexKey(recorderId_, 1, "2026-12-24");
    const std::string saved = store_->Text(key);
    store_->PutText(key, saved.substr(0, saved.find('\n') + 1));
    clock.Advance(61000);
    before = Requests();
    EXPECT_EQ(count(), 1u);
    EXPECT_EQ(Requests() - before, 2);
    store_->PutText(key, saved);
    // Each recorder's index is an entry of its own.
    before = Requests();
    EXPECT_EQ(count(kOtherId), 3u);
    EXPECT_EQ(Requests() - before, 2);
    EXPECT_TRUE(problem.empty()) << problem;

    // Today: read (no HEAD) and kept 15 s.
    FakeClock today{kT0 + 3600000};
    auto fresh = Reader(std::int64_t{1} << 30, &today);
    const auto listed = [&] { return fresh->Segments(1, kT0, kT0 + 60000, problem).size(); };
    before = Requests();
    EXPECT_EQ(listed(), 8u);
    EXPECT_EQ(Requests() - before, 1);
    today.Advance(14000);
    EXPECT_EQ(listed(), 8u);
    EXPECT_EQ(Requests() - before, 1);
    today.Advance(2000);
    EXPECT_EQ(listed(), 8u);
    EXPECT_EQ(Requests() - before, 2);
}

TEST_F(ArchiveRead, TheDayIndexesKeptAreBounded) {
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
    web::ArchiveReaderOptions o;
    o.clock = &clock;
    o.dayIndexEntries = 1;
    web::ArchiveReader reader(Nvr(), cache_, o, [](const s3link::StoreConfig&) { return store_; });
    std::string problem;
    const auto read = [&](const std::string& who) {
        const int before = Requests();
        reader.Segments(1, kT0, kT0 + 60000, problem, who);
        return Requests() - before;
    };
    EXPECT_EQ(read(recorderId_), 2);
    EXPECT_EQ(read(recorderId_), 0);
    EXPECT_EQ(read(kOtherId), 2);     // the first one out
    EXPECT_EQ(read(recorderId_), 2);  // read again
}

// A failure answers at once for 15 s, then the archive is asked again.
TEST_F(ArchiveRead, AFailureIsRememberedForAWhileThenTriedAgain) {
    FakeClock clock{UtcMs(2026, 12, 25, 9)};
    auto server = Server(Reader(std::int64_t{1} << 30, &clock));
    store_->SetDown(true);
    const std::string down = "The archive cannot be reached (could not connect to the gateway).";
    int before = Requests();
    EXPECT_EQ(Play(*server, kT0 + 3000).status, 503);
    EXPECT_EQ(Requests() - before, 1);
    before = Requests();
    clock.Advance(14000);
    for (const Answer& a : {Play(*server, kT0 + 3000), Export(*server, kT0, kT0 + 10000),
                            Day(*server), Day(*server, std::string(kOtherId))}) {
        EXPECT_NE(a.body.find(down), std::string::npos) << a.body;
    }
    EXPECT_EQ(Requests(), before);  // none asked meanwhile
    // Back up: still answered from memory until the time is over, then asked again.
    store_->SetDown(false);
    EXPECT_EQ(Play(*server, kT0 + 3000).status, 503);
    clock.Advance(2000);
    EXPECT_EQ(Play(*server, kT0 + 3000).status, 200);
    EXPECT_GT(Requests(), before);
    const Answer day = Day(*server);
    EXPECT_EQ(day.body.find("archiveProblem"), std::string::npos) << day.body;
}

TEST(ArchiveDayIndex, LinesWithoutAnObjectOrATimeAreLeftOut) {
    const std::string text =
        "{\"key\":\"r/01/2026-12-24/a.mp4\",\"file\":\"a.mp4\",\"channel\":1,\"start-utc-ms\":5,"
        "\"end-utc-ms\":9,\"codec\":\"h265\",\"bytes\":42}\n"
        "\n"
        "{\"file\":\"b.mp4\",\"channel\":1,\"start-utc-ms\":5,\"end-utc-ms\":9}\n"
        "{\"key\":\"r/01/2026-12-24/c.mp4\",\"file\":\"c.mp4\",\"channel\":1,\"end-utc-ms\":9}\n"
        "{\"key\":\"r/01/2026-12-24/d.mkv\",\"file\":\"d.mkv\",\"channel\":1,\"start-utc-ms\":x}\n"
        "not json";
    const auto got = recvault::ParseArchiveDayIndex({text.begin(), text.end()});
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].key, "r/01/2026-12-24/a.mp4");
    EXPECT_EQ(got[0].file, "a.mp4");
    EXPECT_EQ(got[0].chNo, 1);
    EXPECT_EQ(got[0].codec, FS_CODEC_H265);
    EXPECT_EQ(got[0].startUtcMs, 5);
    EXPECT_EQ(got[0].endUtcMs, 9);
    EXPECT_EQ(got[0].bytes, 42);
    EXPECT_EQ(got[0].crc32c, -1);  // none in the line
}

TEST(ArchiveDayIndex, TheChecksumIsReadWhenItIsAnUnsigned32BitNumber) {
    const struct {
        const char* value;
        std::int64_t crc;
    } cases[] = {
        {"0", 0},
        {"3808858755", 3808858755},
        {"4294967295", 4294967295},
        {"4294967296", -1},
        {"-1", -1},
        {"\"a\"", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        const std::string text =
            "{\"key\":\"r/01/2026-12-24/a.mp4\",\"file\":\"a.mp4\",\"channel\":1,"
            "\"start-utc-ms\":5,\"end-utc-ms\":9,\"crc32c\":" +
            std::string(c.value) + "}\n";
        const auto got = recvault::ParseArchiveDayIndex({text.begin(), text.end()});
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].crc32c, c.crc);
    }
}

}  // namespace
}  // namespace zeb::test
