// The tables of a record store's index file as the first stores wrote them (before the
// event-time index and the archive's column), for the tests that open such files.
#pragma once

namespace zeb::test {

inline constexpr const char* kFirstIndexSchema = R"sql(
CREATE TABLE meta(key TEXT PRIMARY KEY, value TEXT NOT NULL);
CREATE TABLE cameras(ch_no INTEGER PRIMARY KEY, name TEXT NOT NULL, mac TEXT NOT NULL,
  addr TEXT NOT NULL, user_id TEXT NOT NULL);
CREATE TABLE segments(id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, codec INTEGER NOT NULL,
  path TEXT NOT NULL UNIQUE, start_utc_ms INTEGER NOT NULL, end_utc_ms INTEGER NOT NULL,
  start_local_ms INTEGER NOT NULL, bytes INTEGER NOT NULL, frames INTEGER NOT NULL,
  width INTEGER NOT NULL, height INTEGER NOT NULL, state INTEGER NOT NULL);
CREATE INDEX segments_by_ch ON segments(ch_no, start_utc_ms);
CREATE INDEX segments_by_start ON segments(start_utc_ms);
CREATE TABLE events(id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, type INTEGER NOT NULL,
  utc_s INTEGER NOT NULL, local_s INTEGER NOT NULL, system_s INTEGER NOT NULL);
CREATE INDEX events_by_ch ON events(ch_no, utc_s);
CREATE TABLE pending_delete(path TEXT PRIMARY KEY);
CREATE TABLE recycled(id INTEGER PRIMARY KEY, ch_no INTEGER NOT NULL, path TEXT NOT NULL,
  start_utc_ms INTEGER NOT NULL, end_utc_ms INTEGER NOT NULL, bytes INTEGER NOT NULL,
  deleted_utc_ms INTEGER NOT NULL);
)sql";

}  // namespace zeb::test
