// The reading side of the archive for the recordings routes: the segments a channel's day
// indexes list (archive.conf read as the recorder reads it, the client opened through the
// object-store contract), and archived segments fetched into a bounded cache folder, least
// recently used out. A segment is served only once it is whole in the cache.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/object_store.h"
#include "recvault/archive_uploader.h"

namespace zeb::web {

struct ArchiveReaderOptions {
    std::int64_t cacheBytes = std::int64_t{4} << 30;  // the cache's cap
    int timeoutMs = 8000;  // per request without progress: an archive that is down answers in time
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
    // The archived segments of channel ch overlapping [fromMs, toMs), by start. problem: why
    // the archive could not be read, in words (left empty when it could, or is off).
    std::vector<recvault::ArchivedSegment> Segments(int ch, std::int64_t fromMs, std::int64_t toMs,
                                                    std::string& problem);
    // The full path of a whole copy of the segment in the cache, fetched first when missing;
    // empty with problem in words when it cannot be had.
    std::string Fetch(const recvault::ArchivedSegment& segment, std::string& problem);

    const std::string& CacheFolder() const { return cacheFolder_; }

  private:
    struct Engine {
        std::shared_ptr<s3link::IObjectStore> store;
        std::string recorderId;
    };
    // The client of the current settings, opened again when archive.conf changed; no store
    // when archiving is off.
    Engine Current();
    // Removes the least recently used copies until the cache is under its cap (keep stays).
    void Evict(const std::string& keep);

    const std::string nvrFolder_;
    const std::string cacheFolder_;
    const ArchiveReaderOptions options_;
    const ArchiveOpener open_;

    std::mutex mutex_;
    std::int64_t mtimeNs_ = -1;  // of the settings the engine was opened with
    Engine engine_;
    std::uint64_t fetches_ = 0;  // names the partial files
    std::uint64_t uses_ = 0;
    std::map<std::string, std::uint64_t> lastUse_;  // of the copies used since the start
};

}  // namespace zeb::web
