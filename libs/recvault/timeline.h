// What a channel's recordings cover: the recorded spans of a time range, merged across
// segments and drives, the gaps between them, and the event marks; and the UTC range of a
// local calendar day (23 or 25 hours on the days the clocks change).
#pragma once

#include <cstdint>
#include <vector>

#include "recvault/index_db.h"
#include "recvault/reader.h"

namespace zeb::recvault {

struct Span {
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;  // exclusive
    bool operator==(const Span&) const = default;
};

// Segments closer than this are one span: a segment's end is its last frame's stamp, so
// the next one starts about a frame interval later even when nothing was lost.
inline constexpr std::int64_t kSpanJoinMs = 2000;

struct Timeline {
    std::int64_t fromUtcMs = 0;
    std::int64_t toUtcMs = 0;
    std::vector<Span> spans;     // recorded, by start, clipped to the range
    std::vector<Span> gaps;      // the rest of the range up to its end or `now`, by start
    std::vector<Span> recycled;  // parts of gaps whose recordings were recycled, by start
    std::vector<EventRow> events;
};

// Spans of segments of any drives and in any order, clipped to [fromUtcMs, toUtcMs):
// overlapping segments, and segments less than joinMs apart, merge. A segment that is
// still open ends at its latest indexed stamp.
std::vector<Span> MergeSpans(std::vector<SegmentRow> segments, std::int64_t fromUtcMs,
                             std::int64_t toUtcMs, std::int64_t joinMs = kSpanJoinMs);

// The parts of [fromUtcMs, endUtcMs) no span covers, by start.
std::vector<Span> GapsOf(const std::vector<Span>& spans, std::int64_t fromUtcMs,
                         std::int64_t endUtcMs);

// The timeline of [fromUtcMs, toUtcMs) from the rows of every drive; gaps end at nowUtcMs
// when that is earlier than toUtcMs (the future is neither recorded nor a gap).
Timeline BuildTimeline(std::vector<SegmentRow> segments, std::vector<Span> recycledRows,
                       std::vector<EventRow> events, std::int64_t fromUtcMs, std::int64_t toUtcMs,
                       std::int64_t nowUtcMs);

// The timeline of one channel over every drive's store (a drive that cannot be read adds
// nothing) and the segments of `more` (copies kept elsewhere, such as the archive's).
Timeline ReadTimeline(std::vector<StoreReader*> drives, int chNo, std::int64_t fromUtcMs,
                      std::int64_t toUtcMs, std::int64_t nowUtcMs,
                      std::vector<SegmentRow> more = {});

// The UTC range [from, to) of the local calendar day year-month-day in the process's time
// zone (TZ). False for a date that does not exist.
bool LocalDayUtcRange(int year, int month, int day, std::int64_t& fromUtcMs, std::int64_t& toUtcMs);

}  // namespace zeb::recvault
