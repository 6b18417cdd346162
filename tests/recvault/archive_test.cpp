// The archive: closed segments to the object store, the write path never waiting on it,
// outages, recycling behind confirmed copies, restarts, old index files and retention.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>

#include "recvault/archive_uploader.h"
#include "recvault/index_db.h"
#include "recvault/store.h"
#include "recvault/time_util.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/fake_object_store.h"
#include "support/recording_log.h"
#include "support/recvault_first_schema.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
namespace fs = std::filesystem;
using recvault::ArchiveConfig;
using recvault::ArchiveState;
using recvault::ArchiveUploader;
using recvault::IndexDb;
using recvault::RecVault;
using recvault::RecVaultOptions;
using recvault::SegmentRow;

constexpr const char* kRecorder = "0b5f6c1e-6a4c-4f51-9d0e-3c1f2a7b8e90";
constexpr const char* kDownLine =
    "[archive] archive unreachable: could not connect to the gateway; segments wait and uploads "
    "are retried";
constexpr const char* kBackLine = "[archive] archive reachable again; uploads go on";

// Waits (pacing only, up to 60 s) until done() holds; its last answer.
bool WaitUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 12000; ++i) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return done();
}

int CountLines(const RecordingLog& log, const std::string& prefix) {
    int n = 0;
    for (const std::string& line : log.Texts()) n += line.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
}

class ArchiveTest : public ::testing::Test {
  protected:
    void SetUp() override {
        drives.AddDrive('C', tmp / "c");
        frames = MakeFrames(tmp.path(), FS_CODEC_H264, 10, 10, 10);
        ASSERT_EQ(frames.size(), 100u);
        store = std::make_shared<FakeObjectStore>();
    }

    RecVaultOptions Options(ArchiveUploader* archive) {
        RecVaultOptions o = TestOptions(2);
        o.syncIntervalMs = 50;
        o.spaceCheckMs = 0;
        o.healthCheckMs = 20;
        o.archive = archive;
        return o;
    }
    std::unique_ptr<ArchiveUploader> MakeUploader(bool enabled = true, int archiveDays = 0) {
        recvault::ArchiveUploaderOptions o;
        o.minBackoffMs = 1;
        o.maxBackoffMs = 8;
        o.rescanMs = 20;
        auto uploader = std::make_unique<ArchiveUploader>(clock, &log, o);
        uploader->Configure(ArchiveConfig{enabled, kRecorder, archiveDays}, store);
        return uploader;
    }
    // Records seconds of channel 1 from start (segments of 2 s), and closes the store.
    void Record(ArchiveUploader* archive, int seconds, std::int64_t startMs) {
        RecVault vault(drives, &log, Options(archive));
        ASSERT_EQ(OpenStore(vault, "C"), 0);
        FS_HANDLE h = OpenChannel(vault, 1);
        ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, startMs, 10, seconds * 1000LL), 0);
        Drain(vault, 'C');
    }
    std::string Folder() { return tmp / "c/ZEB NVR Record"; }
    std::vector<SegmentRow> Rows() {
        IndexDb db;
        return db.Open(Folder() + "/index.sqlite") ? db.AllSegments() : std::vector<SegmentRow>{};
    }
    bool AllUploaded() {
        IndexDb db;
        if (!db.Open(Folder() + "/index.sqlite")) return false;
        std::vector<SegmentRow> rows = db.AllSegments();
        if (rows.empty()) return false;
        for (const SegmentRow& r : rows)
            if (db.GetArchiveState(r.id) != static_cast<int>(ArchiveState::Uploaded)) return false;
        return true;
    }
    std::string Key(const SegmentRow& r) { return recvault::ArchiveSegmentKey(kRecorder, r); }

    TempDir tmp;
    FakeDriveTable drives;
    RecordingLog log;
    FakeClock clock;
    std::vector<Frame> frames;
    std::shared_ptr<FakeObjectStore> store;
    const std::int64_t start = UtcMs(2026, 12, 24, 10);
};

TEST_F(ArchiveTest, AClosedSegmentIsUploadedWithItsKeyIndexRowAndDayIndex) {
    // The store's checksum of what it was sent goes into the day index (not the metadata,
    // which is sent before the body).
    store->SetChecksum([](const std::vector<std::uint8_t>& data) {
        return static_cast<std::uint32_t>(data.size()) + 7u;
    });
    auto uploader = MakeUploader();
    {
        RecVault vault(drives, &log, Options(uploader.get()));
        ASSERT_EQ(OpenStore(vault, "C"), 0);
        FS_HANDLE h = OpenChannel(vault, 1);
        // A motion event at 10:00:01 UTC, inside the first segment.
        std::time_t utc = static_cast<std::time_t>(start / 1000 + 1);
        std::tm fields{};
        gmtime_r(&utc, &fields);
        fields.tm_isdst = -1;
        _EVENT_RECORD_ ev{0, static_cast<std::int32_t>(std::mktime(&fields)), 1, FS_EVENT_MOTION,
                          1};
        ASSERT_EQ(vault.Event_Write(&h, &ev), 0);
        ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, start, 10, 0, 50), 0);
        vault.FS_CameraClose(&h);
        Drain(vault, 'C');
        ASSERT_TRUE(WaitUntil([&] { return AllUploaded(); }));
    }
    const std::vector<SegmentRow> rows = Rows();
    ASSERT_GE(rows.size(), 2u);
    const SegmentRow& first = rows.front();
    EXPECT_EQ(Key(first), std::string(kRecorder) + "/01/2026-12-24/100000.000.mp4");
    const FakeObjectStore::Object o = store->Get(Key(first));
    EXPECT_EQ(o.data.size(), fs::file_size(Folder() + "/" + first.path));
    const s3link::Metadata want = {
        {"channel", "1"},
        {"start-utc", "2026-12-24T10:00:00.000Z"},
        {"start-utc-ms", std::to_string(first.startUtcMs)},
        {"end-utc-ms", std::to_string(first.endUtcMs)},
        {"start-local-ms", std::to_string(first.startLocalMs)},
        {"duration-ms", std::to_string(first.endUtcMs - first.startUtcMs)},
        {"codec", "h264"},
        {"bytes", std::to_string(first.bytes)},
        {"frames", std::to_string(first.frames)},
        {"width", "320"},
        {"height", "240"},
        {"events", std::to_string(FS_EVENT_MOTION)}};
    EXPECT_EQ(o.meta, want);
    EXPECT_EQ(store->Get(Key(rows[1])).meta.at("events"), "0");
    // One line per segment in the day's index, each naming its object.
    const std::string index = store->Text(recvault::ArchiveDayIndexKey(kRecorder, 1, "2026-12-24"));
    int lines = 0;
    for (char c : index) lines += c == '\n' ? 1 : 0;
    EXPECT_EQ(lines, static_cast<int>(rows.size()));
    for (const SegmentRow& r : rows)
        EXPECT_NE(index.find("{\"key\":\"" + Key(r) + "\""), std::string::npos) << index;
    EXPECT_NE(index.find("\"width\":320,\"height\":240"), std::string::npos) << index;
    const std::vector<recvault::ArchivedSegment> listed =
        recvault::ParseArchiveDayIndex({index.begin(), index.end()});
    ASSERT_EQ(listed.size(), rows.size());
    for (const recvault::ArchivedSegment& a : listed)
        EXPECT_EQ(a.crc32c, static_cast<std::int64_t>(store->Get(a.key).data.size()) + 7);
    EXPECT_EQ(uploader->Stats().uploaded, rows.size());
}

TEST_F(ArchiveTest, TheWritePathNeverWaitsOnASlowStore) {
    store->SetSlow(true);
    auto uploader = MakeUploader();
    RecVault vault(drives, &log, Options(uploader.get()));
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, start, 10, 0, 30), 0);
    Drain(vault, 'C');
    ASSERT_TRUE(store->WaitHeld());
    // The upload is held: every further frame is taken and written all the same.
    ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, start, 10, 30, 70), 0);
    Drain(vault, 'C');
    EXPECT_EQ(vault.Drive('C')->Counters().framesWritten.load(), 100u);
    EXPECT_GE(Rows().size(), 4u);
    EXPECT_EQ(store->Count().putFiles, 1);
    store->Release();
    vault.FS_CameraClose(&h);
    EXPECT_TRUE(WaitUntil([&] { return AllUploaded(); }));
}

TEST_F(ArchiveTest, EveryOutageIsRetriedWithOneLineEachWayAndEverySegmentEndsUploaded) {
    struct Case {
        std::function<void(FakeObjectStore&, bool)> fail;
        std::string line;
    } cases[] = {
        {[](FakeObjectStore& s, bool on) { s.SetDown(on); }, kDownLine},
        {[](FakeObjectStore& s, bool on) { s.SetAuthRefused(on); },
         "[archive] archive unreachable: the gateway refused the access key (InvalidAccessKeyId); "
         "segments wait and uploads are retried"},
        {[](FakeObjectStore& s, bool on) { s.SetChecksumMismatch(on); },
         "[archive] archive unreachable: the gateway stored other bytes than were sent; segments "
         "wait and uploads are retried"},
    };
    auto uploader = MakeUploader();
    RecVault vault(drives, &log, Options(uploader.get()));
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    std::int64_t at = start;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        log.Clear();
        c.fail(*store, true);
        const int callsBefore = store->Count().putFiles;
        ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, at, 10, 0, 60), 0);
        Drain(vault, 'C');
        ASSERT_TRUE(WaitUntil([&] { return store->Count().putFiles >= callsBefore + 6; }));
        EXPECT_TRUE(uploader->Down());
        c.fail(*store, false);
        vault.FS_CameraClose(&h);
        Drain(vault, 'C');
        ASSERT_TRUE(WaitUntil([&] { return AllUploaded(); }));
        EXPECT_FALSE(uploader->Down());
        EXPECT_EQ(CountLines(log, c.line), 1);
        EXPECT_EQ(CountLines(log, "[archive] archive unreachable"), 1);
        EXPECT_EQ(CountLines(log, kBackLine), 1);
        h = OpenChannel(vault, 1);
        at += 3600000;
    }
    EXPECT_EQ(uploader->Stats().outages, 3u);
    for (const SegmentRow& r : Rows()) EXPECT_TRUE(store->Has(Key(r))) << r.path;
}

TEST_F(ArchiveTest, SegmentsWhoseFileWentAreSkippedAndAnArchiveBackWithNothingToUploadIsSeen) {
    store->SetDown(true);
    auto uploader = MakeUploader();
    RecVault vault(drives, &log, Options(uploader.get()));
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, start, 10, 0, 40), 0);
    vault.FS_CameraClose(&h);
    Drain(vault, 'C');
    ASSERT_TRUE(WaitUntil([&] { return uploader->Down(); }));
    const std::vector<SegmentRow> rows = Rows();
    ASSERT_GE(rows.size(), 2u);
    for (const SegmentRow& r : rows) fs::remove(Folder() + "/" + r.path);
    ASSERT_TRUE(WaitUntil([&] { return uploader->Stats().skipped == rows.size(); }));
    for (const SegmentRow& r : rows)
        EXPECT_TRUE(log.Contains("[archive] not archived, the file could not be read: " + r.path));
    EXPECT_TRUE(uploader->Down());
    store->SetDown(false);
    ASSERT_TRUE(WaitUntil([&] { return !uploader->Down(); }));
    EXPECT_EQ(CountLines(log, kBackLine), 1);
    EXPECT_EQ(CountLines(log, kDownLine), 1);
    EXPECT_TRUE(store->Keys().empty());
    IndexDb db;
    ASSERT_TRUE(db.Open(Folder() + "/index.sqlite"));
    for (const SegmentRow& r : rows)
        EXPECT_EQ(db.GetArchiveState(r.id), static_cast<int>(ArchiveState::Skipped));
}

TEST_F(ArchiveTest, LocalRecyclingWaitsForTheArchivesConfirmation) {
    store->SetSlow(true);
    auto uploader = MakeUploader();
    Record(uploader.get(), 10, start);
    const std::size_t recorded = Rows().size();
    ASSERT_GE(recorded, 4u);
    // Below the reserve, above the floor: only confirmed copies may go.
    drives.SetFree('C', 1u << 20);
    RecVaultOptions o = Options(uploader.get());
    o.reserveMinBytes = 1u << 30;
    o.floorBytes = 1u << 10;
    RecVault vault(drives, &log, o);
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    for (int i = 0; i < 5; ++i) Drain(vault, 'C');
    EXPECT_EQ(CountLines(log, "[store] C: recycled "), 0);
    EXPECT_EQ(Rows().size(), recorded);
    store->Release();
    // (The row goes before the line is written.)
    ASSERT_TRUE(WaitUntil([&] {
        return Rows().empty() &&
               CountLines(log, "[store] C: recycled ") == static_cast<int>(recorded);
    }));
    EXPECT_EQ(uploader->Stats().uploaded, recorded);
    EXPECT_EQ(CountLines(log, "[store] C: archive down"), 0);
    EXPECT_EQ(CountLines(log, "[store] C: drive full before"), 0);
    EXPECT_EQ(vault.Drive('C')->Health(), 0);
}

TEST_F(ArchiveTest, AFullDiskWithTheArchiveDownFallsBackToOldestFirstAndRecordingGoesOn) {
    store->SetDown(true);
    auto uploader = MakeUploader();
    RecVaultOptions o = Options(uploader.get());
    o.reserveMinBytes = 1u << 30;
    o.floorBytes = 1u << 10;
    RecVault vault(drives, &log, o);
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    FS_HANDLE h = OpenChannel(vault, 1);
    ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, start, 10, 10000), 0);
    Drain(vault, 'C');
    ASSERT_TRUE(WaitUntil([&] { return uploader->Down(); }));
    EXPECT_EQ(CountLines(log, "[store] C: recycled "), 0);
    // Below the reserve with nothing archived: the oldest go as without an archive.
    drives.SetFree('C', 1u << 20);
    ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, start + 10000, 10, 10000), 0);
    Drain(vault, 'C');
    EXPECT_EQ(CountLines(log, "[store] C: recycled ch1 2026-12-24T10:00:00.000Z"), 1);
    EXPECT_GE(CountLines(log, "[store] C: recycled "), 4);
    EXPECT_EQ(CountLines(log,
                         "[store] C: archive down and drive full: recycling segments not yet "
                         "archived, oldest first"),
              1);
    EXPECT_EQ(vault.Drive('C')->Health(), 0);
    EXPECT_EQ(CountLines(log, "[store] C: full and nothing left to recycle"), 0);
    EXPECT_EQ(vault.Drive('C')->Counters().framesWritten.load(), 200u);
    EXPECT_TRUE(store->Keys().empty());

    // The archive back: what it confirmed is recycled again, and the end of the fallback is
    // said once.
    store->SetDown(false);
    ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, start + 20000, 10, 10000), 0);
    Drain(vault, 'C');
    ASSERT_TRUE(WaitUntil([&] { return !uploader->Down() && !store->Keys().empty(); }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, start + 30000 + i * 10000, 10, 10000),
                  0);
        Drain(vault, 'C');
    }
    EXPECT_TRUE(WaitUntil(
        [&] { return CountLines(log, "[store] C: recycling archived segments only again") == 1; }));
    EXPECT_EQ(CountLines(log, "[store] C: archive down and drive full"), 1);
}

TEST_F(ArchiveTest, PendingUploadsResumeAfterARestart) {
    store->SetDown(true);
    {
        auto uploader = MakeUploader();
        Record(uploader.get(), 8, start);
    }
    const std::vector<SegmentRow> rows = Rows();
    ASSERT_GE(rows.size(), 4u);
    EXPECT_TRUE(store->Keys().empty());
    store = std::make_shared<FakeObjectStore>();
    auto uploader = MakeUploader();
    RecVault vault(drives, &log, Options(uploader.get()));
    ASSERT_EQ(OpenStore(vault, "C"), 0);
    ASSERT_TRUE(WaitUntil([&] { return AllUploaded(); }));
    for (const SegmentRow& r : rows) EXPECT_TRUE(store->Has(Key(r))) << r.path;
    EXPECT_EQ(store->Count().putFiles, static_cast<int>(rows.size()));
}

// Segments in an index file from before the archive.
constexpr const char* kPreArchiveRows = R"sql(
INSERT INTO segments VALUES(1, 2, 2, 'ch02/20261224/100000.000.mp4', 1766570400000,
  1766570460000, 1766574000000, 4096, 600, 640, 480, 1);
INSERT INTO segments VALUES(2, 2, 2, 'ch02/20261224/100100.000.mp4', 1766570460000,
  1766570470000, 1766574060000, 1024, 100, 640, 480, 0);
)sql";

TEST_F(ArchiveTest, AnIndexFileFromBeforeTheArchiveMigratesInPlace) {
    fs::create_directories(Folder());
    const std::string file = Folder() + "/old.sqlite";
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kFirstIndexSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kPreArchiveRows, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    for (int pass = 0; pass < 2; ++pass) {  // a second open finds it migrated
        IndexDb db;
        ASSERT_TRUE(db.Open(file)) << db.Error();
        const std::vector<SegmentRow> all = db.AllSegments();
        ASSERT_EQ(all.size(), 2u);
        EXPECT_EQ(all[0].bytes, 4096);
        EXPECT_EQ(all[0].width, 640);
        const std::vector<SegmentRow> pending = db.PendingArchive(10);
        ASSERT_EQ(pending.size(), pass == 0 ? 1u : 0u);
        EXPECT_EQ(db.OldestClosed(10).size(), 1u);
        EXPECT_EQ(db.OldestClosed(10, true).size(), pass == 0 ? 0u : 1u);
        if (pass == 0) {
            EXPECT_EQ(db.GetArchiveState(1), static_cast<int>(ArchiveState::Pending));
            ASSERT_TRUE(db.SetArchiveState(1, ArchiveState::Uploaded));
            ASSERT_TRUE(db.NoteArchiveDay(2, "2026-12-24"));
        }
        EXPECT_EQ(db.ArchiveDaysBefore("2026-12-25").size(), 1u);
    }
    // Readers of a migrated file see what they saw.
    IndexDb reader;
    ASSERT_TRUE(reader.OpenReadOnly(file));
    EXPECT_EQ(reader.AllSegments().size(), 2u);
}

TEST_F(ArchiveTest, WithArchivingOffRecyclingAndTheStoreBehaveAsWithout) {
    enum class Archive { None, Off, OffWithEngine };
    std::vector<std::vector<std::string>> recycledPerCase;
    for (Archive kind : {Archive::None, Archive::Off, Archive::OffWithEngine}) {
        TempDir run;
        FakeDriveTable table;
        table.AddDrive('C', run / "c");
        RecordingLog lines;
        recvault::ArchiveUploaderOptions uo;
        uo.rescanMs = 20;
        std::unique_ptr<ArchiveUploader> uploader;
        if (kind != Archive::None) {
            uploader = std::make_unique<ArchiveUploader>(clock, &lines, uo);
            uploader->Configure(ArchiveConfig{false, kRecorder, 30},
                                kind == Archive::OffWithEngine ? store : nullptr);
        }
        RecVaultOptions o = Options(uploader.get());
        {
            RecVault vault(table, &lines, o);
            ASSERT_EQ(OpenStore(vault, "C"), 0);
            FS_HANDLE h = OpenChannel(vault, 1);
            ASSERT_EQ(FeedLooped(vault, h, FS_CODEC_H264, frames, start, 10, 10000), 0);
            Drain(vault, 'C');
        }
        IndexDb db;
        ASSERT_TRUE(db.Open(run / "c/ZEB NVR Record/index.sqlite"));
        const std::size_t recorded = db.AllSegments().size();
        ASSERT_GE(recorded, 4u);
        EXPECT_EQ(db.PendingArchive(100).size(), recorded);  // never uploaded
        // Below the reserve: every closed segment goes, oldest first.
        table.SetFree('C', 1u << 20);
        o.reserveMinBytes = 1u << 30;
        o.floorBytes = 1u << 10;
        RecVault vault(table, &lines, o);
        ASSERT_EQ(OpenStore(vault, "C"), 0);
        ASSERT_TRUE(WaitUntil([&] {
            return db.AllSegments().empty() &&
                   CountLines(lines, "[store] C: recycled ") == static_cast<int>(recorded);
        }));
        std::vector<std::string> recycled;
        for (const std::string& line : lines.Texts()) {
            EXPECT_EQ(line.rfind("[archive]", 0), std::string::npos) << line;
            // (The bytes depend on when fragments were flushed.)
            if (line.rfind("[store] C: recycled ", 0) == 0)
                recycled.push_back(line.substr(0, line.find(" (")));
        }
        EXPECT_EQ(recycled.size(), recorded);
        recycledPerCase.push_back(recycled);
    }
    EXPECT_EQ(recycledPerCase[1], recycledPerCase[0]);
    EXPECT_EQ(recycledPerCase[2], recycledPerCase[0]);
    EXPECT_TRUE(store->Keys().empty());
    EXPECT_EQ(store->Count().putFiles, 0);
}

TEST_F(ArchiveTest, TheArchiveKeepsItsDaysByTheEnginesRuleOrByDeletingDaysPastThem) {
    struct Case {
        bool lifecycle;
        std::string line;
    } cases[] = {
        {true, "[archive] the bucket expires archived segments after 30 days"},
        {false,
         "[archive] the bucket has no expiry rules (the engine has no lifecycle rules "
         "(NotImplemented)): archived days are deleted here after 30 days"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        TempDir run;
        FakeDriveTable table;
        table.AddDrive('C', run / "c");
        store = std::make_shared<FakeObjectStore>();
        store->SetNoLifecycle(!c.lifecycle);
        FakeClock wall(UtcMs(2027, 1, 25, 12));
        recvault::ArchiveUploaderOptions uo;
        uo.rescanMs = 20;
        ArchiveUploader uploader(wall, &log, uo);
        uploader.Configure(ArchiveConfig{true, kRecorder, 0}, store);
        RecVault vault(table, &log, Options(&uploader));
        ASSERT_EQ(OpenStore(vault, "C"), 0);
        FS_HANDLE h = OpenChannel(vault, 1);
        // An old day and one inside the 30 days.
        ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, start, 10, 0, 30), 0);
        ASSERT_EQ(FeedFrames(vault, h, FS_CODEC_H264, frames, UtcMs(2027, 1, 20, 8), 10, 0, 30), 0);
        vault.FS_CameraClose(&h);
        Drain(vault, 'C');
        const std::string oldIndex = recvault::ArchiveDayIndexKey(kRecorder, 1, "2026-12-24");
        const std::string newIndex = recvault::ArchiveDayIndexKey(kRecorder, 1, "2027-01-20");
        ASSERT_TRUE(WaitUntil([&] { return store->Has(oldIndex) && store->Has(newIndex); }));
        const std::size_t objects = store->Keys().size();
        log.Clear();
        uploader.Configure(ArchiveConfig{true, kRecorder, 30}, store);
        ASSERT_TRUE(WaitUntil([&] { return log.Contains(c.line); }));
        if (c.lifecycle) {
            EXPECT_EQ(store->Expiries(),
                      (std::map<std::string, int>{{std::string(kRecorder) + "/", 30}}));
            EXPECT_EQ(store->Keys().size(), objects);
        } else {
            ASSERT_TRUE(WaitUntil([&] { return !store->Has(oldIndex); }));
            EXPECT_TRUE(WaitUntil(
                [&] { return log.Contains("[archive] archived day 2026-12-24 of ch1 deleted"); }));
            for (const std::string& key : store->Keys())
                EXPECT_EQ(key.find("/2026-12-24/"), std::string::npos) << key;
            EXPECT_TRUE(store->Has(newIndex));
            EXPECT_EQ(uploader.Stats().daysDeleted, 1u);
        }
    }
}

}  // namespace
}  // namespace zeb::test
