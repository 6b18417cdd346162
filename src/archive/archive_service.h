// The archive's owner in the recorder: reads archive.conf at the start and whenever it
// changes, opens the object-store client with it and hands both to the record store's
// uploader, which it owns (and which outlives the store). With archiving on, a thread of its
// own registers the recorder in the bucket's fleet every fleetPeriodMs.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "archive/archive_settings.h"
#include "archive/fleet.h"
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
    // The recorder's state for its fleet registration (called on the registration's thread;
    // must not wait for the recorder); empty: no registration.
    std::function<FleetState()> describe;
    int fleetPeriodMs = 60000;
    // Between the periodic writes the cameras' states are looked at this often, and a change
    // (the channels loaded after the start, a camera lost or back) is registered at once.
    int fleetCheckMs = 5000;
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
    // Writes this recorder's fleet registration once (the thread does so every
    // fleetPeriodMs); kOk without a call while archiving is off.
    s3link::Status RegisterInFleet();

  private:
    void Log(const std::string& text);
    // Waits up to fleetPeriodMs, less when woken or when the cameras' states changed.
    void WaitForNextRegistration(std::unique_lock<std::mutex>& lock);
    bool ChannelsChanged();
    FleetRegistration Registration(const std::string& id, const std::string& publicUrl);

    ArchiveServiceOptions options_;
    const std::string path_;
    recvault::ArchiveUploader uploader_;
    std::mutex reloadMutex_;
    std::string recorderId_;  // made at the first read that can store it
    bool loaded_ = false;
    std::int64_t mtimeNs_ = 0;
    std::shared_ptr<s3link::IObjectStore> fleetStore_;  // a client of its own, stopped at exit
    std::string publicUrl_;
    std::mutex fleetMutex_;                         // one registration at a time
    bool fleetFailing_ = false;                     // under fleetMutex_
    bool fleetWake_ = false;                        // new settings: register at once
    std::vector<FleetChannel> registeredChannels_;  // under fleetMutex_: of the last write
    std::mutex mutex_;
    std::condition_variable cv_;
    bool stop_ = false;
    std::thread watch_;
    std::thread fleet_;
};

}  // namespace zeb::archive
