#include "metrics/recorder_metrics.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <utility>

#include "platform/small_file.h"

namespace zeb::metrics {

namespace {

constexpr double kMsPerDay = 24.0 * 3600 * 1000;

std::string Name(std::string_view suffix) {
    return std::string(kPrefix) + std::string(suffix);
}

MetricFamily Family(std::string_view suffix, MetricType type, std::string help) {
    return MetricFamily{Name(suffix), std::move(help), type, {}};
}

std::string DriveName(char letter) {
    return std::string(1, letter);
}

}  // namespace

// Counts a channel's frames inline on its fan-out: a few atomic additions per frame.
class RecorderMetrics::Counter final : public media::IFrameSink {
  public:
    explicit Counter(platform::IClock& clock) : clock_(clock) {}
    void OnFrame(const media::FrameView& frame) override {
        frames.fetch_add(1, std::memory_order_relaxed);
        bytes.fetch_add(frame.size, std::memory_order_relaxed);
        lastMs.store(frame.receivedUs != 0 ? frame.receivedUs / 1000 : clock_.UnixMs(),
                     std::memory_order_relaxed);
    }

    std::atomic<std::uint64_t> frames{0};
    std::atomic<std::uint64_t> bytes{0};
    std::atomic<std::int64_t> lastMs{0};  // 0: no frame yet

  private:
    platform::IClock& clock_;
};

std::string HealthJson(const HealthState& h) {
    char text[320];
    std::snprintf(
        text, sizeof(text),
        "{\"started_ms\":%lld,\"written_ms\":%lld,\"store_ok\":%s,"
        "\"cameras_configured\":%d,\"cameras_connected\":%d,\"last_write_age_ms\":%lld}\n",
        static_cast<long long>(h.startedMs), static_cast<long long>(h.writtenMs),
        h.storeOk ? "true" : "false", h.camerasConfigured, h.camerasConnected,
        static_cast<long long>(h.lastWriteAgeMs));
    return text;
}

RecorderMetrics::RecorderMetrics(MetricsDeps deps)
    : deps_(std::move(deps)),
      startedMs_(deps_.clock.UnixMs()),
      startedMonoMs_(deps_.clock.MonotonicMs()) {
    for (auto& counter : counters_) counter = std::make_shared<Counter>(deps_.clock);
}

RecorderMetrics::~RecorderMetrics() {
    Detach();
}

void RecorderMetrics::Attach() {
    for (core::Channel& ch : deps_.channels) {
        const auto i = static_cast<std::size_t>(ch.Index());
        if (sinkIds_[i] == 0) sinkIds_[i] = ch.Frames().AddInline(counters_[i]);
    }
}

void RecorderMetrics::Detach() {
    for (core::Channel& ch : deps_.channels) {
        const auto i = static_cast<std::size_t>(ch.Index());
        if (sinkIds_[i] != 0) ch.Frames().Remove(sinkIds_[i]);
        sinkIds_[i] = 0;
    }
}

RecorderMetrics::Snapshot RecorderMetrics::Gather() {
    Snapshot out;
    out.health.startedMs = startedMs_;
    out.health.writtenMs = deps_.clock.UnixMs();
    GatherCameras(out);
    GatherDrives(out);

    const ProcessStats process = deps_.processStats ? deps_.processStats() : ProcessStats{};
    out.families.push_back(Family("process_cpu_seconds_total", MetricType::kCounter,
                                  "User and system CPU time of the recorder process in seconds.")
                               .Add(process.cpuSeconds));
    out.families.push_back(Family("process_resident_memory_bytes", MetricType::kGauge,
                                  "Resident memory of the recorder process in bytes.")
                               .Add(static_cast<double>(process.residentBytes)));
    out.families.push_back(
        Family("uptime_seconds", MetricType::kGauge, "Seconds since the recorder started.")
            .Add(static_cast<double>(deps_.clock.MonotonicMs() - startedMonoMs_) / 1000.0));
    out.families.push_back(
        Family("cameras_configured", MetricType::kGauge, "Cameras in the channel list.")
            .Add(out.health.camerasConfigured));
    out.families.push_back(Family("cameras_connected", MetricType::kGauge, "Cameras connected now.")
                               .Add(out.health.camerasConnected));
    out.families.push_back(Family("store_ok", MetricType::kGauge,
                                  "1 while a record store is open and every drive writes.")
                               .Add(out.health.storeOk ? 1 : 0));
    return out;
}

void RecorderMetrics::GatherCameras(Snapshot& out) {
    MetricFamily connected =
        Family("camera_connected", MetricType::kGauge, "1 while the camera is connected, else 0.");
    MetricFamily framesIn = Family("camera_frames_received_total", MetricType::kCounter,
                                   "Frames received from the camera.");
    MetricFamily bytesIn = Family("camera_bytes_received_total", MetricType::kCounter,
                                  "Bytes of the frames received from the camera.");
    MetricFamily framesStored = Family("camera_frames_stored_total", MetricType::kCounter,
                                       "Frames the record store accepted.");
    MetricFamily bytesStored = Family("camera_bytes_stored_total", MetricType::kCounter,
                                      "Bytes of the frames the record store accepted.");
    MetricFamily dropped =
        Family("camera_frames_dropped_total", MetricType::kCounter,
               "Frames lost: where=\"fanout\" by the asynchronous sinks (viewers, snapshots, the "
               "pre-event ring), where=\"store\" refused by the record store.");
    MetricFamily reconnects = Family("camera_reconnects_total", MetricType::kCounter,
                                     "Successful connects after the first since the start.");
    MetricFamily age = Family("camera_last_frame_age_seconds", MetricType::kGauge,
                              "Seconds since the camera's last frame arrived.");
    MetricFamily motion = Family("camera_motion_events_total", MetricType::kCounter,
                                 "Motion events the camera reported.");

    const std::int64_t nowMs = out.health.writtenMs;
    std::int64_t lastStoredMs = 0;
    for (core::Channel& ch : deps_.channels) {
        if (ch.nChNo.load() != ch.Index() + 1) continue;
        ++out.health.camerasConfigured;
        const bool isConnected = ch.bCameraConnect.load() == 1;
        if (isConnected) ++out.health.camerasConnected;
        const Counter& counter = *counters_[static_cast<std::size_t>(ch.Index())];
        const core::ChannelCounters& c = ch.m_Counters;
        const std::vector<Label> labels{{"channel", std::to_string(ch.Index() + 1)},
                                        {"name", ch.CameraName()}};
        auto with = [&labels](Label extra) {
            std::vector<Label> l = labels;
            l.push_back(std::move(extra));
            return l;
        };
        media::FanoutLosses losses;
        ch.Frames().GetStats(losses);

        connected.Add(isConnected ? 1 : 0, labels);
        framesIn.Add(static_cast<double>(counter.frames.load(std::memory_order_relaxed)), labels);
        bytesIn.Add(static_cast<double>(counter.bytes.load(std::memory_order_relaxed)), labels);
        framesStored.Add(static_cast<double>(c.framesStored.load(std::memory_order_relaxed)),
                         labels);
        bytesStored.Add(static_cast<double>(c.bytesStored.load(std::memory_order_relaxed)), labels);
        dropped.Add(static_cast<double>(losses.dropped + losses.skipped),
                    with({"where", "fanout"}));
        dropped.Add(static_cast<double>(c.framesRefused.load(std::memory_order_relaxed)),
                    with({"where", "store"}));
        const std::uint64_t connects = c.connects.load(std::memory_order_relaxed);
        reconnects.Add(static_cast<double>(connects > 0 ? connects - 1 : 0), labels);
        if (const std::int64_t last = counter.lastMs.load(std::memory_order_relaxed); last != 0)
            age.Add(static_cast<double>(nowMs > last ? nowMs - last : 0) / 1000.0, labels);
        motion.Add(static_cast<double>(c.motionEvents.load(std::memory_order_relaxed)), labels);
        lastStoredMs = std::max(lastStoredMs, c.lastStoredMs.load(std::memory_order_relaxed));
    }
    if (lastStoredMs != 0)
        out.health.lastWriteAgeMs = std::max<std::int64_t>(0, nowMs - lastStoredMs);
    for (MetricFamily* f : {&connected, &framesIn, &bytesIn, &framesStored, &bytesStored, &dropped,
                            &reconnects, &age, &motion})
        out.families.push_back(std::move(*f));
}

double RecorderMetrics::BytesPerDay(const _FS_DRIVE_STATS_& drive) {
    const std::int64_t now = deps_.clock.MonotonicMs();
    auto [at, fresh] = rates_.try_emplace(drive.cDrive, RateBase{drive.ullBytesWritten, now});
    RateBase& base = at->second;
    // A store opened again counts from zero.
    if (!fresh && drive.ullBytesWritten < base.bytes) base = RateBase{drive.ullBytesWritten, now};
    if (now <= base.monoMs) return 0;
    return static_cast<double>(drive.ullBytesWritten - base.bytes) * kMsPerDay /
           static_cast<double>(now - base.monoMs);
}

void RecorderMetrics::GatherDrives(Snapshot& out) {
    std::vector<_FS_DRIVE_STATS_> drives;
    const int r = deps_.driveStats ? deps_.driveStats(drives) : FS_ERR_NOT_OPEN;
    out.health.storeOk = r == FS_OK && !drives.empty();

    MetricFamily healthy =
        Family("drive_healthy", MetricType::kGauge, "1 while the drive takes writes, else 0.");
    MetricFamily freeBytes =
        Family("drive_free_bytes", MetricType::kGauge, "Free bytes of the drive's filesystem.");
    MetricFamily usedBytes =
        Family("drive_used_bytes", MetricType::kGauge, "Used bytes of the drive's filesystem.");
    MetricFamily recyclable = Family("drive_recyclable_bytes", MetricType::kGauge,
                                     "Bytes of closed segments that recycling may delete.");
    MetricFamily recycled = Family("drive_recycled_bytes_total", MetricType::kCounter,
                                   "Bytes deleted by recycling since the store opened.");
    MetricFamily written = Family("drive_written_bytes_total", MetricType::kCounter,
                                  "Frame bytes written since the store opened.");
    MetricFamily lost = Family("drive_frames_dropped_total", MetricType::kCounter,
                               "Frames the store accepted but never wrote.");
    MetricFamily queueItems =
        Family("drive_queue_items", MetricType::kGauge, "Items waiting for the drive's writer.");
    MetricFamily queueBytes =
        Family("drive_queue_bytes", MetricType::kGauge, "Bytes waiting for the drive's writer.");
    MetricFamily writeLatency =
        Family("drive_write_latency_seconds", MetricType::kGauge,
               "A frame's write into its segment: stat=\"last\" or the moving stat=\"avg\".");
    MetricFamily syncLatency =
        Family("drive_sync_latency_seconds", MetricType::kGauge,
               "A sync of the drive's open segments: stat=\"last\" or the moving stat=\"avg\".");
    MetricFamily daysKept =
        Family("drive_days_kept", MetricType::kGauge,
               "Days of recordings the drive holds at the current write rate: free and recyclable "
               "bytes over the bytes written per day.");

    for (const _FS_DRIVE_STATS_& d : drives) {
        if (d.nHealth != FS_OK) out.health.storeOk = false;
        const std::vector<Label> labels{{"drive", DriveName(d.cDrive)}, {"mount", d.strMount}};
        auto stat = [&labels](const char* which) {
            std::vector<Label> l = labels;
            l.push_back({"stat", which});
            return l;
        };
        healthy.Add(d.nHealth == FS_OK ? 1 : 0, labels);
        freeBytes.Add(static_cast<double>(d.ullFreeBytes), labels);
        usedBytes.Add(static_cast<double>(
                          d.ullTotalBytes > d.ullFreeBytes ? d.ullTotalBytes - d.ullFreeBytes : 0),
                      labels);
        recyclable.Add(static_cast<double>(d.ullRecyclableBytes), labels);
        recycled.Add(static_cast<double>(d.ullRecycledBytes), labels);
        written.Add(static_cast<double>(d.ullBytesWritten), labels);
        lost.Add(static_cast<double>(d.ullFramesDropped), labels);
        queueItems.Add(static_cast<double>(d.ullQueueItems), labels);
        queueBytes.Add(static_cast<double>(d.ullQueueBytes), labels);
        writeLatency.Add(static_cast<double>(d.llLastWriteUs) / 1e6, stat("last"));
        writeLatency.Add(static_cast<double>(d.llAvgWriteUs) / 1e6, stat("avg"));
        syncLatency.Add(static_cast<double>(d.llLastSyncUs) / 1e6, stat("last"));
        syncLatency.Add(static_cast<double>(d.llAvgSyncUs) / 1e6, stat("avg"));
        if (const double perDay = BytesPerDay(d); perDay > 0)
            daysKept.Add(static_cast<double>(d.ullFreeBytes + d.ullRecyclableBytes) / perDay,
                         labels);
    }
    for (MetricFamily* f :
         {&healthy, &freeBytes, &usedBytes, &recyclable, &recycled, &written, &lost, &queueItems,
          &queueBytes, &writeLatency, &syncLatency, &daysKept})
        out.families.push_back(std::move(*f));
}

bool WriteMetricsFiles(const std::string& folder, const RecorderMetrics::Snapshot& snapshot) {
    const bool metrics =
        platform::ReplaceSmallFile(folder + "/" + kMetricsFile, Render(snapshot.families), 0600);
    const bool health =
        platform::ReplaceSmallFile(folder + "/" + kHealthFile, HealthJson(snapshot.health), 0600);
    return metrics && health;
}

MetricsComponent::MetricsComponent(MetricsDeps deps, std::string runtimeFolder,
                                   logging::ILogSink& log, int intervalMs)
    : metrics_(std::move(deps)),
      folder_(std::move(runtimeFolder)),
      log_(log),
      intervalMs_(intervalMs) {}

MetricsComponent::~MetricsComponent() {
    Close_Metrics();
}

int MetricsComponent::Open_Metrics() {
    if (thread_.joinable() || folder_.empty()) return thread_.joinable() ? 1 : 0;
    metrics_.Attach();
    {
        std::lock_guard lock(mutex_);
        stop_ = false;
    }
    thread_ = std::thread([this] { Run(); });
    return 1;
}

void MetricsComponent::Close_Metrics() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
    metrics_.Detach();
    // A recorder that is gone is not healthy.
    unlink((folder_ + "/" + kHealthFile).c_str());
}

void MetricsComponent::Run() {
    bool warned = false;
    // The first files at once, then one gathering per interval until stopped.
    for (;;) {
        const bool written = WriteMetricsFiles(folder_, metrics_.Gather());
        if (!written && !warned) log_.WriteLog("Metrics files not written in " + folder_, 0);
        warned = warned || !written;
        std::unique_lock lock(mutex_);
        if (wake_.wait_for(lock, std::chrono::milliseconds(intervalMs_), [this] { return stop_; }))
            return;
    }
}

}  // namespace zeb::metrics
