// The recordings routes: a channel's day (spans, gaps, recycled parts, events), a paced
// playback stream from any instant, and the export of a range as one MP4. Read from the
// stores of the drives storage.xml names, beside the running recorder (read-only index,
// segment files opened for reading only), and from the archive for what the drives no
// longer hold: an archived segment is fetched into the cache and read as a local one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/drives.h"
#include "webserver/archive_reader.h"
#include "webserver/httplib_fwd.h"

namespace zeb::web {

// Playback streams and exports open at once; 503 beyond. Each holds a worker of its own.
inline constexpr int kMaxRecordingStreams = 8;
// The longest range an export or a day may cover.
inline constexpr std::int64_t kMaxExportMs = 24 * 3600 * 1000;

class Recordings {
  public:
    // drives: null answers the routes 503; xmlFolder holds storage.xml; archive: null when
    // the archive is not read.
    Recordings(platform::IDriveTable* drives, std::string xmlFolder, platform::IClock& clock,
               std::unique_ptr<ArchiveReader> archive = nullptr);
    ~Recordings();

    // alive: false ends a streamed answer (a logout, the server stopping).
    using Alive = std::function<bool()>;
    void HandleDay(const httplib::Request& req, httplib::Response& res);
    void HandlePlay(const httplib::Request& req, httplib::Response& res, Alive alive);
    void HandleExport(const httplib::Request& req, httplib::Response& res, Alive alive);

    // One recorded segment and the store folder it lies in.
    struct Segment {
        std::string folder;
        std::string path;  // relative to folder, checked
        std::int64_t startUtcMs = 0;
        std::int64_t endUtcMs = 0;
        int codec = 0;
        bool open = false;  // being written: the file may reach past endUtcMs
        // The object of a segment kept only in the archive; folder stays empty until its copy
        // is in the cache (Localize).
        std::string archiveKey;
        std::int64_t archiveCrc32c = -1;  // its CRC-32C in the day index; -1: none recorded
    };
    // Segments of channel ch (1-based) overlapping [fromMs, toMs) on every drive, and those of
    // the archive no local segment overlaps, by start. archiveProblem: why the archive could
    // not be read, in words. recorder: another recorder of the fleet, whose segments are the
    // archive's only (empty: this one).
    std::vector<Segment> SegmentsOf(int ch, std::int64_t fromMs, std::int64_t toMs,
                                    std::string* archiveProblem = nullptr,
                                    const std::string& recorder = {});
    // An archived segment fetched into the cache and pointed at its copy (a local one stays as
    // it is); false with problem in words when the archive cannot give it.
    bool Localize(Segment& segment, std::string& problem);
    // The store folders of the drives storage.xml names that are present, in its order.
    std::vector<std::string> StoreFolders();

  private:
    struct Slot;
    // The recorder of ?recorder=: empty for this one (also when named by its own id), else
    // another one registered in the archive's fleet; nullopt with the error answered (400 for
    // a malformed id, 404 for one not registered, 503 when the archive cannot tell).
    std::optional<std::string> RecorderOf(const httplib::Request& req, httplib::Response& res);
    std::shared_ptr<Slot> TakeSlot(httplib::Response& res);

    platform::IDriveTable* drives_;
    std::string xmlFolder_;
    platform::IClock& clock_;
    std::unique_ptr<ArchiveReader> archive_;
    std::shared_ptr<std::atomic<int>> open_;
};

}  // namespace zeb::web
