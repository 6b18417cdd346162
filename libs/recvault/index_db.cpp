#include "recvault/index_db.h"

#include <sqlite3.h>

#include <cstdlib>
#include <memory>
#include <string_view>

namespace zeb::recvault {
namespace {

constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS cameras(
  ch_no INTEGER PRIMARY KEY, name TEXT NOT NULL, mac TEXT NOT NULL,
  addr TEXT NOT NULL, user_id TEXT NOT NULL);
CREATE TABLE IF NOT EXISTS segments(
  id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, codec INTEGER NOT NULL,
  path TEXT NOT NULL UNIQUE, start_utc_ms INTEGER NOT NULL, end_utc_ms INTEGER NOT NULL,
  start_local_ms INTEGER NOT NULL, bytes INTEGER NOT NULL, frames INTEGER NOT NULL,
  width INTEGER NOT NULL, height INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS segments_by_ch ON segments(ch_no, start_utc_ms);
CREATE INDEX IF NOT EXISTS segments_by_start ON segments(start_utc_ms);
CREATE TABLE IF NOT EXISTS events(
  id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, type INTEGER NOT NULL,
  utc_s INTEGER NOT NULL, local_s INTEGER NOT NULL, system_s INTEGER NOT NULL);
CREATE INDEX IF NOT EXISTS events_by_ch ON events(ch_no, utc_s);
CREATE INDEX IF NOT EXISTS events_by_time ON events(utc_s);
CREATE TABLE IF NOT EXISTS pending_delete(path TEXT PRIMARY KEY);
CREATE TABLE IF NOT EXISTS recycled(
  id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, path TEXT NOT NULL,
  start_utc_ms INTEGER NOT NULL, end_utc_ms INTEGER NOT NULL, bytes INTEGER NOT NULL,
  deleted_utc_ms INTEGER NOT NULL);
)sql";

constexpr const char* kSegmentColumns =
    "SELECT id, ch_no, codec, path, start_utc_ms, end_utc_ms, start_local_ms, bytes, frames, "
    "width, height, state FROM segments ";

struct StmtDeleter {
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
};
using Stmt = std::unique_ptr<sqlite3_stmt, StmtDeleter>;

std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* t = sqlite3_column_text(s, i);
    return t ? reinterpret_cast<const char*>(t) : "";
}

void BindText(sqlite3_stmt* s, int i, std::string_view text) {
    sqlite3_bind_text(s, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
}

bool StepDone(sqlite3_stmt* s) {
    bool ok = s != nullptr && sqlite3_step(s) == SQLITE_DONE;
    if (s != nullptr) sqlite3_reset(s);
    return ok;
}

}  // namespace

IndexDb::~IndexDb() {
    Close();
}

bool IndexDb::Open(const std::string& file) {
    Close();
    if (sqlite3_open_v2(file.c_str(), &db_,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) != SQLITE_OK) {
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    // WAL with full sync on commit: a committed row survives a power cut.
    // The write-ahead log is checkpointed and cut back often: it lives on the recording
    // drive and must not take the room that recycling keeps.
    if (!Exec("PRAGMA journal_mode=WAL;") || !Exec("PRAGMA synchronous=FULL;") ||
        !Exec("PRAGMA wal_autocheckpoint=256;") || !Exec("PRAGMA journal_size_limit=1048576;") ||
        !Exec("PRAGMA foreign_keys=ON;") || !Exec(kSchema) || !MigrateArchive()) {
        return false;
    }
    updateSegment_ =
        Prepare("UPDATE segments SET end_utc_ms=?, bytes=?, frames=?, state=? WHERE id=?");
    insertEvent_ =
        Prepare("INSERT INTO events(ch_no, type, utc_s, local_s, system_s) VALUES(?,?,?,?,?)");
    return updateSegment_ != nullptr && insertEvent_ != nullptr;
}

bool IndexDb::MigrateArchive() {
    bool has = false;
    {
        Stmt s(Prepare("SELECT 1 FROM pragma_table_info('segments') WHERE name='archive_state'"));
        if (!s) return false;
        has = sqlite3_step(s.get()) == SQLITE_ROW;
    }
    if (!has && !Exec("ALTER TABLE segments ADD COLUMN archive_state INTEGER NOT NULL DEFAULT 0"))
        return false;
    return Exec(
        "CREATE INDEX IF NOT EXISTS segments_to_archive ON segments(archive_state, start_utc_ms);"
        "CREATE TABLE IF NOT EXISTS archive_days(ch_no INTEGER NOT NULL, day TEXT NOT NULL, "
        "PRIMARY KEY(ch_no, day));");
}

bool IndexDb::OpenReadOnly(const std::string& file) {
    Close();
    if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) !=
        SQLITE_OK) {
        return false;
    }
    sqlite3_busy_timeout(db_, 2000);
    return Exec("SELECT count(*) FROM segments");
}

void IndexDb::Close() {
    sqlite3_finalize(updateSegment_);
    sqlite3_finalize(insertEvent_);
    updateSegment_ = insertEvent_ = nullptr;
    if (db_ != nullptr) sqlite3_close(db_);
    db_ = nullptr;
}

std::string IndexDb::Error() const {
    return db_ ? sqlite3_errmsg(db_) : "not open";
}

bool IndexDb::Exec(const char* sql) {
    return db_ != nullptr && sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

sqlite3_stmt* IndexDb::Prepare(const char* sql) {
    sqlite3_stmt* s = nullptr;
    if (db_ == nullptr || sqlite3_prepare_v2(db_, sql, -1, &s, nullptr) != SQLITE_OK)
        return nullptr;
    return s;
}

bool IndexDb::Begin() {
    return Exec("BEGIN IMMEDIATE");
}
bool IndexDb::Commit() {
    return Exec("COMMIT");
}

std::string IndexDb::Meta(const std::string& key) {
    Stmt s(Prepare("SELECT value FROM meta WHERE key=?"));
    if (!s) return {};
    BindText(s.get(), 1, key);
    return sqlite3_step(s.get()) == SQLITE_ROW ? Column(s.get(), 0) : std::string();
}

bool IndexDb::SetMeta(const std::string& key, const std::string& value) {
    Stmt s(Prepare("INSERT OR REPLACE INTO meta(key, value) VALUES(?,?)"));
    if (!s) return false;
    BindText(s.get(), 1, key);
    BindText(s.get(), 2, value);
    return StepDone(s.get());
}

bool IndexDb::UpsertCamera(const _CAMERA_INFO_& info) {
    Stmt s(Prepare(
        "INSERT OR REPLACE INTO cameras(ch_no, name, mac, addr, user_id) VALUES(?,?,?,?,?)"));
    if (!s) return false;
    sqlite3_bind_int(s.get(), 1, std::atoi(std::string(FS_FieldText(info.szChNo)).c_str()));
    BindText(s.get(), 2, FS_FieldText(info.szCamName));
    BindText(s.get(), 3, FS_FieldText(info.szCamMacAddress));
    BindText(s.get(), 4, FS_FieldText(info.szCamAddr));
    BindText(s.get(), 5, FS_FieldText(info.szUserID));
    return StepDone(s.get());
}

bool IndexDb::DeleteCamera(int chNo) {
    Stmt s(Prepare("DELETE FROM cameras WHERE ch_no=?"));
    if (!s) return false;
    sqlite3_bind_int(s.get(), 1, chNo);
    return StepDone(s.get());
}

std::vector<_CAMERA_INFO_> IndexDb::Cameras() {
    std::vector<_CAMERA_INFO_> out;
    Stmt s(Prepare("SELECT ch_no, name, mac, addr, user_id FROM cameras ORDER BY ch_no"));
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) {
        _CAMERA_INFO_ info{};
        FS_CopyText(info.szChNo, std::to_string(sqlite3_column_int(s.get(), 0)));
        FS_CopyText(info.szCamName, Column(s.get(), 1));
        FS_CopyText(info.szCamMacAddress, Column(s.get(), 2));
        FS_CopyText(info.szCamAddr, Column(s.get(), 3));
        FS_CopyText(info.szUserID, Column(s.get(), 4));
        out.push_back(info);
    }
    return out;
}

std::int64_t IndexDb::InsertSegment(const SegmentRow& r) {
    Stmt s(Prepare(
        "INSERT INTO segments(ch_no, codec, path, start_utc_ms, end_utc_ms, start_local_ms, "
        "bytes, frames, width, height, state) VALUES(?,?,?,?,?,?,?,?,?,?,?)"));
    if (!s) return 0;
    sqlite3_bind_int(s.get(), 1, r.chNo);
    sqlite3_bind_int(s.get(), 2, r.codec);
    BindText(s.get(), 3, r.path);
    sqlite3_bind_int64(s.get(), 4, r.startUtcMs);
    sqlite3_bind_int64(s.get(), 5, r.endUtcMs);
    sqlite3_bind_int64(s.get(), 6, r.startLocalMs);
    sqlite3_bind_int64(s.get(), 7, r.bytes);
    sqlite3_bind_int64(s.get(), 8, r.frames);
    sqlite3_bind_int(s.get(), 9, r.width);
    sqlite3_bind_int(s.get(), 10, r.height);
    sqlite3_bind_int(s.get(), 11, static_cast<int>(r.state));
    if (!StepDone(s.get())) return 0;
    const std::int64_t id = sqlite3_last_insert_rowid(db_);
    if (r.state == SegmentState::Closed && closedHook_) closedHook_(id);
    return id;
}

bool IndexDb::UpdateSegment(std::int64_t id, std::int64_t endUtcMs, std::int64_t bytes,
                            std::int64_t frames, SegmentState state) {
    sqlite3_stmt* s = updateSegment_;
    if (s == nullptr) return false;
    sqlite3_bind_int64(s, 1, endUtcMs);
    sqlite3_bind_int64(s, 2, bytes);
    sqlite3_bind_int64(s, 3, frames);
    sqlite3_bind_int(s, 4, static_cast<int>(state));
    sqlite3_bind_int64(s, 5, id);
    const bool ok = StepDone(s) && sqlite3_changes(db_) == 1;
    if (ok && state == SegmentState::Closed && closedHook_) closedHook_(id);
    return ok;
}

bool IndexDb::DeleteSegment(std::int64_t id) {
    Stmt s(Prepare("DELETE FROM segments WHERE id=?"));
    if (!s) return false;
    sqlite3_bind_int64(s.get(), 1, id);
    return StepDone(s.get());
}

std::vector<SegmentRow> IndexDb::QuerySegments(sqlite3_stmt* s) {
    std::vector<SegmentRow> out;
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        SegmentRow r;
        r.id = sqlite3_column_int64(s, 0);
        r.chNo = sqlite3_column_int(s, 1);
        r.codec = sqlite3_column_int(s, 2);
        r.path = Column(s, 3);
        r.startUtcMs = sqlite3_column_int64(s, 4);
        r.endUtcMs = sqlite3_column_int64(s, 5);
        r.startLocalMs = sqlite3_column_int64(s, 6);
        r.bytes = sqlite3_column_int64(s, 7);
        r.frames = sqlite3_column_int64(s, 8);
        r.width = sqlite3_column_int(s, 9);
        r.height = sqlite3_column_int(s, 10);
        r.state = sqlite3_column_int(s, 11) == 1 ? SegmentState::Closed : SegmentState::Open;
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<SegmentRow> IndexDb::AllSegments() {
    Stmt s(Prepare((std::string(kSegmentColumns) + "ORDER BY start_utc_ms, id").c_str()));
    return QuerySegments(s.get());
}

std::vector<SegmentRow> IndexDb::SegmentsInRange(int chNo, std::int64_t fromUtcMs,
                                                 std::int64_t toUtcMs) {
    Stmt s(Prepare((std::string(kSegmentColumns) +
                    "WHERE (?1 = 0 OR ch_no = ?1) AND start_utc_ms < ?3 AND end_utc_ms > ?2 "
                    "ORDER BY start_utc_ms, id")
                       .c_str()));
    if (!s) return {};
    sqlite3_bind_int(s.get(), 1, chNo);
    sqlite3_bind_int64(s.get(), 2, fromUtcMs);
    sqlite3_bind_int64(s.get(), 3, toUtcMs);
    return QuerySegments(s.get());
}

std::vector<SegmentRow> IndexDb::OldestClosed(int limit, bool archivedOnly) {
    Stmt s(Prepare((std::string(kSegmentColumns) +
                    "WHERE state = 1 AND (?2 = 0 OR archive_state != 0) "
                    "ORDER BY start_utc_ms, id LIMIT ?1")
                       .c_str()));
    if (!s) return {};
    sqlite3_bind_int(s.get(), 1, limit);
    sqlite3_bind_int(s.get(), 2, archivedOnly ? 1 : 0);
    return QuerySegments(s.get());
}

std::vector<SegmentRow> IndexDb::PendingArchive(int limit) {
    Stmt s(Prepare((std::string(kSegmentColumns) +
                    "WHERE state = 1 AND archive_state = 0 ORDER BY start_utc_ms, id LIMIT ?")
                       .c_str()));
    if (!s) return {};
    sqlite3_bind_int(s.get(), 1, limit);
    return QuerySegments(s.get());
}

bool IndexDb::SetArchiveState(std::int64_t id, ArchiveState state) {
    Stmt s(Prepare("UPDATE segments SET archive_state=? WHERE id=?"));
    if (!s) return false;
    sqlite3_bind_int(s.get(), 1, static_cast<int>(state));
    sqlite3_bind_int64(s.get(), 2, id);
    return StepDone(s.get());
}

int IndexDb::GetArchiveState(std::int64_t id) {
    Stmt s(Prepare("SELECT archive_state FROM segments WHERE id=?"));
    if (!s) return -1;
    sqlite3_bind_int64(s.get(), 1, id);
    return sqlite3_step(s.get()) == SQLITE_ROW ? sqlite3_column_int(s.get(), 0) : -1;
}

bool IndexDb::NoteArchiveDay(int chNo, const std::string& day) {
    Stmt s(Prepare("INSERT OR IGNORE INTO archive_days(ch_no, day) VALUES(?,?)"));
    if (!s) return false;
    sqlite3_bind_int(s.get(), 1, chNo);
    BindText(s.get(), 2, day);
    return StepDone(s.get());
}

std::vector<std::pair<int, std::string>> IndexDb::ArchiveDaysBefore(const std::string& day) {
    std::vector<std::pair<int, std::string>> out;
    Stmt s(Prepare("SELECT ch_no, day FROM archive_days WHERE day < ? ORDER BY day, ch_no"));
    if (!s) return out;
    BindText(s.get(), 1, day);
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.emplace_back(sqlite3_column_int(s.get(), 0), Column(s.get(), 1));
    return out;
}

bool IndexDb::ForgetArchiveDay(int chNo, const std::string& day) {
    Stmt s(Prepare("DELETE FROM archive_days WHERE ch_no=? AND day=?"));
    if (!s) return false;
    sqlite3_bind_int(s.get(), 1, chNo);
    BindText(s.get(), 2, day);
    return StepDone(s.get());
}

std::uint64_t IndexDb::ClosedBytes() {
    Stmt s(Prepare("SELECT COALESCE(SUM(bytes), 0) FROM segments WHERE state = 1"));
    if (!s || sqlite3_step(s.get()) != SQLITE_ROW) return 0;
    const sqlite3_int64 bytes = sqlite3_column_int64(s.get(), 0);
    return bytes > 0 ? static_cast<std::uint64_t>(bytes) : 0;
}

bool IndexDb::RetireSegment(const SegmentRow& r, std::int64_t nowUtcMs) {
    Stmt add(
        Prepare("INSERT OR IGNORE INTO pending_delete(path) SELECT path FROM segments WHERE id=?"));
    Stmt log(Prepare(
        "INSERT INTO recycled(ch_no, path, start_utc_ms, end_utc_ms, bytes, deleted_utc_ms) "
        "SELECT ch_no, path, start_utc_ms, end_utc_ms, bytes, ?2 FROM segments WHERE id=?1"));
    Stmt del(Prepare("DELETE FROM segments WHERE id=?"));
    // The channel's events go with its recordings: those before its oldest segment left
    // (up to the end of this one when it was the last).
    Stmt events(
        Prepare("DELETE FROM events WHERE ch_no=?1 AND utc_s * 1000 < "
                "COALESCE((SELECT MIN(start_utc_ms) FROM segments WHERE ch_no=?1), ?2)"));
    if (!add || !log || !del || !events || !Begin()) return false;
    sqlite3_bind_int64(add.get(), 1, r.id);
    sqlite3_bind_int64(log.get(), 1, r.id);
    sqlite3_bind_int64(log.get(), 2, nowUtcMs);
    sqlite3_bind_int64(del.get(), 1, r.id);
    sqlite3_bind_int(events.get(), 1, r.chNo);
    sqlite3_bind_int64(events.get(), 2, r.endUtcMs);
    if (!StepDone(add.get()) || !StepDone(log.get()) || !StepDone(del.get()) ||
        !StepDone(events.get())) {
        Exec("ROLLBACK");
        return false;
    }
    return Commit();
}

std::vector<std::string> IndexDb::PendingDeletes() {
    std::vector<std::string> out;
    Stmt s(Prepare("SELECT path FROM pending_delete"));
    while (s && sqlite3_step(s.get()) == SQLITE_ROW) out.push_back(Column(s.get(), 0));
    return out;
}

bool IndexDb::ForgetPendingDelete(const std::string& path) {
    Stmt s(Prepare("DELETE FROM pending_delete WHERE path=?"));
    if (!s) return false;
    BindText(s.get(), 1, path);
    return StepDone(s.get());
}

bool IndexDb::InsertEvent(const EventRow& r) {
    sqlite3_stmt* s = insertEvent_;
    if (s == nullptr) return false;
    sqlite3_bind_int(s, 1, r.chNo);
    sqlite3_bind_int(s, 2, r.type);
    sqlite3_bind_int64(s, 3, r.utcS);
    sqlite3_bind_int64(s, 4, r.localS);
    sqlite3_bind_int64(s, 5, r.systemS);
    return StepDone(s);
}

namespace {

constexpr const char* kEventColumns =
    "SELECT id, ch_no, type, utc_s, local_s, system_s FROM events ";

std::vector<EventRow> QueryEvents(sqlite3_stmt* s) {
    std::vector<EventRow> out;
    while (s != nullptr && sqlite3_step(s) == SQLITE_ROW) {
        EventRow r;
        r.id = sqlite3_column_int64(s, 0);
        r.chNo = sqlite3_column_int(s, 1);
        r.type = sqlite3_column_int(s, 2);
        r.utcS = sqlite3_column_int64(s, 3);
        r.localS = sqlite3_column_int64(s, 4);
        r.systemS = sqlite3_column_int64(s, 5);
        out.push_back(r);
    }
    return out;
}

}  // namespace

std::vector<EventRow> IndexDb::EventsInRange(int chNo, std::int64_t fromUtcS, std::int64_t toUtcS) {
    Stmt s(
        Prepare((std::string(kEventColumns) +
                 "WHERE (?1 = 0 OR ch_no = ?1) AND utc_s >= ?2 AND utc_s < ?3 ORDER BY utc_s, id")
                    .c_str()));
    if (!s) return {};
    sqlite3_bind_int(s.get(), 1, chNo);
    sqlite3_bind_int64(s.get(), 2, fromUtcS);
    sqlite3_bind_int64(s.get(), 3, toUtcS);
    return QueryEvents(s.get());
}

std::vector<EventRow> IndexDb::EventsPage(int chNo, int typeMask, std::int64_t fromUtcS,
                                          std::int64_t toUtcS, std::int64_t beforeId, int limit) {
    Stmt s(Prepare((std::string(kEventColumns) +
                    "WHERE (?1 = 0 OR ch_no = ?1) AND (?2 = 0 OR (type & ?2) != 0) AND utc_s >= ?3 "
                    "AND utc_s < ?4 AND (?5 = 0 OR id < ?5) ORDER BY id DESC LIMIT ?6")
                       .c_str()));
    if (!s) return {};
    sqlite3_bind_int(s.get(), 1, chNo);
    sqlite3_bind_int(s.get(), 2, typeMask);
    sqlite3_bind_int64(s.get(), 3, fromUtcS);
    sqlite3_bind_int64(s.get(), 4, toUtcS);
    sqlite3_bind_int64(s.get(), 5, beforeId);
    sqlite3_bind_int(s.get(), 6, limit);
    return QueryEvents(s.get());
}

std::vector<std::pair<std::int64_t, std::int64_t>> IndexDb::RecycledInRange(int chNo,
                                                                            std::int64_t fromUtcMs,
                                                                            std::int64_t toUtcMs) {
    std::vector<std::pair<std::int64_t, std::int64_t>> out;
    Stmt s(
        Prepare("SELECT start_utc_ms, end_utc_ms FROM recycled WHERE (?1 = 0 OR ch_no = ?1) "
                "AND end_utc_ms >= ?2 AND start_utc_ms < ?3 ORDER BY start_utc_ms, id"));
    if (!s) return out;
    sqlite3_bind_int(s.get(), 1, chNo);
    sqlite3_bind_int64(s.get(), 2, fromUtcMs);
    sqlite3_bind_int64(s.get(), 3, toUtcMs);
    while (sqlite3_step(s.get()) == SQLITE_ROW)
        out.emplace_back(sqlite3_column_int64(s.get(), 0), sqlite3_column_int64(s.get(), 1));
    return out;
}

}  // namespace zeb::recvault
