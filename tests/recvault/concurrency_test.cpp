// Many camera threads writing at once, with events and list reads beside them.
#include <gtest/gtest.h>

#include <thread>

#include "recvault/store.h"
#include "support/stream_fixture.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/temp_dir.h"

namespace zeb::test {
namespace {

TEST(Concurrency, EightCameraThreadsAndTwoDrives) {
    TempDir tmp;
    FakeDriveTable drives;
    drives.AddDrive('C', tmp / "c");
    drives.AddDrive('D', tmp / "d");
    std::vector<Frame> frames = MakeFrames(tmp.path(), FS_CODEC_H264, 6, 10, 10);
    ASSERT_EQ(frames.size(), 60u);
    recvault::RecVaultOptions o = TestOptions(2);
    o.syncIntervalMs = 20;
    recvault::RecVault store(drives, nullptr, o);
    ASSERT_EQ(OpenStore(store, "CD"), 0);
    const std::int64_t start = UtcMs(2026, 12, 24, 10);
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int ch = 1; ch <= 8; ++ch) {
        threads.emplace_back([&, ch] {
            _CAMERA_INFO_ info = CameraInfo(ch, "Cam");
            FS_HANDLE h = 0;
            if (store.FS_CameraOpen(&info, 1, &h) != 0) ++failures;
            failures += FeedFrames(store, h, FS_CODEC_H264, frames, start, 10);
            _EVENT_RECORD_ ev{0, 0, 1, FS_EVENT_MOTION, ch};
            if (store.Event_Write(&h, &ev) != 0) ++failures;
            if (store.FS_CameraClose(&h) != 0) ++failures;
        });
    }
    threads.emplace_back([&] {
        for (int i = 0; i < 50; ++i) {
            std::vector<_CAMERA_INFO_>* list = nullptr;
            if (store.FS_CameraList(&list) != 0) ++failures;
            std::this_thread::yield();
        }
    });
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(store.FS_Close(), 0);
    long total = 0;
    for (const char* d : {"c", "d"}) {
        for (const std::string& f : SegmentFiles(tmp / (std::string(d) + "/ZEB NVR Record"))) {
            Probe p = FfProbe(f);
            EXPECT_TRUE(p.ok) << f;
            total += p.frames;
        }
    }
    EXPECT_EQ(total, 8 * 60);
}

}  // namespace
}  // namespace zeb::test
