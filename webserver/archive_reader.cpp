#include "webserver/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <optional>
#include <system_error>

#include "archive/archive_settings.h"
#include "archive/fleet.h"
#include "archive/recorder_id.h"
#include "recvault/time_util.h"
#include "s3link/crc32c.h"
#include "webserver/command_text.h"

namespace zeb::web {
namespace fs = std::filesystem;
namespace {

constexpr std::int64_t kDayMs = 86400000;
// A segment listed under the day it starts may reach this far into the next.
constexpr std::int64_t kLongestSegmentMs = 3600000;
// Files of the cache folder whose name starts so are being fetched, never served.
constexpr char kPartialMark = '.';

std::string Sentence(const s3link::Status& s) {
    return "The archive cannot be reached (" + s.reason + ").";
}

bool CacheNameChar(char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

// The cache's name of an archived segment from its key "<recorder id>/<NN>/<day>/<file>":
// "<NN>-<day>-<file>" for this recorder's (ownId), "<recorder id>-<NN>-<day>-<file>" for
// another's; empty for a key that is not one the uploader makes.
std::string CacheName(const recvault::ArchivedSegment& s, const std::string& ownId) {
    const std::vector<std::string> parts = Split(s.key, '/');
    if (parts.size() != 4 || !archive::ValidRecorderId(parts[0]) || parts[1].empty() ||
        parts[2].empty() || parts[3].empty() || parts[3] != s.file)
        return {};
    std::string name =
        (parts[0] == ownId ? "" : parts[0] + "-") + parts[1] + "-" + parts[2] + "-" + parts[3];
    if (!std::all_of(name.begin(), name.end(), CacheNameChar)) return {};
    return name[0] == kPartialMark ? std::string() : name;
}

// The copy fetched to path matches the CRC-32C the day index recorded at the upload (none
// recorded: an older upload, taken as it is). A copy that cannot be read fails as damaged.
bool IntactCopy(const recvault::ArchivedSegment& s, const std::string& path) {
    if (s.crc32c < 0) return true;
    std::uint32_t crc = 0;
    return s3link::Crc32cOfFile(path, crc) && crc == static_cast<std::uint32_t>(s.crc32c);
}

// A failure of the archive itself: remembered for a while.
bool ArchiveFailure(const s3link::Status& s) {
    return !s.ok() && s.code != s3link::kErrNotFound && s.code != s3link::kErrLocalFile &&
           s.code != s3link::kErrStopped;
}

}  // namespace

ArchiveReader::ArchiveReader(std::string nvrFolder, std::string cacheFolder,
                             ArchiveReaderOptions options, ArchiveOpener open)
    : nvrFolder_(std::move(nvrFolder)),
      cacheFolder_(std::move(cacheFolder)),
      options_(options),
      open_(open ? std::move(open) : ArchiveOpener([](const s3link::StoreConfig& c) {
          return s3link::OpenObjectStore(c);
      })),
      clock_(options.clock ? *options.clock : platform::SystemClock()) {
    // Partial files a stopped server left behind.
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(cacheFolder_, ec))
        if (e.path().filename().string()[0] == kPartialMark) fs::remove(e.path(), ec);
}

ArchiveReader::Engine ArchiveReader::Current() {
    std::int64_t mtime = 0;
    const archive::ArchiveSettings s =
        archive::LoadArchiveSettings(nvrFolder_ + "/" + archive::kArchiveFileName, &mtime);
    std::lock_guard lock(mutex_);
    if (mtime == mtimeNs_) return engine_;
    mtimeNs_ = mtime;
    // New settings: what was read or failed with the old ones is forgotten.
    engine_ = {nullptr, {}, engine_.generation + 1};
    days_.clear();
    dayBytes_ = 0;
    fleet_.clear();
    failure_ = {};
    failureUntilMs_ = 0;
    if (!s.enabled || !archive::CheckArchiveSettings(s).empty()) return engine_;
    s3link::StoreConfig config = archive::ToStoreConfig(s);
    config.timeoutMs = options_.timeoutMs;
    engine_.recorderId = archive::RecorderId(nvrFolder_);
    if (!engine_.recorderId.empty()) engine_.store = open_(config);
    return engine_;
}

bool ArchiveReader::Configured() {
    return Current().store != nullptr;
}

std::string ArchiveReader::OwnId() {
    const Engine e = Current();
    return e.store ? e.recorderId : std::string();
}

s3link::Status ArchiveReader::Call(const Engine& e,
                                   const std::function<s3link::Status()>& request) {
    {
        std::lock_guard lock(mutex_);
        if (e.generation == engine_.generation && clock_.MonotonicMs() < failureUntilMs_)
            return failure_;
    }
    s3link::Status s = request();
    if (ArchiveFailure(s)) {
        std::lock_guard lock(mutex_);
        if (e.generation == engine_.generation) {
            failure_ = s;
            failureUntilMs_ = clock_.MonotonicMs() + options_.failureMs;
        }
    }
    return s;
}

bool ArchiveReader::InFleet(const std::string& recorder, std::string& problem) {
    const Engine e = Current();
    if (!e.store || !archive::ValidRecorderId(recorder)) return false;
    if (recorder == e.recorderId) return true;
    const std::int64_t now = clock_.MonotonicMs();
    {
        std::lock_guard lock(mutex_);
        auto it = fleet_.find(recorder);
        if (it != fleet_.end() && now - it->second < options_.fleetMs) return true;
    }
    // The registration as the fleet's list reads it: size-capped, checked, under its own id.
    std::vector<std::uint8_t> bytes;
    const s3link::Status s = Call(e, [&] {
        return e.store->GetRange(archive::FleetKey(recorder), 0,
                                 static_cast<std::int64_t>(archive::kMaxFleetObjectBytes) + 1,
                                 bytes);
    });
    if (s.code == s3link::kErrNotFound) return false;
    if (!s.ok()) {
        problem = Sentence(s);
        return false;
    }
    archive::FleetRegistration r;
    if (bytes.size() > archive::kMaxFleetObjectBytes ||
        !archive::ParseFleetRegistration(std::string(bytes.begin(), bytes.end()), r) ||
        r.id != recorder)
        return false;
    std::lock_guard lock(mutex_);
    if (e.generation != engine_.generation) return true;
    if (fleet_.size() >= archive::kMaxFleetRecorders) {
        std::erase_if(fleet_, [&](const auto& f) { return now - f.second >= options_.fleetMs; });
        if (fleet_.size() >= archive::kMaxFleetRecorders) fleet_.clear();
    }
    fleet_[recorder] = now;
    return true;
}

bool ArchiveReader::ReadDay(const Engine& e, const std::string& recorder, int ch, std::int64_t day,
                            std::vector<recvault::ArchivedSegment>& out, std::string& problem) {
    const std::string dayText = recvault::UtcIsoText(day * kDayMs).substr(0, 10);
    const std::string key = recvault::ArchiveDayIndexKey(recorder, ch, dayText);
    const std::int64_t now = clock_.MonotonicMs();
    // A day's segments are uploaded after they close: its index grows until an hour after it.
    const bool open = clock_.UnixMs() < (day + 1) * kDayMs + kLongestSegmentMs;
    std::optional<DayIndex> kept;
    {
        std::lock_guard lock(mutex_);
        auto it = days_.find(key);
        if (it != days_.end()) {
            it->second.use = ++uses_;
            if (now - it->second.readMs <
                (open ? options_.openDayIndexMs : options_.pastDayCheckMs)) {
                out = it->second.segments;
                return true;
            }
            kept = it->second;
        }
    }
    DayIndex index;
    index.readMs = now;
    s3link::Status s;
    if (!open) {
        // A past day: read again only when its object changed.
        s3link::ObjectInfo info;
        s = Call(e, [&] { return e.store->Head(key, info); });
        index.found = s.ok();
        index.etag = info.etag;
        if (s.ok() || s.code == s3link::kErrNotFound) {
            if (kept && kept->found == index.found && kept->etag == index.etag &&
                (!index.found || !index.etag.empty())) {
                kept->readMs = now;
                out = kept->segments;
                KeepDay(e, key, std::move(*kept));
                return true;
            }
        }
    }
    std::vector<std::uint8_t> data;
    if (open || index.found) {
        s = Call(e, [&] { return e.store->GetRange(key, 0, -1, data); });
        index.found = s.ok();
    }
    if (!s.ok() && s.code != s3link::kErrNotFound) {
        problem = Sentence(s);
        return false;
    }
    // Only the objects of this day's folder are read: an index names no other recorder's.
    const std::string folder = key.substr(0, key.rfind('/') + 1);
    index.bytes = key.size() + 128;
    for (recvault::ArchivedSegment& a : recvault::ParseArchiveDayIndex(data)) {
        if (a.chNo != ch || a.key != folder + a.file || CacheName(a, e.recorderId).empty())
            continue;
        index.bytes += sizeof(a) + a.key.size() + a.file.size();
        index.segments.push_back(std::move(a));
    }
    out = index.segments;
    KeepDay(e, key, std::move(index));
    return true;
}

void ArchiveReader::KeepDay(const Engine& e, const std::string& key, DayIndex index) {
    std::lock_guard lock(mutex_);
    if (e.generation != engine_.generation) return;
    index.use = ++uses_;
    if (auto it = days_.find(key); it != days_.end()) {
        dayBytes_ -= it->second.bytes;
        days_.erase(it);
    }
    dayBytes_ += index.bytes;
    days_.emplace(key, std::move(index));
    while (days_.size() > 1 &&
           (days_.size() > options_.dayIndexEntries || dayBytes_ > options_.dayIndexBytes)) {
        auto oldest = std::min_element(
            days_.begin(), days_.end(),
            [](const auto& a, const auto& b) { return a.second.use < b.second.use; });
        dayBytes_ -= oldest->second.bytes;
        days_.erase(oldest);
    }
}

std::vector<recvault::ArchivedSegment> ArchiveReader::Segments(int ch, std::int64_t fromMs,
                                                               std::int64_t toMs,
                                                               std::string& problem,
                                                               const std::string& recorder) {
    std::vector<recvault::ArchivedSegment> out;
    const Engine e = Current();
    if (!e.store || toMs <= fromMs) return out;
    const std::string& id = recorder.empty() ? e.recorderId : recorder;
    if (!archive::ValidRecorderId(id)) return out;
    const std::int64_t firstDay = (fromMs - kLongestSegmentMs) / kDayMs;
    for (std::int64_t day = std::max<std::int64_t>(firstDay, 0); day * kDayMs < toMs; ++day) {
        std::vector<recvault::ArchivedSegment> listed;
        if (!ReadDay(e, id, ch, day, listed, problem)) break;
        for (recvault::ArchivedSegment& a : listed)
            if (a.endUtcMs >= fromMs && a.startUtcMs < toMs) out.push_back(std::move(a));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.startUtcMs < b.startUtcMs; });
    return out;
}

std::string ArchiveReader::Fetch(const recvault::ArchivedSegment& segment, std::string& problem) {
    const Engine e = Current();
    const std::string name = CacheName(segment, e.recorderId);
    if (name.empty()) {
        problem = "The archive names a segment this server does not read.";
        return {};
    }
    const std::string path = cacheFolder_ + "/" + name;
    // A copy in the cache is used again (its modification time tells a later start).
    if (utimensat(AT_FDCWD, path.c_str(), nullptr, 0) == 0) {
        std::lock_guard lock(mutex_);
        lastUse_[name] = ++uses_;
        return path;
    }
    if (!e.store) {
        problem = "The archive is not configured.";
        return {};
    }
    std::error_code ec;
    fs::create_directories(cacheFolder_, ec);
    std::string partial;
    {
        std::lock_guard lock(mutex_);
        partial = cacheFolder_ + "/" + kPartialMark + std::to_string(++fetches_) + "-" + name;
    }
    const s3link::Status s = Call(e, [&] { return e.store->GetToFile(segment.key, partial); });
    if (s.ok() && !IntactCopy(segment, partial)) {
        fs::remove(partial, ec);
        problem =
            "The archived segment is damaged: its copy does not match the checksum the "
            "archive's index holds.";
        return {};
    }
    if (!s.ok() || rename(partial.c_str(), path.c_str()) != 0) {
        fs::remove(partial, ec);
        problem =
            s.ok() ? "The archived segment could not be stored in the cache folder." : Sentence(s);
        return {};
    }
    Evict(name);
    return path;
}

void ArchiveReader::Evict(const std::string& keep) {
    struct Copy {
        fs::path path;
        std::string name;
        std::int64_t bytes = 0;
        std::uint64_t use = 0;  // 0: not used since the start
        std::int64_t usedNs = 0;
    };
    std::lock_guard lock(mutex_);
    lastUse_[keep] = ++uses_;
    std::vector<Copy> copies;
    std::int64_t total = 0;
    std::error_code ec;
    for (const fs::directory_entry& e : fs::directory_iterator(cacheFolder_, ec)) {
        const std::string name = e.path().filename().string();
        struct stat st {};
        if (name[0] == kPartialMark || stat(e.path().c_str(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        total += st.st_size;
        if (name != keep)
            copies.push_back({e.path(), name, st.st_size, lastUse_[name],
                              std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec});
    }
    std::sort(copies.begin(), copies.end(), [](const Copy& a, const Copy& b) {
        return a.use != b.use ? a.use < b.use : a.usedNs < b.usedNs;
    });
    for (const Copy& c : copies) {
        if (total <= options_.cacheBytes) break;
        if (fs::remove(c.path, ec)) {
            total -= c.bytes;
            lastUse_.erase(c.name);
        }
    }
}

}  // namespace zeb::web
