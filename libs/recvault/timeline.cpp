#include "recvault/timeline.h"

#include <algorithm>
#include <ctime>

namespace zeb::recvault {

std::vector<Span> MergeSpans(std::vector<SegmentRow> segments, std::int64_t fromUtcMs,
                             std::int64_t toUtcMs, std::int64_t joinMs) {
    std::sort(segments.begin(), segments.end(),
              [](const SegmentRow& a, const SegmentRow& b) { return a.startUtcMs < b.startUtcMs; });
    std::vector<Span> spans;
    for (const SegmentRow& s : segments) {
        const std::int64_t start = std::max(s.startUtcMs, fromUtcMs);
        // A segment's end is the stamp of its last frame: that frame covers up to the next.
        const std::int64_t end = std::min(std::max(s.endUtcMs, s.startUtcMs) + 1, toUtcMs);
        if (start >= end) continue;
        if (!spans.empty() && start <= spans.back().endUtcMs + joinMs) {
            spans.back().endUtcMs = std::max(spans.back().endUtcMs, end);
        } else {
            spans.push_back({start, end});
        }
    }
    return spans;
}

std::vector<Span> GapsOf(const std::vector<Span>& spans, std::int64_t fromUtcMs,
                         std::int64_t endUtcMs) {
    std::vector<Span> gaps;
    std::int64_t at = fromUtcMs;
    for (const Span& s : spans) {
        if (s.startUtcMs >= endUtcMs) break;
        if (s.startUtcMs > at) gaps.push_back({at, s.startUtcMs});
        at = std::max(at, s.endUtcMs);
    }
    if (at < endUtcMs) gaps.push_back({at, endUtcMs});
    return gaps;
}

Timeline BuildTimeline(std::vector<SegmentRow> segments, std::vector<Span> recycledRows,
                       std::vector<EventRow> events, std::int64_t fromUtcMs, std::int64_t toUtcMs,
                       std::int64_t nowUtcMs) {
    Timeline t;
    t.fromUtcMs = fromUtcMs;
    t.toUtcMs = toUtcMs;
    t.spans = MergeSpans(std::move(segments), fromUtcMs, toUtcMs);
    t.gaps = GapsOf(t.spans, fromUtcMs, std::max(fromUtcMs, std::min(toUtcMs, nowUtcMs)));
    // What was recycled counts only where nothing else covers it.
    std::vector<SegmentRow> asRows;
    for (const Span& r : recycledRows) {
        SegmentRow row;
        row.startUtcMs = r.startUtcMs;
        row.endUtcMs = r.endUtcMs;
        asRows.push_back(row);
    }
    for (const Span& r : MergeSpans(std::move(asRows), fromUtcMs, toUtcMs)) {
        for (const Span& g : t.gaps) {
            const std::int64_t a = std::max(r.startUtcMs, g.startUtcMs);
            const std::int64_t b = std::min(r.endUtcMs, g.endUtcMs);
            if (a < b) t.recycled.push_back({a, b});
        }
    }
    std::sort(t.recycled.begin(), t.recycled.end(),
              [](const Span& a, const Span& b) { return a.startUtcMs < b.startUtcMs; });
    const std::int64_t fromS = fromUtcMs / 1000;
    const std::int64_t toS = (toUtcMs + 999) / 1000;
    events.erase(std::remove_if(events.begin(), events.end(),
                                [&](const EventRow& e) { return e.utcS < fromS || e.utcS >= toS; }),
                 events.end());
    std::stable_sort(events.begin(), events.end(),
                     [](const EventRow& a, const EventRow& b) { return a.utcS < b.utcS; });
    t.events = std::move(events);
    return t;
}

Timeline ReadTimeline(std::vector<StoreReader*> drives, int chNo, std::int64_t fromUtcMs,
                      std::int64_t toUtcMs, std::int64_t nowUtcMs, std::vector<SegmentRow> more) {
    std::vector<SegmentRow> segments = std::move(more);
    std::vector<Span> recycled;
    std::vector<EventRow> events;
    for (StoreReader* d : drives) {
        if (d == nullptr) continue;
        for (SegmentRow& s : d->Segments(chNo, fromUtcMs, toUtcMs))
            segments.push_back(std::move(s));
        for (const auto& [start, end] : d->Recycled(chNo, fromUtcMs, toUtcMs))
            recycled.push_back({start, end});
        for (const EventRow& e : d->Events(chNo, fromUtcMs / 1000, (toUtcMs + 999) / 1000))
            events.push_back(e);
    }
    return BuildTimeline(std::move(segments), std::move(recycled), std::move(events), fromUtcMs,
                         toUtcMs, nowUtcMs);
}

namespace {

// The first second of the local day as UTC seconds. mktime finds the offset in force then;
// a midnight that the clock skipped comes back as the first minute that exists.
bool LocalMidnight(int year, int month, int day, std::int64_t& utcS) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return false;
    utcS = static_cast<std::int64_t>(t);
    return true;
}

bool ValidDate(int year, int month, int day) {
    static const int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (year < 1970 || year > 9999 || month < 1 || month > 12 || day < 1) return false;
    const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return day <= (month == 2 && !leap ? 28 : kDays[month - 1]);
}

}  // namespace

bool LocalDayUtcRange(int year, int month, int day, std::int64_t& fromUtcMs,
                      std::int64_t& toUtcMs) {
    if (!ValidDate(year, month, day)) return false;
    std::tm next{};
    next.tm_year = year - 1900;
    next.tm_mon = month - 1;
    next.tm_mday = day + 1;
    next.tm_hour = 12;
    next.tm_isdst = -1;
    if (std::mktime(&next) == static_cast<std::time_t>(-1)) return false;  // normalises the date
    std::int64_t from = 0, to = 0;
    if (!LocalMidnight(year, month, day, from) ||
        !LocalMidnight(next.tm_year + 1900, next.tm_mon + 1, next.tm_mday, to))
        return false;
    fromUtcMs = from * 1000;
    toUtcMs = to * 1000;
    return true;
}

}  // namespace zeb::recvault
