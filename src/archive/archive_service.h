// The archive's owner in the recorder: reads archive.conf at the start and whenever it
// changes, opens the object-store client with it and hands both to the record store's
// uploader, which it owns (and which outlives the store).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "archive/archive_settings.h"
#include "archive/recorder_id.h"
#include "recvault/archive_uploader.h"

namespace zeb::archive {

using OpenStoreFn =
    std::function<std::shared_ptr<s3link::IObjectStore>(const s3link::StoreConfig&)>;

struct ArchiveServiceOptions {
    std::string folder;  // holds archive.conf and recorder-id
    platform::IClock* clock = nullptr;
    logging::ILogSink* log = nullptr;
    int pollMs = 2000;
    OpenStoreFn open;  // empty: s3link::OpenObjectStore
    recvault::ArchiveUploaderOptions uploader;
};

class ArchiveService {
  public:
    explicit ArchiveService(ArchiveServiceOptions options);
    ~ArchiveService();
    ArchiveService(const ArchiveService&) = delete;
    ArchiveService& operator=(const ArchiveService&) = delete;

    recvault::ArchiveUploader& Uploader() { return uploader_; }
    std::string RecorderId();
    // Reads archive.conf when it changed since the last read (the watch does so every pollMs).
    void Reload();

  private:
    void Log(const std::string& text);

    ArchiveServiceOptions options_;
    const std::string path_;
    recvault::ArchiveUploader uploader_;
    std::mutex reloadMutex_;
    std::string recorderId_;  // made at the first read that can store it
    bool loaded_ = false;
    std::int64_t mtimeNs_ = 0;
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread watch_;
};

}  // namespace zeb::archive
