// The archive of the record store: closed segments copied to an S3-compatible bucket on a
// thread of its own, their upload state in each drive's index, the archive's retention.
// The writer only hands over a row id; nothing here ever waits on the write path.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/object_store.h"
#include "recvault/index_db.h"

namespace zeb::logging {
class ILogSink;
}
namespace zeb::platform {
class IClock;
}

namespace zeb::recvault {

struct ArchiveConfig {
    bool enabled = false;
    // Every key starts "<recorderId>/"; stable per install.
    std::string recorderId;
    // Days the archive keeps (0: until deleted by hand).
    int archiveDays = 0;
};

struct ArchiveUploaderOptions {
    int minBackoffMs = 2000;    // the first retry after a failed call to the engine...
    int maxBackoffMs = 120000;  // ...doubling up to this
    int rescanMs = 10000;       // pending rows are looked up at least this often
    std::int64_t retentionCheckMs = 3600000;  // of the clock's monotonic time
};

struct ArchiveStats {
    std::uint64_t uploaded = 0;  // segments confirmed since start
    std::uint64_t skipped = 0;   // segments whose file could not be read
    std::uint64_t failedCalls = 0;
    std::uint64_t outages = 0;  // episodes
    std::uint64_t daysDeleted = 0;
};

// Object names: "<recorder>/<NN>/<YYYY-MM-DD>/<file>" and the day's index beside the files.
std::string ArchiveSegmentKey(const std::string& recorderId, const SegmentRow& row);
std::string ArchiveDayIndexKey(const std::string& recorderId, int chNo, const std::string& day);
inline constexpr const char* kArchiveDayIndexName = "index.jsonl";

// One line of a day index, as the reading side needs it.
struct ArchivedSegment {
    std::string key;   // the object
    std::string file;  // the segment's file name
    int chNo = 0;
    int codec = 0;  // the store's codec code; 0 for a name it does not know
    std::int64_t startUtcMs = 0;
    std::int64_t endUtcMs = 0;
    std::int64_t bytes = 0;  // as the index row counts them
    // The CRC-32C of the object as uploaded; -1 when its line has none (older uploads).
    std::int64_t crc32c = -1;
};
// The lines of a day index object that name an object and a time; others are left out.
std::vector<ArchivedSegment> ParseArchiveDayIndex(const std::vector<std::uint8_t>& data);

class ArchiveUploader {
  public:
    // clock: the wall time of retention and the monotonic time of its schedule.
    ArchiveUploader(platform::IClock& clock, logging::ILogSink* log,
                    const ArchiveUploaderOptions& options = {});
    ~ArchiveUploader();
    ArchiveUploader(const ArchiveUploader&) = delete;
    ArchiveUploader& operator=(const ArchiveUploader&) = delete;

    // New settings and engine (null, or config.enabled false: archiving off). A call in
    // progress on the old engine is stopped. Any thread.
    void Configure(const ArchiveConfig& config, std::shared_ptr<s3link::IObjectStore> store);

    // The store's drives: their index files are read on this thread's own connection.
    void AddDrive(char letter, const std::string& folder);
    void RemoveDrive(char letter);
    // A drive's writer closed a segment: a wake-up, never a wait.
    void SegmentClosed(char letter, std::int64_t rowId);

    // Archiving is on: recycling waits for confirmed copies.
    bool Enabled() const { return enabled_.load(std::memory_order_relaxed); }
    // The engine failed its last call (an outage episode is going on).
    bool Down() const { return down_.load(std::memory_order_relaxed); }
    // Recycling of a drive falls back to unarchived segments (true) or does not (false).
    // True when this starts an episode (the caller logs it once).
    bool NoteFallback(char letter, bool fallback);

    ArchiveStats Stats() const;

  private:
    struct Drive {
        std::string folder;
        std::unique_ptr<IndexDb> db;  // this thread's own connection
    };

    void Run();
    // One pass over every drive's pending rows; false after a failure of the engine.
    bool UploadPending(s3link::IObjectStore& store, const ArchiveConfig& config,
                       std::uint64_t generation);
    s3link::Status Upload(s3link::IObjectStore& store, const ArchiveConfig& config, IndexDb& db,
                          const std::string& folder, const SegmentRow& row);
    // The segment's line in its day's index: added, or put in place of an older one.
    s3link::Status AddToDayIndex(s3link::IObjectStore& store, const std::string& key,
                                 const std::string& file, const std::string& line);
    // SetExpiry once per configuration; else, every retentionCheckMs, the days past it go.
    void Retention(s3link::IObjectStore& store, const ArchiveConfig& config,
                   std::uint64_t generation);
    s3link::Status DeleteDay(s3link::IObjectStore& store, const std::string& indexKey);
    // A call that only tells whether the engine answers.
    void Probe(s3link::IObjectStore& store, const ArchiveConfig& config);
    // Opens the connection of each registered drive; closes those of removed ones.
    void SyncDrives();
    void NoteFailure(const s3link::Status& s);
    void NoteSuccess();
    void Log(const std::string& text);
    // Waits up to ms for a wake-up (wake also by SegmentClosed) or a new configuration.
    void Wait(int ms, bool wakeOnSegment, std::uint64_t generation);

    platform::IClock& clock_;
    logging::ILogSink* log_;
    const ArchiveUploaderOptions options_;

    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    bool wake_ = false;
    std::uint64_t generation_ = 0;  // of the configuration
    ArchiveConfig config_;
    std::shared_ptr<s3link::IObjectStore> store_;
    std::map<char, std::string> folders_;  // registered drives
    std::map<char, bool> fallback_;
    ArchiveStats stats_;

    // The thread's own.
    std::map<char, Drive> drives_;
    int backoffMs_ = 0;
    std::uint64_t retentionGeneration_ = 0;  // the configuration retention last ran for
    std::int64_t nextRetentionMs_ = 0;
    bool engineExpiry_ = false;  // the engine expires the prefix itself

    std::atomic<bool> enabled_{false};
    std::atomic<bool> down_{false};
    std::thread thread_;
};

}  // namespace zeb::recvault
