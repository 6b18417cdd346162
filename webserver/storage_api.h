// What the drives hold, for the Storage page: per drive of storage.xml its mount, size,
// used and free bytes, the recordings per camera (bytes, first and last instant) and how
// many days are kept now and, at the current rate, once the drive is full (with
// recycling) or until it is full (without). Read from the drive table and the stores'
// indexes opened read-only, beside the running recorder.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/drives.h"
#include "webserver/httplib_fwd.h"

namespace zeb::web {

// The recordings of one camera on one drive.
struct ChannelUse {
    int ch = 0;
    std::int64_t bytes = 0;
    std::int64_t fromUtcMs = 0;     // start of the oldest segment
    std::int64_t toUtcMs = 0;       // end of the newest
    std::int64_t lastDayBytes = 0;  // of the segments that start in the last day up to toUtcMs
};

inline constexpr std::int64_t kDayMs = 24LL * 3600 * 1000;

// Bytes a day at the current rate: the last day's bytes, or, with less than a day kept,
// the bytes kept scaled to a day. 0 when nothing is known.
double BytesPerDay(std::int64_t bytes, std::int64_t lastDayBytes, std::int64_t spanMs);

class StorageApi {
  public:
    // drives: null answers 503; xmlFolder holds storage.xml and system.xml.
    StorageApi(platform::IDriveTable* drives, std::string xmlFolder)
        : drives_(drives), xmlFolder_(std::move(xmlFolder)) {}

    // GET /api/storage/drives
    // {"ok":true,"recycle":bool,"drives":[{"letter","enabled","label","present","mount",
    //   "total","used","free","recorded","from","to","daysKept","bytesPerDay",
    //   "daysEstimated","channels":[{"ch","bytes","from","to","daysKept","bytesPerDay"}…]}…]}
    // Sizes in bytes, instants in UTC ms, days as decimals; daysEstimated is null when no
    // rate is known.
    void Handle(const httplib::Request& req, httplib::Response& res) const;

    // The recordings of a store folder per camera, by channel.
    static std::vector<ChannelUse> ChannelsOf(const std::string& storeFolder);

  private:
    platform::IDriveTable* drives_;
    std::string xmlFolder_;
};

}  // namespace zeb::web
