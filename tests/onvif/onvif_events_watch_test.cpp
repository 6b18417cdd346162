// The recorder's event watch against the ONVIF device simulator: per channel,
// its onvifcameraNN.xml chooses the recorder's detector, the camera's events or
// both; the camera's motion and inputs reach the channel's event sink as the
// SDK's motion and sensor events do.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>

#include "cameras/onvif_events.h"
#include "contracts/fs_control.h"
#include "onvif/client.h"
#include "sim_peer.h"
#include "support/fake_camera_sdk.h"
#include "support/fake_clock.h"
#include "support/process_runner.h"
#include "support/recording_log.h"
#include "support/temp_dir.h"

namespace zeb::cameras {
namespace {

class RecordingSink final : public core::ICameraEventSink {
  public:
    void PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME&, int, void* user,
                         unsigned long) override {
        std::lock_guard<std::mutex> hold(lock_);
        events_.push_back({type, ch, user});
    }
    int Count(std::uint32_t type, int ch) const {
        std::lock_guard<std::mutex> hold(lock_);
        int n = 0;
        for (const Event& e : events_) n += e.type == type && e.ch == ch;
        return n;
    }
    void* LastUser() const {
        std::lock_guard<std::mutex> hold(lock_);
        return events_.empty() ? nullptr : events_.back().user;
    }

  private:
    struct Event {
        std::uint32_t type;
        int ch;
        void* user;
    };
    mutable std::mutex lock_;
    std::vector<Event> events_;
};

class OnvifEventWatchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(sim_.Start({}));
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/xml");
        for (core::Channel& ch : channels_) ch.SetEventSink(&sink_);
    }
    void TearDown() override {
        for (core::Channel& ch : channels_) {
            core::MutexLock slot(ch.m_csSlot);
            delete ch.m_pNetOpen;
            ch.m_pNetOpen = nullptr;
        }
    }
    void Configure(int index, const std::string& password) {
        core::Channel& ch = channels_.At(index);
        core::MutexLock slot(ch.m_csSlot);
        ch.m_pNetOpen = sdk_.CreateSession().release();
        ch.strUserID = "admin";
        ch.strUserPW = password;
    }
    void WriteEntry(int index, const std::string& events) {
        char name[32];
        std::snprintf(name, sizeof(name), "onvifcamera%02d.xml", index + 1);
        std::ofstream(dir_ / ("ZEB NVR/Web/xml/" + std::string(name)))
            << "<?xml version=\"1.0\"?><onvifcamera><ChNo>" << index + 1 << "</ChNo><DeviceUrl>"
            << sim_.DeviceUrl() << "</DeviceUrl><Profile>main</Profile><Events>" << events
            << "</Events></onvifcamera>";
    }
    std::unique_ptr<OnvifEventWatch> MakeWatch() {
        OnvifEventDeps deps{channels_, log_, clock_, *client_, dir_.path()};
        deps.settings.pullTimeoutSeconds = 1;
        deps.settings.terminationSeconds = 4;
        deps.settings.retryMs = 200;
        deps.policy.allowLoopback = true;
        deps.scanMs = 200;
        return std::make_unique<OnvifEventWatch>(deps);
    }

    test::OnvifSimPeer sim_;
    test::TempDir dir_;
    core::ChannelTable channels_;
    RecordingSink sink_;
    test::RecordingLog log_;
    test::FakeClock clock_;
    test::FakeCameraSdkFactory sdk_;
    std::unique_ptr<onvif::IOnvifClient> client_ = onvif::MakeOnvifClient();
};

TEST_F(OnvifEventWatchTest, CameraMotionAndInputsReachTheEventPath) {
    Configure(0, "secret");
    WriteEntry(0, "camera");
    auto watch = MakeWatch();
    ASSERT_TRUE(test::WaitUntil([&] { return watch->Subscriptions(0) == 1; }, 20000));
    ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("subscriptions") == 1; }, 20000));
    EXPECT_TRUE(watch->DropsRecorderMotion(0));

    // "camera": the SDK's own motion of the channel is dropped, its sensor events pass.
    channels_.At(0).EventSink()->PostCameraEvent(FS_EVENT_MOTION, 0, {}, 1, nullptr, 0);
    channels_.At(0).EventSink()->PostCameraEvent(FS_EVENT_SENSOR, 0, {}, 1, nullptr, 0);
    EXPECT_EQ(sink_.Count(FS_EVENT_MOTION, 0), 0);
    EXPECT_EQ(sink_.Count(FS_EVENT_SENSOR, 0), 1);

    sim_.Control("motion?state=1");
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count(FS_EVENT_MOTION, 0) == 1; }, 20000));
    EXPECT_EQ(sink_.LastUser(), channels_.At(0).User()) << "the channel's own record, as the SDK's";
    sim_.Control("motion?state=0");
    sim_.Control("input?state=1");
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count(FS_EVENT_SENSOR, 0) == 2; }, 20000));
    EXPECT_EQ(sink_.Count(FS_EVENT_MOTION, 0), 1) << "the end of motion starts nothing";

    // "both": the recorder's detector counts again, the subscription stays.
    WriteEntry(0, "both");
    watch->ScanNow();
    ASSERT_TRUE(test::WaitUntil([&] { return !watch->DropsRecorderMotion(0); }, 20000));
    channels_.At(0).EventSink()->PostCameraEvent(FS_EVENT_MOTION, 0, {}, 1, nullptr, 0);
    EXPECT_EQ(sink_.Count(FS_EVENT_MOTION, 0), 2);
    EXPECT_EQ(watch->Subscriptions(0), 1);

    // "recorder": the subscription ends (Unsubscribe).
    WriteEntry(0, "recorder");
    watch->ScanNow();
    ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("subscriptions") == 0; }, 20000));
    EXPECT_GE(sim_.Stat("unsubscribe"), 1);

    watch.reset();
    EXPECT_EQ(channels_.At(0).EventSink(), &sink_) << "the channel gets its sink back";
}

TEST_F(OnvifEventWatchTest, ACameraRestartResubscribes) {
    Configure(3, "secret");
    WriteEntry(3, "both");
    auto watch = MakeWatch();
    ASSERT_TRUE(test::WaitUntil([&] { return watch->Subscriptions(3) == 1; }, 20000));
    sim_.Control("restart");
    ASSERT_TRUE(test::WaitUntil([&] { return watch->Subscriptions(3) == 2; }, 30000));
    ASSERT_TRUE(test::WaitUntil([&] { return sim_.Stat("subscriptions") == 1; }, 20000));
    sim_.Control("motion?state=1");
    ASSERT_TRUE(test::WaitUntil([&] { return sink_.Count(FS_EVENT_MOTION, 3) == 1; }, 20000));
}

TEST_F(OnvifEventWatchTest, WrongPasswordIsLoggedWithoutIt) {
    Configure(1, "wrong-pass-123");
    WriteEntry(1, "camera");
    WriteEntry(2, "camera");  // a file without a configured camera: nothing
    auto watch = MakeWatch();
    const std::string expected =
        "[02] ONVIF events: event subscription failed: camera refused the credentials "
        "(ter:NotAuthorized)";
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            for (const std::string& l : log_.Texts())
                if (l == expected) return true;
            return false;
        },
        20000));
    watch.reset();
    for (const std::string& l : log_.Texts())
        EXPECT_EQ(l.find("wrong-pass-123"), std::string::npos);
    EXPECT_EQ(sim_.Stat("create"), 0);
}

}  // namespace
}  // namespace zeb::cameras
