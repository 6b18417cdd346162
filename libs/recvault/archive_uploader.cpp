#include "recvault/archive_uploader.h"

#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "contracts/log_sink.h"
#include "platform/clock.h"
#include "platform/text_rules.h"
#include "recvault/drive_store.h"
#include "recvault/reader.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace fs = std::filesystem;
namespace {

constexpr int kBatch = 16;
constexpr std::int64_t kDayMs = 86400000;

std::string DayText(std::int64_t utcMs) {
    return UtcIsoText(utcMs).substr(0, 10);
}

std::string FileName(const std::string& relPath) {
    return fs::path(relPath).filename().string();
}

// One value of a segment's index row, as object metadata and in its day index line.
struct Field {
    const char* name;
    std::string value;
    bool number;
};

std::vector<Field> SegmentFields(const SegmentRow& row, int events) {
    auto n = [](std::int64_t v) { return std::to_string(v); };
    return {{"channel", n(row.chNo), true},
            {"start-utc", UtcIsoText(row.startUtcMs), false},
            {"start-utc-ms", n(row.startUtcMs), true},
            {"end-utc-ms", n(row.endUtcMs), true},
            {"start-local-ms", n(row.startLocalMs), true},
            {"duration-ms", n(row.endUtcMs - row.startUtcMs), true},
            {"codec", CodecName(row.codec), false},
            {"bytes", n(row.bytes), true},
            {"frames", n(row.frames), true},
            {"width", n(row.width), true},
            {"height", n(row.height), true},
            {"events", n(events), true}};
}

std::string DayIndexLine(const std::string& key, const std::string& file,
                         const std::vector<Field>& fields) {
    using platform::JsonString;
    std::string line = "{\"key\":" + JsonString(key) + ",\"file\":" + JsonString(file);
    for (const Field& f : fields)
        line += ",\"" + std::string(f.name) + "\":" + (f.number ? f.value : JsonString(f.value));
    return line + "}";
}

// The value of "name":"..." in a line of the day index; empty when it has none.
std::string LineText(const std::string& line, const std::string& name) {
    const std::string tag = "\"" + name + "\":\"";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) return {};
    const std::size_t from = at + tag.size();
    const std::size_t to = line.find('"', from);
    return to == std::string::npos ? std::string() : line.substr(from, to - from);
}

// The value of "name":<number> in a line of the day index; false when it has none.
bool LineNumber(const std::string& line, const std::string& name, std::int64_t& out) {
    const std::string tag = "\"" + name + "\":";
    const std::size_t at = line.find(tag);
    if (at == std::string::npos) return false;
    const char* from = line.c_str() + at + tag.size();
    const auto [end, ec] = std::from_chars(from, line.c_str() + line.size(), out);
    return ec == std::errc() && end != from;
}

std::vector<std::string> Lines(const std::vector<std::uint8_t>& data) {
    std::vector<std::string> out;
    std::string line;
    for (std::uint8_t c : data) {
        if (c != '\n') {
            line.push_back(static_cast<char>(c));
        } else if (!line.empty()) {
            out.push_back(std::move(line));
            line.clear();
        }
    }
    if (!line.empty()) out.push_back(std::move(line));
    return out;
}

}  // namespace

std::vector<ArchivedSegment> ParseArchiveDayIndex(const std::vector<std::uint8_t>& data) {
    std::vector<ArchivedSegment> out;
    for (const std::string& line : Lines(data)) {
        ArchivedSegment a;
        std::int64_t ch = 0;
        a.key = LineText(line, "key");
        a.file = LineText(line, "file");
        if (a.key.empty() || a.file.empty() || !LineNumber(line, "channel", ch) ||
            !LineNumber(line, "start-utc-ms", a.startUtcMs) ||
            !LineNumber(line, "end-utc-ms", a.endUtcMs))
            continue;
        LineNumber(line, "bytes", a.bytes);
        if (std::int64_t crc = 0; LineNumber(line, "crc32c", crc) && crc >= 0 && crc <= 0xffffffff)
            a.crc32c = crc;
        a.chNo = static_cast<int>(ch);
        const std::string codec = LineText(line, "codec");
        for (int c = 1; c < 256 && a.codec == 0; ++c)
            if (!codec.empty() && codec == CodecName(c)) a.codec = c;
        out.push_back(std::move(a));
    }
    return out;
}

std::string ArchiveDayIndexKey(const std::string& recorderId, int chNo, const std::string& day) {
    char ch[8];
    std::snprintf(ch, sizeof ch, "%02d", chNo);
    return recorderId + "/" + ch + "/" + day + "/" + kArchiveDayIndexName;
}

std::string ArchiveSegmentKey(const std::string& recorderId, const SegmentRow& row) {
    std::string key = ArchiveDayIndexKey(recorderId, row.chNo, DayText(row.startUtcMs));
    key.resize(key.size() - std::char_traits<char>::length(kArchiveDayIndexName));
    return key + FileName(row.path);
}

ArchiveUploader::ArchiveUploader(platform::IClock& clock, logging::ILogSink* log,
                                 const ArchiveUploaderOptions& options)
    : clock_(clock), log_(log), options_(options) {
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), "archive");
        Run();
    });
}

ArchiveUploader::~ArchiveUploader() {
    std::shared_ptr<s3link::IObjectStore> store;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        store = store_;
    }
    if (store) store->Stop();
    cv_.notify_all();
    thread_.join();
}

void ArchiveUploader::Log(const std::string& text) {
    if (log_ != nullptr) log_->WriteLog("[archive] " + text, 0);
}

void ArchiveUploader::Configure(const ArchiveConfig& config,
                                std::shared_ptr<s3link::IObjectStore> store) {
    const bool on = config.enabled && store != nullptr && !config.recorderId.empty();
    std::shared_ptr<s3link::IObjectStore> old;
    bool was = false;
    {
        std::lock_guard lock(mutex_);
        old = std::move(store_);
        config_ = config;
        config_.enabled = on;
        store_ = on ? std::move(store) : nullptr;
        ++generation_;
        was = enabled_.exchange(on);
        if (!on) down_ = false;
        if (old == store_) old.reset();
    }
    if (old) old->Stop();  // a call in progress on the old engine ends now
    if (on != was) Log(on ? "archiving on (recorder " + config.recorderId + ")" : "archiving off");
    cv_.notify_all();
}

void ArchiveUploader::AddDrive(char letter, const std::string& folder) {
    {
        std::lock_guard lock(mutex_);
        folders_[letter] = folder;
        wake_ = true;
    }
    cv_.notify_all();
}

void ArchiveUploader::RemoveDrive(char letter) {
    std::lock_guard lock(mutex_);
    folders_.erase(letter);
    fallback_.erase(letter);
}

void ArchiveUploader::SegmentClosed(char letter, std::int64_t /*rowId*/) {
    {
        std::lock_guard lock(mutex_);
        if (!folders_.count(letter)) return;
        wake_ = true;
    }
    cv_.notify_all();
}

bool ArchiveUploader::NoteFallback(char letter, bool fallback) {
    std::lock_guard lock(mutex_);
    bool& current = fallback_[letter];
    const bool changed = current != fallback;
    current = fallback;
    return changed;
}

ArchiveStats ArchiveUploader::Stats() const {
    std::lock_guard lock(mutex_);
    return stats_;
}

void ArchiveUploader::NoteFailure(const s3link::Status& s) {
    backoffMs_ =
        backoffMs_ == 0 ? options_.minBackoffMs : std::min(backoffMs_ * 2, options_.maxBackoffMs);
    bool first = false;
    {
        std::lock_guard lock(mutex_);
        ++stats_.failedCalls;
        first = !down_.exchange(true);
        if (first) ++stats_.outages;
    }
    if (first) Log("archive unreachable: " + s.reason + "; segments wait and uploads are retried");
}

void ArchiveUploader::NoteSuccess() {
    backoffMs_ = 0;
    if (!down_.exchange(false)) return;
    // A drive's fallback ends at its next recycling pass that finds archived segments, which
    // says so.
    Log("archive reachable again; uploads go on");
}

void ArchiveUploader::Wait(int ms, bool wakeOnSegment, std::uint64_t generation) {
    std::unique_lock lock(mutex_);
    cv_.wait_for(lock, std::chrono::milliseconds(ms),
                 [&] { return stop_ || generation_ != generation || (wakeOnSegment && wake_); });
    if (wakeOnSegment) wake_ = false;
}

void ArchiveUploader::Run() {
    for (;;) {
        ArchiveConfig config;
        std::shared_ptr<s3link::IObjectStore> store;
        std::uint64_t generation = 0;
        {
            std::lock_guard lock(mutex_);
            if (stop_) return;
            config = config_;
            store = store_;
            generation = generation_;
            wake_ = false;
        }
        SyncDrives();
        bool ok = true;
        if (config.enabled && store) {
            ok = UploadPending(*store, config, generation);
            // Down with nothing left to upload: one cheap call says whether it is back.
            if (ok && Down()) Probe(*store, config);
            if (ok && !Down()) Retention(*store, config, generation);
            ok = ok && !Down();
        }
        if (ok) {
            Wait(options_.rescanMs, true, generation);
        } else {
            Wait(backoffMs_, false, generation);
        }
    }
}

void ArchiveUploader::Probe(s3link::IObjectStore& store, const ArchiveConfig& config) {
    s3link::ObjectInfo info;
    const s3link::Status s = store.Head(config.recorderId + "/", info);
    if (s.ok() || s.code == s3link::kErrNotFound) {
        NoteSuccess();
    } else if (s.code != s3link::kErrStopped) {
        NoteFailure(s);
    }
}

void ArchiveUploader::SyncDrives() {
    std::map<char, std::string> folders;
    {
        std::lock_guard lock(mutex_);
        folders = folders_;
    }
    std::erase_if(drives_, [&](const auto& d) { return !folders.count(d.first); });
    for (const auto& [letter, folder] : folders) {
        Drive& d = drives_[letter];
        if (d.db && d.folder == folder) continue;
        d.folder = folder;
        d.db = std::make_unique<IndexDb>();
        if (!d.db->Open(folder + "/" + kIndexFile)) {
            Log(std::string(1, letter) + ": index not opened: " + d.db->Error());
            d.db.reset();
        }
    }
}

bool ArchiveUploader::UploadPending(s3link::IObjectStore& store, const ArchiveConfig& config,
                                    std::uint64_t generation) {
    auto changed = [&] {
        std::lock_guard lock(mutex_);
        return stop_ || generation_ != generation;
    };
    for (auto& [letter, d] : drives_) {
        bool more = d.db != nullptr;
        while (more) {
            std::vector<SegmentRow> rows = d.db->PendingArchive(kBatch);
            more = !rows.empty();
            for (const SegmentRow& row : rows) {
                if (changed()) return true;
                const s3link::Status s = Upload(store, config, *d.db, d.folder, row);
                if (s.code == s3link::kErrStopped) return true;
                if (!s.ok() && s.code != s3link::kErrLocalFile) {
                    NoteFailure(s);
                    return false;
                }
                const ArchiveState state = s.ok() ? ArchiveState::Uploaded : ArchiveState::Skipped;
                if (!d.db->SetArchiveState(row.id, state)) {
                    // Tried again at the next pass; the upload is the same object again.
                    Log(std::string(1, letter) + ": upload state not stored: " + d.db->Error());
                    more = false;
                    break;
                }
                {
                    std::lock_guard lock(mutex_);
                    ++(s.ok() ? stats_.uploaded : stats_.skipped);
                }
                if (!s.ok()) Log("not archived, the file could not be read: " + row.path);
            }
        }
    }
    return true;
}

s3link::Status ArchiveUploader::Upload(s3link::IObjectStore& store, const ArchiveConfig& config,
                                       IndexDb& db, const std::string& folder,
                                       const SegmentRow& row) {
    const std::string path = folder + "/" + row.path;
    std::error_code ec;
    if (!fs::is_regular_file(path, ec)) return {s3link::kErrLocalFile, "no file " + row.path};
    int events = 0;
    for (const EventRow& e :
         db.EventsInRange(row.chNo, row.startUtcMs / 1000, row.endUtcMs / 1000 + 1))
        events |= e.type;
    const std::vector<Field> fields = SegmentFields(row, events);
    s3link::Metadata meta;
    for (const Field& f : fields) meta[f.name] = f.value;
    const std::string key = ArchiveSegmentKey(config.recorderId, row);
    s3link::SentFile sent;
    if (s3link::Status s = store.PutFile(key, path, meta, &sent); !s.ok()) return s;
    NoteSuccess();
    const std::string day = DayText(row.startUtcMs);
    const std::string file = FileName(row.path);
    // The CRC of the bytes sent is known only after them: in the index, not the metadata.
    std::vector<Field> lineFields = fields;
    if (sent.hasCrc32c) lineFields.push_back({"crc32c", std::to_string(sent.crc32c), true});
    if (s3link::Status s =
            AddToDayIndex(store, ArchiveDayIndexKey(config.recorderId, row.chNo, day), file,
                          DayIndexLine(key, file, lineFields));
        !s.ok()) {
        return s;
    }
    db.NoteArchiveDay(row.chNo, day);
    return {};
}

s3link::Status ArchiveUploader::AddToDayIndex(s3link::IObjectStore& store, const std::string& key,
                                              const std::string& file, const std::string& line) {
    std::vector<std::uint8_t> data;
    s3link::Status s = store.GetRange(key, 0, -1, data);
    if (!s.ok() && s.code != s3link::kErrNotFound) return s;
    if (!s.ok()) data.clear();
    std::string text;
    for (const std::string& old : Lines(data))
        if (LineText(old, "file") != file) text += old + "\n";
    text += line + "\n";
    return store.PutBytes(
        key, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
        "application/x-ndjson", {});
}

void ArchiveUploader::Retention(s3link::IObjectStore& store, const ArchiveConfig& config,
                                std::uint64_t generation) {
    const std::int64_t now = clock_.MonotonicMs();
    if (config.archiveDays <= 0 || (generation == retentionGeneration_ && now < nextRetentionMs_)) {
        return;
    }
    if (generation != retentionGeneration_) {
        const s3link::Status s = store.SetExpiry(config.recorderId + "/", config.archiveDays);
        if (!s.ok() && s.code != s3link::kErrServer) {
            if (s.code != s3link::kErrStopped) NoteFailure(s);
            return;
        }
        NoteSuccess();  // the engine answered
        engineExpiry_ = s.ok();
        Log(engineExpiry_ ? "the bucket expires archived segments after " +
                                std::to_string(config.archiveDays) + " days"
                          : "the bucket has no expiry rules (" + s.reason +
                                "): archived days are deleted here after " +
                                std::to_string(config.archiveDays) + " days");
    }
    if (!engineExpiry_) {
        const std::string cutoff = DayText(clock_.UnixMs() - config.archiveDays * kDayMs);
        for (auto& [letter, d] : drives_) {
            if (!d.db) continue;
            for (const auto& [ch, day] : d.db->ArchiveDaysBefore(cutoff)) {
                const s3link::Status s =
                    DeleteDay(store, ArchiveDayIndexKey(config.recorderId, ch, day));
                if (!s.ok()) {
                    if (s.code != s3link::kErrStopped) NoteFailure(s);
                    return;
                }
                d.db->ForgetArchiveDay(ch, day);
                {
                    std::lock_guard lock(mutex_);
                    ++stats_.daysDeleted;
                }
                char line[64];
                std::snprintf(line, sizeof line, "archived day %s of ch%d deleted", day.c_str(),
                              ch);
                Log(line);
            }
        }
    }
    NoteSuccess();
    retentionGeneration_ = generation;
    nextRetentionMs_ = now + options_.retentionCheckMs;
}

s3link::Status ArchiveUploader::DeleteDay(s3link::IObjectStore& store,
                                          const std::string& indexKey) {
    std::vector<std::uint8_t> data;
    s3link::Status s = store.GetRange(indexKey, 0, -1, data);
    if (s.code == s3link::kErrNotFound) return {};
    if (!s.ok()) return s;
    for (const std::string& line : Lines(data)) {
        const std::string key = LineText(line, "key");
        if (key.empty()) continue;
        s = store.Delete(key);
        if (!s.ok() && s.code != s3link::kErrNotFound) return s;
    }
    s = store.Delete(indexKey);
    return s.code == s3link::kErrNotFound ? s3link::Status{} : s;
}

}  // namespace zeb::recvault
