// Gathering with the fakes: frames fed to a channel's fan-out move its counters, the fan-out's
// losses and the store's refusals are counted, the drive figures come from the record store,
// and the files land in the folder as the web server reads them.
#include "metrics/recorder_metrics.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "support/fake_clock.h"
#include "support/fake_record_store.h"
#include "support/recording_frame_sink.h"
#include "support/temp_dir.h"

namespace zeb::metrics {
namespace {

// A sample's value, by family name and the labels it must have; nullopt when absent.
std::optional<double> Value(const RecorderMetrics::Snapshot& s, const std::string& suffix,
                            const std::vector<Label>& want) {
    for (const MetricFamily& f : s.families) {
        if (f.name != std::string(kPrefix) + suffix) continue;
        for (const Sample& sample : f.samples) {
            bool all = true;
            for (const Label& w : want) {
                bool found = false;
                for (const Label& l : sample.labels)
                    found = found || (l.name == w.name && l.value == w.value);
                all = all && found;
            }
            if (all) return sample.value;
        }
    }
    return std::nullopt;
}

class RecorderMetricsTest : public ::testing::Test {
  protected:
    RecorderMetricsTest() {
        store_.FS_Open(1);
        core::Channel& gate = channels_.At(0);
        gate.nChNo = 1;
        gate.SetCameraName("gate \"north\"");
        gate.bCameraConnect = 1;
        channels_.At(4).nChNo = 5;  // configured, not connected
        channels_.At(4).SetCameraName("yard");
    }
    MetricsDeps Deps() {
        return MetricsDeps{channels_, clock_,
                           [this](std::vector<_FS_DRIVE_STATS_>& stats) {
                               return store_.FS_GetDriveStats(&stats);
                           },
                           [] {
                               return ProcessStats{2.5, 4096};
                           }};
    }
    void Feed(int channel, int frames, std::size_t bytes) {
        std::vector<std::uint8_t> data(bytes, 0x42);
        for (int i = 0; i < frames; ++i) {
            media::FrameView f;
            f.data = data.data();
            f.size = data.size();
            f.codec = media::Codec::kH264;
            f.key = i == 0;
            f.receivedUs = clock_.UnixMs() * 1000;
            channels_.At(channel).Frames().Push(f);
        }
    }
    static _FS_DRIVE_STATS_ Drive(char letter, std::uint64_t written, int health = FS_OK) {
        _FS_DRIVE_STATS_ d;
        d.cDrive = letter;
        d.nHealth = health;
        d.strMount = std::string("/mnt/") + letter;
        d.ullTotalBytes = 1000000;
        d.ullFreeBytes = 300000;
        d.ullRecyclableBytes = 500000;
        d.ullBytesWritten = written;
        d.ullQueueItems = 3;
        d.llLastWriteUs = 1500;
        d.llAvgWriteUs = 500;
        d.llLastSyncUs = 20000;
        d.llAvgSyncUs = 10000;
        return d;
    }
    std::vector<Label> Gate() { return {{"channel", "1"}, {"name", "gate \"north\""}}; }

    core::ChannelTable channels_;
    test::FakeClock clock_;
    test::FakeRecordStore store_;
};

TEST_F(RecorderMetricsTest, FramesFedToAChannelsFanOutMoveItsCounters) {
    RecorderMetrics metrics(Deps());
    metrics.Attach();
    Feed(0, 10, 100);
    clock_.Advance(2500);
    RecorderMetrics::Snapshot s = metrics.Gather();
    EXPECT_EQ(Value(s, "camera_frames_received_total", Gate()), 10);
    EXPECT_EQ(Value(s, "camera_bytes_received_total", Gate()), 1000);
    EXPECT_EQ(Value(s, "camera_last_frame_age_seconds", Gate()), 2.5);
    EXPECT_EQ(Value(s, "camera_connected", Gate()), 1);
    EXPECT_EQ(Value(s, "camera_connected", {{"channel", "5"}, {"name", "yard"}}), 0);
    EXPECT_EQ(Value(s, "camera_frames_received_total", {{"channel", "5"}}), 0);
    // A channel without a frame has no age; one not configured has no samples at all.
    EXPECT_FALSE(Value(s, "camera_last_frame_age_seconds", {{"channel", "5"}}));
    EXPECT_FALSE(Value(s, "camera_connected", {{"channel", "2"}}));
    EXPECT_EQ(s.health.camerasConfigured, 2);
    EXPECT_EQ(s.health.camerasConnected, 1);

    Feed(0, 5, 10);
    s = metrics.Gather();
    EXPECT_EQ(Value(s, "camera_frames_received_total", Gate()), 15);
    EXPECT_EQ(Value(s, "camera_bytes_received_total", Gate()), 1050);
    EXPECT_EQ(Value(s, "camera_last_frame_age_seconds", Gate()), 0);

    // Detached, the counters stop: the fan-out no longer calls them.
    metrics.Detach();
    Feed(0, 5, 10);
    EXPECT_EQ(Value(metrics.Gather(), "camera_frames_received_total", Gate()), 15);
}

TEST_F(RecorderMetricsTest, LossesOfTheFanOutAndTheStoreAndTheChannelCountersAreShown) {
    RecorderMetrics metrics(Deps());
    metrics.Attach();
    core::Channel& gate = channels_.At(0);
    auto stuck = std::make_shared<media::test::RecordingSink>();
    stuck->HoldNext();
    media::AsyncSinkOptions options;
    options.capacity = 2;
    const media::SinkId id = gate.Frames().AddAsync(stuck, options);
    ASSERT_NE(id, 0u);
    Feed(0, 1, 10);
    stuck->WaitUntilHeld();
    Feed(0, 6, 10);  // two queue, four are pushed out
    gate.m_Counters.framesStored = 40;
    gate.m_Counters.bytesStored = 4000;
    gate.m_Counters.framesRefused = 3;
    gate.m_Counters.connects = 3;
    gate.m_Counters.motionEvents = 7;

    RecorderMetrics::Snapshot s = metrics.Gather();
    auto where = [&](const char* w) {
        std::vector<Label> l = Gate();
        l.push_back({"where", w});
        return l;
    };
    EXPECT_EQ(Value(s, "camera_frames_dropped_total", where("fanout")), 4);
    EXPECT_EQ(Value(s, "camera_frames_dropped_total", where("store")), 3);
    EXPECT_EQ(Value(s, "camera_frames_stored_total", Gate()), 40);
    EXPECT_EQ(Value(s, "camera_bytes_stored_total", Gate()), 4000);
    EXPECT_EQ(Value(s, "camera_reconnects_total", Gate()), 2) << "connects after the first";
    EXPECT_EQ(Value(s, "camera_motion_events_total", Gate()), 7);

    // A removed sink's losses stay counted.
    stuck->Release();
    ASSERT_TRUE(gate.Frames().Remove(id));
    EXPECT_EQ(Value(metrics.Gather(), "camera_frames_dropped_total", where("fanout")), 4);
}

TEST_F(RecorderMetricsTest, DriveFiguresComeFromTheStoreAndDaysKeptFollowTheWriteRate) {
    RecorderMetrics metrics(Deps());
    store_.SetDriveStats({Drive('C', 1000), Drive('D', 0)});
    RecorderMetrics::Snapshot s = metrics.Gather();
    const std::vector<Label> c{{"drive", "C"}, {"mount", "/mnt/C"}};
    EXPECT_EQ(Value(s, "drive_free_bytes", c), 300000);
    EXPECT_EQ(Value(s, "drive_used_bytes", c), 700000);
    EXPECT_EQ(Value(s, "drive_recyclable_bytes", c), 500000);
    EXPECT_EQ(Value(s, "drive_queue_items", c), 3);
    EXPECT_EQ(Value(s, "drive_write_latency_seconds", {{"drive", "C"}, {"stat", "last"}}), 0.0015);
    EXPECT_EQ(Value(s, "drive_sync_latency_seconds", {{"drive", "C"}, {"stat", "avg"}}), 0.01);
    EXPECT_FALSE(Value(s, "drive_days_kept", c)) << "no rate before time passed";
    EXPECT_TRUE(s.health.storeOk);

    // 8000 bytes in half a day: 16000 a day; 800000 free and recyclable last 50 days.
    clock_.Advance(12 * 3600 * 1000);
    store_.SetDriveStats({Drive('C', 9000), Drive('D', 0)});
    s = metrics.Gather();
    EXPECT_EQ(Value(s, "drive_days_kept", c), 50);
    EXPECT_FALSE(Value(s, "drive_days_kept", {{"drive", "D"}})) << "D is not written";
    EXPECT_EQ(Value(s, "process_cpu_seconds_total", {}), 2.5);
    EXPECT_EQ(Value(s, "process_resident_memory_bytes", {}), 4096);
    EXPECT_EQ(Value(s, "uptime_seconds", {}), 12 * 3600);

    // A drive that fails writes, or no store at all, is not a store that writes.
    store_.SetDriveStats({Drive('C', 9000), Drive('D', 0, FS_ERR_NOT_WRITABLE)});
    s = metrics.Gather();
    EXPECT_FALSE(s.health.storeOk);
    EXPECT_EQ(Value(s, "drive_healthy", {{"drive", "D"}}), 0);
    EXPECT_EQ(Value(s, "store_ok", {}), 0);
    store_.FS_Close();
    EXPECT_FALSE(metrics.Gather().health.storeOk);
}

TEST_F(RecorderMetricsTest, TheFilesAreWrittenPrivatelyAndTheHealthSaysTheLastWrite) {
    RecorderMetrics metrics(Deps());
    store_.SetDriveStats({Drive('C', 0)});
    channels_.At(0).m_Counters.lastStoredMs = clock_.UnixMs() - 1200;
    test::TempDir dir;
    RecorderMetrics::Snapshot s = metrics.Gather();
    EXPECT_EQ(s.health.lastWriteAgeMs, 1200);
    ASSERT_TRUE(WriteMetricsFiles(dir.path(), s));
    for (const char* name : {kMetricsFile, kHealthFile}) {
        struct stat st {};
        ASSERT_EQ(stat((dir / name).c_str(), &st), 0) << name;
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    }
    EXPECT_EQ(test::ReadFile(dir / kMetricsFile), Render(s.families));
    EXPECT_EQ(test::ReadFile(dir / kHealthFile),
              "{\"started_ms\":" + std::to_string(clock_.UnixMs()) +
                  ",\"written_ms\":" + std::to_string(clock_.UnixMs()) +
                  ",\"store_ok\":true,\"cameras_configured\":2,\"cameras_connected\":1,"
                  "\"last_write_age_ms\":1200}\n");
    EXPECT_FALSE(WriteMetricsFiles(dir / "missing", s));
}

TEST_F(RecorderMetricsTest, TheComponentWritesAtOnceAndRemovesTheHealthFileOnClose) {
    test::TempDir dir;
    struct NullLog final : logging::ILogSink {
        void WriteLog(const std::string&, int) override {}
    } log;
    MetricsComponent component(Deps(), dir.path(), log);
    ASSERT_EQ(component.Open_Metrics(), 1);
    Feed(0, 3, 10);
    component.Close_Metrics();
    EXPECT_TRUE(std::filesystem::exists(dir / kMetricsFile));
    EXPECT_FALSE(std::filesystem::exists(dir / kHealthFile));
    MetricsComponent nowhere(Deps(), "", log);
    EXPECT_EQ(nowhere.Open_Metrics(), 0);
}

}  // namespace
}  // namespace zeb::metrics
