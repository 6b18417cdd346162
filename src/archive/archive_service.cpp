#include "archive/archive_service.h"

#include <unistd.h>

#include <algorithm>

#include "contracts/log_sink.h"
#include "platform/clock.h"
#include "platform/small_file.h"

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
    if (!options_.describe) return;
    fleet_ = std::thread([this] {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            fleetWake_ = false;
            lock.unlock();
            RegisterInFleet();
            lock.lock();
            WaitForNextRegistration(lock);
        }
    });
}

void ArchiveService::WaitForNextRegistration(std::unique_lock<std::mutex>& lock) {
    using Clock = std::chrono::steady_clock;
    const auto due = Clock::now() + std::chrono::milliseconds(options_.fleetPeriodMs);
    const auto step = std::chrono::milliseconds(std::max(options_.fleetCheckMs, 1));
    for (;;) {
        const auto until = std::min(due, Clock::now() + step);
        if (cv_.wait_until(lock, until, [this] { return stop_ || fleetWake_; })) return;
        if (Clock::now() >= due) return;
        lock.unlock();
        const bool changed = ChannelsChanged();
        lock.lock();
        if (changed) return;
    }
}

bool ArchiveService::ChannelsChanged() {
    const std::vector<FleetChannel> now = options_.describe().channels;
    std::lock_guard fleetLock(fleetMutex_);
    return now != registeredChannels_;
}

ArchiveService::~ArchiveService() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    cv_.notify_all();
    watch_.join();
    if (!fleet_.joinable()) return;
    {
        std::lock_guard lock(reloadMutex_);
        if (fleetStore_) fleetStore_->Stop();  // a registration in progress ends now
    }
    fleet_.join();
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
    if (!options_.describe) return;
    if (fleetStore_) fleetStore_->Stop();
    fleetStore_ = config.enabled ? options_.open(ToStoreConfig(s)) : nullptr;
    publicUrl_ = s.publicUrl;
    {
        std::lock_guard wake(mutex_);
        fleetWake_ = true;
    }
    cv_.notify_all();
}

FleetRegistration ArchiveService::Registration(const std::string& id,
                                               const std::string& publicUrl) {
    const FleetState state = options_.describe();
    FleetRegistration r;
    r.id = id;
    r.name = state.name;
    if (r.name.empty()) {
        char host[256] = {};
        if (::gethostname(host, sizeof host - 1) == 0) r.name = host;
    }
    // The web server's own settings say where it listens and whether it serves HTTPS.
    const std::string web = options_.folder + "/WebServer/";
    const bool https = ::access((web + "server.crt").c_str(), R_OK) == 0 &&
                       ::access((web + "server.key").c_str(), R_OK) == 0;
    r.url = FleetWebAddress(platform::ConfiguredListenAddress(web + "webserver.conf"), https,
                            state.webPort, publicUrl);
    r.relay = FleetRelayAddress(r.url, state.relayPort);
    r.lastSeenUtc = options_.clock->UnixMs() / 1000;
    r.channels = state.channels;
    return r;
}

s3link::Status ArchiveService::RegisterInFleet() {
    std::shared_ptr<s3link::IObjectStore> store;
    std::string id;
    std::string publicUrl;
    {
        std::lock_guard lock(reloadMutex_);
        store = fleetStore_;
        id = recorderId_;
        publicUrl = publicUrl_;
    }
    if (!store || id.empty()) return {};
    std::lock_guard fleetLock(fleetMutex_);
    const FleetRegistration registration = Registration(id, publicUrl);
    registeredChannels_ = registration.channels;
    const std::string json = FleetRegistrationJson(registration);
    const std::vector<std::uint8_t> data(json.begin(), json.end());
    s3link::Status s = store->PutBytes(FleetKey(id), data, "application/json", {});
    if (s.code == s3link::kErrStopped) return s;  // new settings or the end: not a failure
    if (!s.ok() && !fleetFailing_) {
        Log("fleet registration not written: " + s.reason + "; tried again every " +
            std::to_string(options_.fleetPeriodMs / 1000) + " s");
    } else if (s.ok() && fleetFailing_) {
        Log("fleet registration written again");
    }
    fleetFailing_ = !s.ok();
    return s;
}

}  // namespace zeb::archive
