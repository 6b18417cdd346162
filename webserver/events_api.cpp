#include "webserver/events_api.h"

#include <httplib.h>

#include <algorithm>
#include <charconv>
#include <optional>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "contracts/fs_control.h"
#include "notify/event_json.h"
#include "recvault/reader.h"
#include "webserver/command_text.h"
#include "webserver/json_answer.h"
#include "webserver/snapshot.h"

namespace zeb::web {
namespace {

// A whole decimal number of at most 15 digits (ms since 1970 UTC).
std::optional<std::int64_t> ParseUtcMs(const std::string& text) {
    std::int64_t v = 0;
    if (text.empty() || text.size() > 15 || text[0] == '-' || text[0] == '+') return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return v;
}

// The cursor of a page: the row id each drive's next page starts below (0: from the newest).
std::vector<std::int64_t> ParseCursor(const std::string& text, std::size_t drives) {
    std::vector<std::int64_t> ids(drives, 0);
    std::size_t i = 0;
    for (const std::string& part : Split(text, '.')) {
        if (i == drives) break;
        ids[i++] = ParseUtcMs(part).value_or(0);
    }
    return ids;
}

struct FormatFree {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The key frame of a recorded segment at or before utcMs (its first when none is before).
// 0; -ENOENT when the file is gone or holds no key frame; another negative errno.
int RecordedKeyFrame(const Recordings::Segment& seg, std::int64_t utcMs,
                     std::vector<std::uint8_t>& frame, AVCodecParameters* params) {
    AVFormatContext* raw = nullptr;
    const std::string path = seg.folder + "/" + seg.path;
    if (avformat_open_input(&raw, path.c_str(), nullptr, nullptr) != 0) return -ENOENT;
    std::unique_ptr<AVFormatContext, FormatFree> in(raw);
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    if (!pkt || in->nb_streams == 0) return -ENOENT;
    const AVStream* stream = in->streams[0];
    bool found = false;
    while (av_read_frame(in.get(), pkt.get()) >= 0) {
        const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0 && pkt->stream_index == 0;
        const std::int64_t t = pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts;
        const std::int64_t at =
            seg.startUtcMs + av_rescale_q(t, stream->time_base, AVRational{1, 1000});
        if (found && at > utcMs) break;
        if (key) {
            frame.assign(pkt->data, pkt->data + pkt->size);
            found = true;
        }
        av_packet_unref(pkt.get());
    }
    if (!found) return -ENOENT;
    return avcodec_parameters_copy(params, stream->codecpar) < 0 ? -ENOMEM : 0;
}

}  // namespace

EventsApi::EventsApi(Recordings& recordings, platform::IClock& clock)
    : recordings_(recordings), clock_(clock) {}

void EventsApi::HandleList(const httplib::Request& req, httplib::Response& res) {
    auto param = [&req](const char* name) { return req.get_param_value(name); };
    const std::optional<int> ch = param("ch").empty() ? 0 : ParseInt(param("ch"), 0, 32);
    const std::optional<int> types = param("types").empty() ? 0 : ParseInt(param("types"), 0, 255);
    const std::optional<int> limit =
        param("limit").empty() ? kDefaultEventsPage : ParseInt(param("limit"), 1, kMaxEventsPage);
    const std::optional<std::int64_t> from = param("from").empty() ? 0 : ParseUtcMs(param("from"));
    // Up to a day ahead: a clock that is set back still shows what was recorded.
    const std::optional<std::int64_t> to =
        param("to").empty() ? clock_.UnixMs() + 24 * 3600 * 1000LL : ParseUtcMs(param("to"));
    if (!ch || !types || !limit || !from || !to || *from >= *to) {
        SendError(res, 400,
                  "Give ch=0..32 (0: every camera), types as a mask of event codes (0..255), "
                  "limit=1.." +
                      std::to_string(kMaxEventsPage) + " and from < to in ms since 1970 UTC.");
        return;
    }
    const std::vector<std::string> folders = recordings_.StoreFolders();
    std::vector<std::int64_t> before = ParseCursor(param("cursor"), folders.size());
    // Each drive's page, newest first; merged by time, always taking the newest head, so that
    // what each drive gives is a prefix and its cursor the last row taken.
    std::vector<std::vector<recvault::EventRow>> pages(folders.size());
    for (std::size_t d = 0; d < folders.size(); ++d) {
        recvault::StoreReader reader;
        if (!reader.Open(folders[d])) continue;
        // Seconds covering the range: an event's second at from counts.
        pages[d] =
            reader.EventsPage(*ch, *types, *from / 1000, (*to + 999) / 1000, before[d], *limit + 1);
    }
    std::vector<std::size_t> head(folders.size(), 0);
    std::string events = "[";
    int taken = 0;
    bool more = false;
    while (true) {
        std::size_t best = folders.size();
        for (std::size_t d = 0; d < folders.size(); ++d)
            if (head[d] < pages[d].size() &&
                (best == folders.size() || pages[d][head[d]].utcS > pages[best][head[best]].utcS))
                best = d;
        if (best == folders.size()) break;
        if (taken == *limit) {
            more = true;
            break;
        }
        const recvault::EventRow& e = pages[best][head[best]++];
        before[best] = e.id;
        ++taken;
        events += std::string(events.size() > 1 ? "," : "") + "{\"ch\":" + std::to_string(e.chNo) +
                  ",\"type\":" + std::to_string(e.type) + ",\"kind\":\"" +
                  notify::EventKindName(e.type) + "\",\"t\":" + std::to_string(e.utcS * 1000) + "}";
    }
    events += "]";
    std::string cursor;
    if (more)
        for (std::size_t d = 0; d < before.size(); ++d)
            cursor += (d > 0 ? "." : "") + std::to_string(before[d]);
    SendJson(res, 200,
             "{\"ok\":true,\"events\":" + events + ",\"next\":" + platform::JsonString(cursor) +
                 ",\"drives\":" + std::to_string(folders.size()) + "}");
}

std::shared_ptr<const std::vector<std::uint8_t>> EventsApi::Snapshot(int ch, std::int64_t utcMs,
                                                                     int w, int& status,
                                                                     std::string& error) {
    const Key key{ch, utcMs, w};
    {
        std::lock_guard lock(cacheMutex_);
        if (auto it = cache_.find(key); it != cache_.end()) return it->second;
    }
    std::lock_guard decode(decodeMutex_);
    // The segment that holds the instant; an event in a gap shows the next picture after it.
    std::vector<Recordings::Segment> segments = recordings_.SegmentsOf(ch, utcMs, utcMs + 1);
    if (segments.empty()) segments = recordings_.SegmentsOf(ch, utcMs, utcMs + 10000);
    std::vector<std::uint8_t> frame;
    std::unique_ptr<AVCodecParameters, void (*)(AVCodecParameters*)> params(
        avcodec_parameters_alloc(), [](AVCodecParameters* p) { avcodec_parameters_free(&p); });
    bool read = false;
    for (const Recordings::Segment& seg : segments)
        if (params && RecordedKeyFrame(seg, utcMs, frame, params.get()) == 0) {
            read = true;
            break;
        }
    if (!read) {
        status = 404;
        error = "The recording of this event is gone.";
        return nullptr;
    }
    auto jpeg = std::make_shared<std::vector<std::uint8_t>>();
    if (!EncodeRecordedSnapshot(*params, frame, w, *jpeg, error)) {
        status = 500;
        return nullptr;
    }
    std::lock_guard lock(cacheMutex_);
    if (cache_.emplace(key, jpeg).second) {
        order_.push_back(key);
        if (order_.size() > kEventSnapshotCache) {
            cache_.erase(order_.front());
            order_.pop_front();
        }
    }
    return jpeg;
}

void EventsApi::HandleSnapshot(const httplib::Request& req, httplib::Response& res) {
    const std::optional<int> ch = ParseInt(req.get_param_value("ch"), 1, 32);
    const std::optional<std::int64_t> t = ParseUtcMs(req.get_param_value("t"));
    const std::string wText = req.get_param_value("w");
    const std::optional<int> w =
        wText.empty() ? 0 : ParseInt(wText, kMinSnapshotWidth, kMaxSnapshotWidth);
    if (!ch || !t || !w) {
        SendError(res, 400,
                  "Give ch=1..32, t in ms since 1970 UTC and optionally w=" +
                      std::to_string(kMinSnapshotWidth) + ".." + std::to_string(kMaxSnapshotWidth) +
                      ".");
        return;
    }
    int status = 0;
    std::string error;
    const auto jpeg = Snapshot(*ch, *t, *w, status, error);
    if (!jpeg) {
        SendError(res, status, error);
        return;
    }
    res.status = 200;
    // The picture of a recorded instant does not change while it exists.
    res.set_header("Cache-Control", "private, max-age=3600");
    res.set_content(reinterpret_cast<const char*>(jpeg->data()), jpeg->size(), "image/jpeg");
}

}  // namespace zeb::web
