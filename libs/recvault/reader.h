// The read side of a store folder, for the web server and tools: segments and events
// by channel and time, export of a time range as one file without re-encoding, and a
// check of every segment. Reads the index beside a running store (SQLite WAL).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "recvault/index_db.h"

namespace zeb::recvault {

struct ExportResult {
    std::uint64_t frames = 0;
    int segments = 0;
    std::int64_t firstUtcMs = 0;  // stamp of the first exported frame (a key frame)
    std::int64_t endUtcMs = 0;
};

struct VerifyProblem {
    std::string path;
    std::string what;
};

class StoreReader {
  public:
    // storeFolder is a drive's "ZEB NVR Record" folder.
    bool Open(const std::string& storeFolder);
    const std::string& Folder() const { return folder_; }
    std::vector<SegmentRow> Segments(int chNo, std::int64_t fromUtcMs, std::int64_t toUtcMs);
    std::vector<EventRow> Events(int chNo, std::int64_t fromUtcS, std::int64_t toUtcS);
    // A page of events, newest first (IndexDb::EventsPage).
    std::vector<EventRow> EventsPage(int chNo, int typeMask, std::int64_t fromUtcS,
                                     std::int64_t toUtcS, std::int64_t beforeId, int limit) {
        return db_.EventsPage(chNo, typeMask, fromUtcS, toUtcS, beforeId, limit);
    }
    // [start, end] of the recycled segments overlapping the range.
    std::vector<std::pair<std::int64_t, std::int64_t>> Recycled(int chNo, std::int64_t fromUtcMs,
                                                                std::int64_t toUtcMs);
    // Writes the frames of channel chNo from the key frame at or before fromUtcMs up to
    // toUtcMs into outPath (.mp4 or .mkv, as the segments are), timestamps kept.
    // 0, -ENOENT when nothing is recorded in the range, or another negative errno.
    int Export(int chNo, std::int64_t fromUtcMs, std::int64_t toUtcMs, const std::string& outPath,
               ExportResult* result);
    // Every indexed segment present and readable, every segment file indexed.
    std::vector<VerifyProblem> Verify();

  private:
    std::string folder_;
    IndexDb db_;
};

// "2026-12-24T10:00:00Z" or "2026-12-24T10:00:00.250Z" -> UTC ms; -1 when malformed.
std::int64_t ParseUtcText(const std::string& text);

// The short name of a store codec code: "h264", "h265", "mpeg4", "mjpeg"; "" for another.
const char* CodecName(int codec);

}  // namespace zeb::recvault
