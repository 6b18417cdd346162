// The reading side of the archive for the recordings routes: the segments a channel's day
// indexes list (archive.conf read as the recorder reads it, the client opened through the
// object-store contract), for this recorder or another one registered in the bucket's fleet,
// and archived segments fetched into a bounded cache folder, least recently used out. A
// segment is served only once it is whole in the cache. Day indexes are kept in memory for a
// while, and a failed request is remembered for a short time so that the requests meanwhile
// answer at once instead of each waiting for the archive's timeout.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/object_store.h"
#include "platform/clock.h"
#include "recvault/archive_uploader.h"

namespace zeb::web {

struct ArchiveReaderOptions {
    std::int64_t cacheBytes = std::int64_t{4} << 30;  // the cache's cap
    int timeoutMs = 8000;  // per request without progress: an archive that is down answers in time
    // A day index of a day that may still grow (today, or yesterday in its first hour after
    // midnight) is read again after this.
    std::int64_t openDayIndexMs = 15000;
    // A past day's index is asked after this whether it changed (HEAD, its ETag), and read
    // again only when it did.
    std::int64_t pastDayCheckMs = 60000;
    // The day indexes kept in memory: at most this many, of at most this many bytes together
    // (least recently used out).
    std::size_t dayIndexEntries = 4096;
    std::size_t dayIndexBytes = 32u << 20;
    // A failed request is answered for this long without asking the archive again.
    std::int64_t failureMs = 15000;
    // Another recorder found in the fleet is believed registered for this long.
    std::int64_t fleetMs = 30000;
    platform::IClock* clock = nullptr;  // platform::SystemClock() when null
};

using ArchiveOpener =
    std::function<std::shared_ptr<s3link::IObjectStore>(const s3link::StoreConfig&)>;

class ArchiveReader {
  public:
    // nvrFolder holds archive.conf and the recorder id; cacheFolder is made when needed.
    // open: the client for the settings (s3link::OpenObjectStore when empty).
    ArchiveReader(std::string nvrFolder, std::string cacheFolder, ArchiveReaderOptions options = {},
                  ArchiveOpener open = {});

    // Archiving is configured (archive.conf enabled and complete).
    bool Configured();
    // This recorder's id (empty while archiving is off).
    std::string OwnId();
    // Whether recorder (a valid recorder id) is registered in the bucket's fleet (this one
    // always is while archiving is on); false with problem in words when the archive could not
    // be read, with problem empty when it is not registered.
    bool InFleet(const std::string& recorder, std::string& problem);
    // The archived segments of channel ch overlapping [fromMs, toMs), by start, of recorder
    // (empty: this one). problem: why the archive could not be read, in words (left empty
    // when it could, or is off).
    std::vector<recvault::ArchivedSegment> Segments(int ch, std::int64_t fromMs, std::int64_t toMs,
                                                    std::string& problem,
                                                    const std::string& recorder = {});
    // The full path of a whole copy of the segment in the cache, fetched first when missing;
    // empty with problem in words when it cannot be had.
    std::string Fetch(const recvault::ArchivedSegment& segment, std::string& problem);

    const std::string& CacheFolder() const { return cacheFolder_; }

  private:
    struct Engine {
        std::shared_ptr<s3link::IObjectStore> store;
        std::string recorderId;
        std::uint64_t generation = 0;  // of the settings it was opened with
    };
    // One channel's day index as last read.
    struct DayIndex {
        bool found = false;  // the object exists
        std::string etag;    // as a HEAD answered before the read; empty when not asked
        std::vector<recvault::ArchivedSegment> segments;  // its lines of the channel
        std::int64_t readMs = 0;                          // monotonic
        std::uint64_t use = 0;
        std::size_t bytes = 0;  // memory, roughly
    };
    // The client of the current settings, opened again when archive.conf changed (the caches
    // emptied); no store when archiving is off.
    Engine Current();
    // One request to the engine, unless a failure is remembered: then that failure at once.
    // A failure of the archive (not "no such object", not the local file) is remembered.
    s3link::Status Call(const Engine& e, const std::function<s3link::Status()>& request);
    // The segments of one channel's day index of recorder; false with problem in words.
    bool ReadDay(const Engine& e, const std::string& recorder, int ch, std::int64_t day,
                 std::vector<recvault::ArchivedSegment>& out, std::string& problem);
    // Keeps a day index read for key, dropping the least recently used beyond the bounds.
    void KeepDay(const Engine& e, const std::string& key, DayIndex index);
    // Removes the least recently used copies until the cache is under its cap (keep stays).
    void Evict(const std::string& keep);

    const std::string nvrFolder_;
    const std::string cacheFolder_;
    const ArchiveReaderOptions options_;
    const ArchiveOpener open_;
    platform::IClock& clock_;

    std::mutex mutex_;
    std::int64_t mtimeNs_ = -1;  // of the settings the engine was opened with
    Engine engine_;
    std::uint64_t fetches_ = 0;  // names the partial files
    std::uint64_t uses_ = 0;
    std::map<std::string, std::uint64_t> lastUse_;  // of the copies used since the start
    std::map<std::string, DayIndex> days_;          // by the index's key
    std::size_t dayBytes_ = 0;
    s3link::Status failure_;                     // the last failure of the archive
    std::int64_t failureUntilMs_ = 0;            // monotonic: answered without a request until then
    std::map<std::string, std::int64_t> fleet_;  // recorders found registered, when (monotonic)
};

}  // namespace zeb::web
