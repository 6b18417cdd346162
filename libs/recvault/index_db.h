// The index of one store folder: cameras, segments and events in SQLite (WAL).
// Used by one thread at a time (the drive's writer, or a reader tool).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "contracts/fs_control.h"

struct sqlite3;
struct sqlite3_stmt;

namespace zeb::recvault {

enum class SegmentState { Open = 0, Closed = 1 };
// A closed segment's copy in the archive: not yet there, confirmed, or never to be (its file
// could not be read). Recycling waits only for the first.
enum class ArchiveState { Pending = 0, Uploaded = 1, Skipped = 2 };

struct SegmentRow {
    std::int64_t id = 0;
    int chNo = 0;
    int codec = 0;
    std::string path;  // relative to the store folder
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    std::int64_t startLocalMs = 0;  // local wall time of the start, as if it were UTC
    std::int64_t bytes = 0;
    std::int64_t frames = 0;
    int width = 0;
    int height = 0;
    SegmentState state = SegmentState::Open;
};

struct EventRow {
    int chNo = 0;
    int type = 0;
    std::int64_t utcS = 0;     // UTC seconds since the epoch
    std::int64_t localS = 0;   // the record's tLocalTime
    std::int64_t systemS = 0;  // the record's tSystemTime
    std::int64_t id = 0;       // the row's id (set by the queries)
};

class IndexDb {
  public:
    IndexDb() = default;
    ~IndexDb();
    IndexDb(const IndexDb&) = delete;
    IndexDb& operator=(const IndexDb&) = delete;

    // Opens or creates the database file with its schema. False on failure (see Error()).
    bool Open(const std::string& file);
    // Opens an existing index for reading only (tools beside a running store).
    bool OpenReadOnly(const std::string& file);
    void Close();
    bool IsOpen() const { return db_ != nullptr; }
    std::string Error() const;

    std::string Meta(const std::string& key);
    bool SetMeta(const std::string& key, const std::string& value);

    // The password is never stored.
    bool UpsertCamera(const _CAMERA_INFO_& info);
    bool DeleteCamera(int chNo);
    std::vector<_CAMERA_INFO_> Cameras();

    // Returns the new row id, 0 on failure.
    std::int64_t InsertSegment(const SegmentRow& row);
    bool UpdateSegment(std::int64_t id, std::int64_t endUtcMs, std::int64_t bytes,
                       std::int64_t frames, SegmentState state);
    bool DeleteSegment(std::int64_t id);
    std::vector<SegmentRow> AllSegments();
    // Segments of a channel (0 = all) overlapping [fromUtcMs, toUtcMs), by start.
    std::vector<SegmentRow> SegmentsInRange(int chNo, std::int64_t fromUtcMs, std::int64_t toUtcMs);
    // The oldest closed segments across channels; archivedOnly: those the archive holds
    // (or never will).
    std::vector<SegmentRow> OldestClosed(int limit, bool archivedOnly = false);
    // The bytes of every closed segment (what recycling may delete); 0 on failure.
    std::uint64_t ClosedBytes();
    // Moves the segment with row.id to the to-delete list and records it as recycled, in
    // one transaction.
    bool RetireSegment(const SegmentRow& row, std::int64_t nowUtcMs);
    std::vector<std::string> PendingDeletes();
    bool ForgetPendingDelete(const std::string& path);

    bool InsertEvent(const EventRow& row);
    std::vector<EventRow> EventsInRange(int chNo, std::int64_t fromUtcS, std::int64_t toUtcS);
    // One page of events of a channel (0 = all) whose type is in typeMask (0 = any) in
    // [fromUtcS, toUtcS), newest first, with ids below beforeId (0 = from the newest).
    std::vector<EventRow> EventsPage(int chNo, int typeMask, std::int64_t fromUtcS,
                                     std::int64_t toUtcS, std::int64_t beforeId, int limit);
    // [start, end] of recycled segments of a channel (0 = all) overlapping the range, by start.
    std::vector<std::pair<std::int64_t, std::int64_t>> RecycledInRange(int chNo,
                                                                       std::int64_t fromUtcMs,
                                                                       std::int64_t toUtcMs);

    // Called with the row id of every segment that becomes closed (set by the drive's owner).
    void SetClosedHook(std::function<void(std::int64_t)> hook) { closedHook_ = std::move(hook); }
    // Closed segments not yet archived, oldest first.
    std::vector<SegmentRow> PendingArchive(int limit);
    bool SetArchiveState(std::int64_t id, ArchiveState state);
    // -1 when there is no such row.
    int GetArchiveState(std::int64_t id);
    // The archive's days (UTC, "YYYY-MM-DD") that hold segments of a channel uploaded from here.
    bool NoteArchiveDay(int chNo, const std::string& day);
    std::vector<std::pair<int, std::string>> ArchiveDaysBefore(const std::string& day);
    bool ForgetArchiveDay(int chNo, const std::string& day);

    bool Begin();
    bool Commit();

  private:
    // Adds what index files made before the archive lack; old files keep working.
    bool MigrateArchive();
    bool Exec(const char* sql);
    sqlite3_stmt* Prepare(const char* sql);
    std::vector<SegmentRow> QuerySegments(sqlite3_stmt* stmt);

    sqlite3* db_ = nullptr;
    sqlite3_stmt* updateSegment_ = nullptr;
    sqlite3_stmt* insertEvent_ = nullptr;
    std::function<void(std::int64_t)> closedHook_;
};

}  // namespace zeb::recvault
