// The recorder's metrics: per camera (connection, frames and bytes received and stored,
// losses, reconnects, last-frame age, motion events), per drive (space, write and sync
// latency, queue, recycling, days kept), the process (CPU, memory, uptime). Gathered from
// atomics and the thread-safe stats of the fan-outs and the store, never from a lock a
// camera thread holds for long; written as Prometheus text and a health file in the
// runtime folder, which the web server serves. docs/design/metrics.md.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "contracts/fs_control.h"
#include "contracts/log_sink.h"
#include "core/channel.h"
#include "core/subsystems.h"
#include "media/frame_fanout.h"
#include "metrics/exposition.h"
#include "metrics/process_stats.h"
#include "platform/clock.h"

namespace zeb::metrics {

// The files in the runtime folder.
inline constexpr const char* kMetricsFile = "metrics.prom";
inline constexpr const char* kHealthFile = "health.json";

struct MetricsDeps {
    core::ChannelTable& channels;
    platform::IClock& clock;
    // The record store's drive figures (FS_GetDriveStats); FS_ERR_NOT_OPEN while no store is
    // open. Called on the gathering thread.
    std::function<int(std::vector<_FS_DRIVE_STATS_>&)> driveStats;
    std::function<ProcessStats()> processStats = ReadProcessStats;
};

// What the health file says.
struct HealthState {
    std::int64_t startedMs = 0;  // wall clock of the recorder's start
    std::int64_t writtenMs = 0;  // wall clock of this gathering
    bool storeOk = false;        // a store is open and every drive writes
    int camerasConfigured = 0;
    int camerasConnected = 0;
    std::int64_t lastWriteAgeMs = -1;  // since the newest frame stored; -1: none yet
};

// The health file's JSON text.
std::string HealthJson(const HealthState& health);

class RecorderMetrics {
  public:
    // The channels and the clock outlive the metrics.
    explicit RecorderMetrics(MetricsDeps deps);
    ~RecorderMetrics();
    RecorderMetrics(const RecorderMetrics&) = delete;
    RecorderMetrics& operator=(const RecorderMetrics&) = delete;

    // Registers a counting inline sink on every channel's fan-out (frames and bytes
    // received, the last frame's arrival); Detach takes them off. Not on a camera thread.
    void Attach();
    void Detach();

    struct Snapshot {
        std::vector<MetricFamily> families;
        HealthState health;
    };
    // One gathering now. One thread at a time.
    Snapshot Gather();

  private:
    class Counter;
    struct RateBase {
        std::uint64_t bytes = 0;
        std::int64_t monoMs = 0;
    };
    void GatherCameras(Snapshot& out);
    void GatherDrives(Snapshot& out);
    // Bytes a day the drive was written at since it was first seen; 0 before time passed.
    double BytesPerDay(const _FS_DRIVE_STATS_& drive);

    MetricsDeps deps_;
    const std::int64_t startedMs_;
    const std::int64_t startedMonoMs_;
    std::array<std::shared_ptr<Counter>, core::kChannelCount> counters_;
    std::array<media::SinkId, core::kChannelCount> sinkIds_{};
    std::map<char, RateBase> rates_;
};

// Writes <folder>/metrics.prom and <folder>/health.json, each replaced atomically (mode
// 0600). False when one could not be written.
bool WriteMetricsFiles(const std::string& folder, const RecorderMetrics::Snapshot& snapshot);

// The metrics as a component of the recorder: a gathering every intervalMs on a thread of
// its own, the files in the runtime folder.
class MetricsComponent final : public core::IMetricsService {
  public:
    MetricsComponent(MetricsDeps deps, std::string runtimeFolder, logging::ILogSink& log,
                     int intervalMs = 5000);
    ~MetricsComponent() override;
    int Open_Metrics() override;
    void Close_Metrics() override;

  private:
    void Run();

    RecorderMetrics metrics_;
    const std::string folder_;
    logging::ILogSink& log_;
    const int intervalMs_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace zeb::metrics
