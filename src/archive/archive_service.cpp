#include "archive/archive_service.h"

#include "contracts/log_sink.h"

namespace zeb::archive {

ArchiveService::ArchiveService(ArchiveServiceOptions options)
    : options_(std::move(options)),
      path_(options_.folder + "/" + kArchiveFileName),
      uploader_(*options_.clock, options_.log, options_.uploader) {
    if (!options_.open) {
        options_.open = [](const s3link::StoreConfig& c) {
            return std::shared_ptr<s3link::IObjectStore>(s3link::OpenObjectStore(c));
        };
    }
    Reload();
    watch_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!cv_.wait_for(lock, std::chrono::milliseconds(options_.pollMs),
                             [this] { return stop_; })) {
            lock.unlock();
            Reload();
            lock.lock();
        }
    });
}

ArchiveService::~ArchiveService() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    watch_.join();
}

void ArchiveService::Log(const std::string& text) {
    if (options_.log != nullptr) options_.log->WriteLog("[archive] " + text, 0);
}

std::string ArchiveService::RecorderId() {
    std::lock_guard lock(reloadMutex_);
    return recorderId_;
}

void ArchiveService::Reload() {
    std::lock_guard lock(reloadMutex_);
    if (recorderId_.empty()) recorderId_ = archive::RecorderId(options_.folder);
    std::int64_t mtime = 0;
    const ArchiveSettings s = LoadArchiveSettings(path_, &mtime);
    if (loaded_ && mtime == mtimeNs_) return;
    const bool first = !loaded_;
    loaded_ = true;
    mtimeNs_ = mtime;
    recvault::ArchiveConfig config{s.enabled, recorderId_, s.archiveDays};
    if (const std::string problem = CheckArchiveSettings(s); !problem.empty()) {
        Log("settings refused, archiving is off: " + problem);
        config.enabled = false;
    } else if (s.enabled && recorderId_.empty()) {
        Log("no recorder id could be stored in " + options_.folder + ", archiving is off");
        config.enabled = false;
    } else if (!first || s.enabled) {
        Log(s.enabled ? "settings read: bucket " + s.bucket + " at " + s.endpoint
                      : "settings read: archiving is off");
    }
    std::shared_ptr<s3link::IObjectStore> store;
    if (config.enabled) store = options_.open(ToStoreConfig(s));
    uploader_.Configure(config, std::move(store));
}

}  // namespace zeb::archive
