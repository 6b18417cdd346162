// A drive's identity, the reconciliation of index and files, recycling and health.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <utility>

#include "contracts/log_sink.h"
#include "platform/drives.h"
#include "recvault/archive_uploader.h"
#include "recvault/drive_store.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace fs = std::filesystem;
namespace {

struct Identity {
    std::string store;
    std::string key;
};

bool ReadIdentity(const std::string& path, Identity* id) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        if (line.rfind("store ", 0) == 0) id->store = line.substr(6);
        if (line.rfind("key ", 0) == 0) id->key = line.substr(4);
    }
    return !id->store.empty();
}

std::string NewStoreId() {
    std::random_device rd;
    char buf[33];
    std::snprintf(buf, sizeof buf, "%08x%08x%08x%08x", rd(), rd(), rd(), rd());
    return buf;
}

// Written through a temporary file, synced and renamed: never half an identity.
int WriteIdentity(const std::string& folder, const Identity& id) {
    std::string tmp = folder + "/" + kIdentityFile + ".tmp";
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) return -errno;
    std::string text = "store " + id.store + "\nkey " + id.key + "\n";
    bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
              ::fsync(fd) == 0;
    int err = errno;
    ::close(fd);
    if (!ok || ::rename(tmp.c_str(), (folder + "/" + kIdentityFile).c_str()) != 0) {
        if (ok) err = errno;
        ::unlink(tmp.c_str());
        return -err;
    }
    int dfd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
        ::fsync(dfd);
        ::close(dfd);
    }
    return 0;
}

// The same file, and not changed between the two stats.
bool SameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

bool SameDevice(const std::string& a, const std::string& b) {
    struct stat sa {
    }, sb{};
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

bool IsSegmentName(const fs::path& p) {
    return p.extension() == ".mp4" || p.extension() == ".mkv";
}

// "chNN/YYYYMMDD/HHMMSS.mmm[-n].ext" -> channel and start; false for other names.
bool ParseSegmentPath(const std::string& rel, int* chNo, std::int64_t* startUtcMs) {
    unsigned ch, y, mo, d, h, mi, s, ms;
    char tail[64];
    if (std::sscanf(rel.c_str(), "ch%2u/%4u%2u%2u/%2u%2u%2u.%3u%63s", &ch, &y, &mo, &d, &h, &mi, &s,
                    &ms, tail) != 9 ||
        ch < 1 || ch > kMaxChannels) {
        return false;
    }
    SYSTEMTIME t{static_cast<WORD>(y), static_cast<WORD>(mo), 0,
                 static_cast<WORD>(d), static_cast<WORD>(h),  static_cast<WORD>(mi),
                 static_cast<WORD>(s), static_cast<WORD>(ms)};
    *chNo = static_cast<int>(ch);
    *startUtcMs = FieldsToMs(t);
    return *startUtcMs >= 0;
}

std::int64_t LocalOffsetMs(std::int64_t utcMs) {
    std::time_t t = static_cast<std::time_t>(utcMs / 1000);
    std::tm tm{};
    localtime_r(&t, &tm);
    return static_cast<std::int64_t>(tm.tm_gmtoff) * 1000;
}

// With archiving on, only segments the archive holds are recycled; when none is left and
// the archive is down or the drive at its floor, the oldest go as without an archive.
// *warning: the line to log when such a fallback starts or ends.
std::vector<SegmentRow> RecycleCandidates(IndexDb& db, ArchiveUploader* archive, char letter,
                                          bool atFloor, std::string* warning) {
    constexpr int kBatch = 8;
    if (archive == nullptr || !archive->Enabled()) return db.OldestClosed(kBatch);
    std::vector<SegmentRow> rows = db.OldestClosed(kBatch, true);
    const bool down = archive->Down();
    const bool fallback = rows.empty() && (down || atFloor);
    if (archive->NoteFallback(letter, fallback)) {
        *warning = !fallback ? "recycling archived segments only again"
                   : down    ? "archive down and drive full: recycling segments not yet "
                               "archived, oldest first"
                             : "drive full before the archive confirmed its oldest segments: "
                               "recycling segments not yet archived, oldest first";
    }
    return fallback ? db.OldestClosed(kBatch) : rows;
}

// A segment that does not read after its repair is removed when no complete fragment or
// cluster is left in it (a stop before the first was written): nothing is lost with it.
// One that holds media is set aside for a look. Returns the line to log.
std::string DiscardUnreadable(const std::string& path, const std::string& rel, bool hasMedia) {
    std::error_code ec;
    if (!hasMedia) {
        fs::remove(path, ec);
        return "segment without frames removed: " + rel;
    }
    fs::rename(path, path + ".damaged", ec);
    return "unreadable segment set aside: " + rel;
}

}  // namespace

int DriveStore::OpenDrive() {
    int r = CheckIdentity();
    if (r != FS_OK) {
        db_.Close();
        return r;
    }
    if (ArchiveUploader* archive = options_.archive) {
        archive->AddDrive(letter_, folder_);
        db_.SetClosedHook(
            [archive, letter = letter_](std::int64_t id) { archive->SegmentClosed(letter, id); });
    }
    Reconcile();
    storedCameras_ = db_.Cameras();
    return FS_OK;
}

int DriveStore::CheckIdentity() {
    identityKnown_ = false;
    std::optional<platform::DriveInfo> info = drives_.FindDrive(letter_);
    folder_ = drives_.RecordFolder(letter_);
    if (!info || folder_.empty()) {
        Log("drive not present");
        return FS_ERR_DRIVE_MISSING;
    }
    driveKey_ = info->key;
    std::error_code ec;
    if (!fs::exists(folder_, ec)) {
        fs::create_directories(folder_, ec);
        if (ec) {
            Log("store folder not created: " + ec.message());
            return HealthCodeFromError(ec.value());
        }
        // Recordings are private: the owner and the owner's group only.
        fs::permissions(folder_,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec, ec);
    }
    // A store folder on the system disk below an unmounted mount point is not this drive.
    if (letter_ != 'C' && !SameDevice(folder_, info->mountPath)) {
        Log("store folder is not on the drive's filesystem");
        return FS_ERR_DRIVE_MISSING;
    }
    const std::string idPath = folder_ + "/" + kIdentityFile;
    const std::string dbPath = folder_ + "/" + kIndexFile;
    Identity id;
    if (!ReadIdentity(idPath, &id)) {
        if (fs::exists(dbPath, ec)) {
            Log("identity file missing beside an index; not recording here");
            return FS_ERR_DRIVE_MISSING;
        }
        id = Identity{NewStoreId(), driveKey_};
        if (int r = WriteIdentity(folder_, id); r != 0) {
            Log(std::string("identity not written: ") + std::strerror(-r));
            return HealthCodeFromError(-r);
        }
        Log("new store " + id.store);
    } else if (id.key != driveKey_) {
        Log("store folder belongs to filesystem " + id.key + ", not " + driveKey_ +
            "; not recording here");
        return FS_ERR_DRIVE_MISSING;
    }
    if (!db_.Open(dbPath)) {
        Log("index not opened: " + db_.Error());
        db_.Close();
        return FS_ERR_NOT_WRITABLE;
    }
    std::string dbStore = db_.Meta("store_id");
    if (dbStore.empty()) {
        db_.SetMeta("store_id", id.store);
    } else if (dbStore != id.store) {
        Log("index belongs to store " + dbStore + ", not " + id.store + "; not recording here");
        return FS_ERR_DRIVE_MISSING;
    }
    return FS_OK;
}

void DriveStore::Reconcile() {
    for (const std::string& rel : db_.PendingDeletes()) {
        std::string path = folder_ + "/" + rel;
        if (::unlink(path.c_str()) == 0 || errno == ENOENT) db_.ForgetPendingDelete(rel);
    }
    ReconcileRows();
    ReconcileFiles();
}

void DriveStore::ReconcileRows() {
    for (const SegmentRow& row : db_.AllSegments()) {
        const std::string path = folder_ + "/" + row.path;
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            db_.DeleteSegment(row.id);
            Log("index row without file removed: " + row.path);
            continue;
        }
        if (row.state == SegmentState::Closed) continue;
        bool hasMedia = false;
        std::int64_t size = RepairSegment(path, &hasMedia);
        SegmentProbe probe = size > 0 ? ProbeSegment(path) : SegmentProbe{};
        if (!probe.ok) {
            Log(DiscardUnreadable(path, row.path, hasMedia));
            db_.DeleteSegment(row.id);
            continue;
        }
        db_.UpdateSegment(row.id, row.startUtcMs + probe.durationMs, probe.bytes,
                          static_cast<std::int64_t>(probe.frames), SegmentState::Closed);
        Log("segment repaired: " + row.path + " (" + std::to_string(probe.frames) + " frames)");
    }
}

void DriveStore::ReconcileFiles() {
    std::set<std::string> known;
    for (const SegmentRow& row : db_.AllSegments()) known.insert(row.path);
    std::vector<std::string> orphans;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file(ec) || !IsSegmentName(it->path())) continue;
        std::string rel = fs::relative(it->path(), folder_, ec).string();
        if (!known.count(rel)) orphans.push_back(rel);
    }
    for (const std::string& rel : orphans) AdoptFile(rel);
}

bool DriveStore::AdoptFile(const std::string& rel) {
    SegmentRow row;
    if (!ParseSegmentPath(rel, &row.chNo, &row.startUtcMs)) return false;
    const std::string path = folder_ + "/" + rel;
    bool hasMedia = false;
    std::int64_t size = RepairSegment(path, &hasMedia);
    SegmentProbe probe = size > 0 ? ProbeSegment(path) : SegmentProbe{};
    if (!probe.ok) {
        Log(DiscardUnreadable(path, rel, hasMedia));
        return false;
    }
    row.codec = probe.codec;
    row.path = rel;
    row.endUtcMs = row.startUtcMs + probe.durationMs;
    row.startLocalMs = row.startUtcMs + LocalOffsetMs(row.startUtcMs);
    row.bytes = probe.bytes;
    row.frames = static_cast<std::int64_t>(probe.frames);
    row.width = probe.width;
    row.height = probe.height;
    row.state = SegmentState::Closed;
    if (db_.InsertSegment(row) == 0) return false;
    Log("segment indexed: " + rel + " (" + std::to_string(probe.frames) + " frames)");
    return true;
}

void DriveStore::Recycle(bool diskFull) {
    if (!db_.IsOpen()) return;
    std::uint64_t total = 0, free = 0;
    bool known = drives_.FreeSpace(letter_, &total, &free);
    if (!known && !diskFull) return;  // an unreadable figure deletes nothing
    const std::uint64_t reserve = std::max(
        {options_.reserveMinBytes, total / 100 * options_.reservePercent, options_.floorBytes});
    int deleted = 0;
    while ((known && free < reserve) || (diskFull && deleted == 0)) {
        std::string warning;
        std::vector<SegmentRow> oldest =
            RecycleCandidates(db_, options_.archive, letter_,
                              diskFull || (known && free < options_.floorBytes), &warning);
        if (!warning.empty()) Log(warning);
        if (oldest.empty()) break;
        bool indexFailed = false;
        for (const SegmentRow& row : oldest) {
            const std::string path = folder_ + "/" + row.path;
            if (!db_.RetireSegment(row, WallNowMs())) {
                // A full disk can leave the index no room to note the deletion: the file
                // goes first then. A crash before the row goes leaves a row without its
                // file, which the next open removes.
                ::unlink(path.c_str());
                if (!db_.RetireSegment(row, WallNowMs())) {
                    Log("index not updated while recycling: " + db_.Error());
                    indexFailed = true;
                    break;
                }
            }
            if (::unlink(path.c_str()) == 0 || errno == ENOENT) db_.ForgetPendingDelete(row.path);
            ::rmdir(fs::path(path).parent_path().c_str());  // only when now empty
            ++deleted;
            ++counters_.segmentsRecycled;
            counters_.bytesRecycled.fetch_add(static_cast<std::uint64_t>(row.bytes),
                                              std::memory_order_relaxed);
            Log("recycled ch" + std::to_string(row.chNo) + " " + UtcIsoText(row.startUtcMs) +
                " .. " + UtcIsoText(row.endUtcMs) + " (" + std::to_string(row.bytes) + " bytes)");
        }
        known = drives_.FreeSpace(letter_, &total, &free);
        if (indexFailed || !known || deleted >= 4096) break;
    }
    counters_.bytesRecyclable.store(db_.ClosedBytes(), std::memory_order_relaxed);
    bool full = (diskFull && deleted == 0) ||
                (known && free < options_.floorBytes && db_.OldestClosed(1).empty());
    if (full && Health() == FS_OK) {
        Log("full and nothing left to recycle");
        health_ = FS_ERR_DISK_FULL;
    } else if (!full && Health() == FS_ERR_DISK_FULL && known && free >= options_.floorBytes) {
        Log("space available again");
        health_ = FS_OK;
    }
}

int DriveStore::ProbeDrive() {
    if (!drives_.FindDrive(letter_) || drives_.RecordFolder(letter_) != folder_) {
        return FS_ERR_DRIVE_MISSING;
    }
    // The identity file is read again only when it is another file or changed.
    const std::string idPath = folder_ + "/" + kIdentityFile;
    struct stat st {};
    if (::stat(idPath.c_str(), &st) != 0) return FS_ERR_DRIVE_MISSING;
    if (!identityKnown_ || !SameFile(st, identityStat_)) {
        Identity id;
        identityKnown_ = false;
        if (!ReadIdentity(idPath, &id) || id.key != driveKey_) return FS_ERR_DRIVE_MISSING;
        identityStat_ = st;
        identityKnown_ = true;
    }
    // A segment file created since the last check proved that new files can be made; the
    // folder's permissions, read-only mounts included, are still checked now.
    if (std::exchange(createdSinceCheck_, false) &&
        ::faccessat(AT_FDCWD, folder_.c_str(), W_OK | X_OK, AT_EACCESS) == 0) {
        return FS_OK;
    }
    const std::string probe = folder_ + "/.write-probe";
    int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0640);
    if (fd < 0) return HealthCodeFromError(errno);
    bool ok = ::write(fd, "x", 1) == 1;
    int err = errno;
    ::close(fd);
    ::unlink(probe.c_str());
    return ok ? FS_OK : HealthCodeFromError(err);
}

void DriveStore::CheckHealth() {
    if (!db_.IsOpen()) {
        int r = OpenDrive();
        // Readable folders may still refuse new files: the drive is ready again only
        // once a write goes through, so no frame is accepted that cannot be stored.
        if (r == FS_OK) r = ProbeDrive();
        if (r == FS_OK) {
            Log("drive ready");
        } else {
            db_.Close();
        }
        health_ = r;
        return;
    }
    int r = ProbeDrive();
    if (r == FS_OK && Health() != FS_OK && Health() != FS_ERR_DISK_FULL) {
        Log("drive ready");
        health_ = FS_OK;
        return;
    }
    if (r == FS_OK || r == Health()) return;
    if (r == FS_ERR_DISK_FULL) {
        Recycle(true);
        return;
    }
    OnIoError(r == FS_ERR_DRIVE_MISSING ? ENODEV : EROFS, "drive check failed");
}

}  // namespace zeb::recvault
