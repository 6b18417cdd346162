// The event index: every kind of event with its channel and time, paged, recycled with
// the segments, in index files made before it existed as well.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>

#include "recvault/index_db.h"
#include "support/recvault_first_schema.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {
using recvault::EventRow;
using recvault::IndexDb;
using recvault::SegmentRow;
using recvault::SegmentState;

// An event in an index file of the first schema.
constexpr const char* kFirstEvent =
    "INSERT INTO events(ch_no, type, utc_s, local_s, system_s) VALUES(3, 1, 1000, 1000, 1000);";

struct EventIndexTest : ::testing::Test {
    TempDir dir;
    IndexDb db;
    std::string file() const { return dir.path() + "/index.db"; }
    void SetUp() override { ASSERT_TRUE(db.Open(file())); }
    std::int64_t Segment(int ch, std::int64_t startS, std::int64_t endS) {
        SegmentRow r;
        r.chNo = ch;
        r.codec = FS_CODEC_H264;
        r.path = "ch" + std::to_string(ch) + "/" + std::to_string(startS) + ".mp4";
        r.startUtcMs = startS * 1000;
        r.endUtcMs = endS * 1000;
        r.state = SegmentState::Closed;
        return db.InsertSegment(r);
    }
    void Event(int ch, int type, std::int64_t utcS) {
        ASSERT_TRUE(db.InsertEvent(EventRow{ch, type, utcS, utcS, utcS}));
    }
    static std::vector<std::int64_t> Times(const std::vector<EventRow>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r.utcS);
        return out;
    }
};

TEST_F(EventIndexTest, AnIndexFileOfTheFirstSchemaOpensAndKeepsItsEvents) {
    db.Close();
    std::filesystem::remove(file());
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(file().c_str(), &raw), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kFirstIndexSchema, nullptr, nullptr, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(raw, kFirstEvent, nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    ASSERT_TRUE(db.Open(file())) << db.Error();
    Event(3, FS_EVENT_CAMERA_LOST, 1010);
    const auto rows = db.EventsPage(0, 0, 0, 2000, 0, 10);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].type, FS_EVENT_CAMERA_LOST);
    EXPECT_EQ(rows[1].type, FS_EVENT_MOTION);
    EXPECT_EQ(rows[1].chNo, 3);
    EXPECT_GT(rows[0].id, rows[1].id);
}

TEST_F(EventIndexTest, PagesFilterByChannelTypeAndTimeNewestFirst) {
    const int kinds[] = {FS_EVENT_MOTION,       FS_EVENT_MOTION_END,   FS_EVENT_SENSOR,
                         FS_EVENT_ALARM,        FS_EVENT_CAMERA_LOST,  FS_EVENT_CAMERA_BACK,
                         FS_EVENT_WRITE_FAILED, FS_EVENT_DRIVE_WARNING};
    std::int64_t t = 100;
    for (int ch : {1, 2})
        for (int kind : kinds) Event(ch, kind, t++);
    struct Case {
        int ch, mask;
        std::int64_t from, to, before;
        int limit;
        std::vector<std::int64_t> times;
    } cases[] = {
        {1, 0, 0, 1000, 0, 3, {107, 106, 105}},
        {0, FS_EVENT_MOTION | FS_EVENT_MOTION_END, 0, 1000, 0, 10, {109, 108, 101, 100}},
        {2, FS_EVENT_CAMERA_LOST | FS_EVENT_CAMERA_BACK, 0, 1000, 0, 10, {113, 112}},
        {0, 0, 103, 105, 0, 10, {104, 103}},
        {0, 0, 0, 1000, 3, 10, {101, 100}},  // the page after the row with id 3
        {5, 0, 0, 1000, 0, 10, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.ch << " " << c.mask << " " << c.before);
        EXPECT_EQ(Times(db.EventsPage(c.ch, c.mask, c.from, c.to, c.before, c.limit)), c.times);
    }
}

TEST_F(EventIndexTest, EventsGoWithTheRecordingsOfTheirChannel) {
    const std::int64_t first = Segment(1, 100, 200);
    Segment(1, 200, 300);
    const std::int64_t other = Segment(2, 100, 200);
    for (std::int64_t t : {90, 150, 250}) Event(1, FS_EVENT_MOTION, t);
    Event(2, FS_EVENT_MOTION, 150);
    auto retire = [&](std::int64_t id) {
        for (const auto& row : db.AllSegments()) {
            if (row.id != id) continue;
            ASSERT_TRUE(db.RetireSegment(row, 0));
        }
    };
    retire(first);  // channel 1 now begins at 200 s
    EXPECT_EQ(Times(db.EventsInRange(1, 0, 1000)), (std::vector<std::int64_t>{250}));
    EXPECT_EQ(Times(db.EventsInRange(2, 0, 1000)), (std::vector<std::int64_t>{150}));
    retire(other);  // channel 2's last: its events up to the segment's end go
    EXPECT_TRUE(db.EventsInRange(2, 0, 1000).empty());
}

}  // namespace
}  // namespace zeb::test
