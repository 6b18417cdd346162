#include "webserver/archive_reader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>

#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "recvault/time_util.h"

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

// The cache's name of an archived segment: "<NN>-<day>-<file>" from its key; empty for a key
// that is not one the uploader makes.
std::string CacheName(const recvault::ArchivedSegment& s) {
    const std::size_t file = s.key.rfind('/');
    const std::size_t day = file == std::string::npos ? file : s.key.rfind('/', file - 1);
    const std::size_t ch = day == std::string::npos || day == 0 ? day : s.key.rfind('/', day - 1);
    if (ch == std::string::npos || s.key.substr(file + 1) != s.file) return {};
    std::string name = s.key.substr(ch + 1);
    std::replace(name.begin(), name.end(), '/', '-');
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_'))
            return {};
    return name.empty() || name[0] == kPartialMark ? std::string() : name;
}

}  // namespace

ArchiveReader::ArchiveReader(std::string nvrFolder, std::string cacheFolder,
                             ArchiveReaderOptions options, ArchiveOpener open)
    : nvrFolder_(std::move(nvrFolder)),
      cacheFolder_(std::move(cacheFolder)),
      options_(options),
      open_(open ? std::move(open) : ArchiveOpener([](const s3link::StoreConfig& c) {
          return s3link::OpenObjectStore(c);
      })) {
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
    engine_ = {};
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

std::vector<recvault::ArchivedSegment> ArchiveReader::Segments(int ch, std::int64_t fromMs,
                                                               std::int64_t toMs,
                                                               std::string& problem) {
    std::vector<recvault::ArchivedSegment> out;
    const Engine e = Current();
    if (!e.store || toMs <= fromMs) return out;
    const std::int64_t firstDay = (fromMs - kLongestSegmentMs) / kDayMs;
    for (std::int64_t day = std::max<std::int64_t>(firstDay, 0); day * kDayMs < toMs; ++day) {
        const std::string key = recvault::ArchiveDayIndexKey(
            e.recorderId, ch, recvault::UtcIsoText(day * kDayMs).substr(0, 10));
        std::vector<std::uint8_t> data;
        const s3link::Status s = e.store->GetRange(key, 0, -1, data);
        if (s.code == s3link::kErrNotFound) continue;
        if (!s.ok()) {
            problem = Sentence(s);
            break;
        }
        for (recvault::ArchivedSegment& a : recvault::ParseArchiveDayIndex(data))
            if (a.chNo == ch && a.endUtcMs >= fromMs && a.startUtcMs < toMs &&
                !CacheName(a).empty())
                out.push_back(std::move(a));
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const auto& a, const auto& b) { return a.startUtcMs < b.startUtcMs; });
    return out;
}

std::string ArchiveReader::Fetch(const recvault::ArchivedSegment& segment, std::string& problem) {
    const std::string name = CacheName(segment);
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
    const Engine e = Current();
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
    const s3link::Status s = e.store->GetToFile(segment.key, partial);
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
