// The events routes: the event index of every drive, filtered and paged newest first, and an
// event's picture, made when first asked for from the key frame at or before the event in its
// recording and kept in a bounded cache.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <vector>

#include "platform/clock.h"
#include "webserver/httplib_fwd.h"
#include "webserver/recordings.h"

namespace zeb::web {

inline constexpr int kDefaultEventsPage = 50;
inline constexpr int kMaxEventsPage = 200;
// Event pictures kept (by channel, instant and width); the oldest goes first.
inline constexpr std::size_t kEventSnapshotCache = 64;

class EventsApi {
  public:
    EventsApi(Recordings& recordings, platform::IClock& clock);

    // GET /api/events?ch=&types=&from=&to=&limit=&cursor=
    void HandleList(const httplib::Request& req, httplib::Response& res);
    // GET /api/events/snapshot?ch=&t=&w=
    void HandleSnapshot(const httplib::Request& req, httplib::Response& res);

    // The picture of channel ch (1-based) at utcMs, width w (0: the recording's); null with
    // the HTTP status (404: no recording there, 500: not decodable) and a reason.
    std::shared_ptr<const std::vector<std::uint8_t>> Snapshot(int ch, std::int64_t utcMs, int w,
                                                              int& status, std::string& error);

  private:
    Recordings& recordings_;
    platform::IClock& clock_;
    using Key = std::tuple<int, std::int64_t, int>;
    std::mutex cacheMutex_;
    std::map<Key, std::shared_ptr<const std::vector<std::uint8_t>>> cache_;
    std::deque<Key> order_;
    // One picture is decoded at a time: a page of thumbnails cannot take every worker's CPU.
    std::mutex decodeMutex_;
};

}  // namespace zeb::web
