// Several camlink sessions at once on the test camera: RTSP over TCP read on the
// shared receive loops, frames delivered on each session's own thread.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_suite.h"
#include "camlink/camlink.h"
#include "stream_probe.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

namespace zeb::test {
namespace {

constexpr UINT kConnectMsg = 2026;
constexpr UINT kCloseMsg = 2025;
constexpr int kWaitMs = 30000;  // a bound for failures, not a measure of speed

// Frames of one session with their media times, checked as they come.
class TimedReceiver {
  public:
    static void OnVideo(int channel, const BYTE*, DWORD, int type, SYSTEMTIME,
                        const NETSDK_FRAME_TIME* time, void* user) {
        auto* self = static_cast<TimedReceiver*>(user);
        if (self->disconnected_.load()) ++self->late_;
        {
            std::lock_guard lock(self->mutex_);
            if (channel != self->channel) ++self->wrongChannel_;
            if (self->frames_ == 0 && type != NETSDK_FRAME_KEY) ++self->notKeyFirst_;
            if (self->frames_ > 0 && time->llDts <= self->lastDts_) ++self->outOfOrder_;
            self->lastDts_ = time->llDts;
            ++self->frames_;
        }
        self->cv_.notify_all();
        if (self->sleepMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(self->sleepMs));
        if (self->disconnected_.load()) ++self->late_;
    }

    bool WaitForFrames(std::size_t count) {
        std::unique_lock lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kWaitMs),
                            [&] { return frames_ >= count; });
    }
    std::size_t Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    // Disconnect has returned: a callback that starts or still runs now counts as late.
    void Disconnected() { disconnected_ = true; }
    void Restart() {
        std::lock_guard lock(mutex_);
        frames_ = 0;
        disconnected_ = false;
    }
    // Every frame came for this channel, in decode order, from a key frame on.
    void ExpectInOrder() const {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(wrongChannel_, 0);
        EXPECT_EQ(notKeyFirst_, 0);
        EXPECT_EQ(outOfOrder_, 0);
        EXPECT_EQ(late_.load(), 0);
    }

    int channel = 0;
    int sleepMs = 0;  // each callback takes so long

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::size_t frames_ = 0;
    std::int64_t lastDts_ = 0;
    int wrongChannel_ = 0, notKeyFirst_ = 0, outOfOrder_ = 0;
    std::atomic<bool> disconnected_{false};
    std::atomic<int> late_{0};
};

struct Peer {
    RecordingWindow window;
    TimedReceiver receiver;
    std::unique_ptr<CNetOpenSDK> session;
};

class CamLinkLoop : public CameraSuite {
  protected:
    void SetUp() override {
        CameraSuite::SetUp();
        if (HasFatalFailure()) return;
        WriteFile(dir_ / "camlink.ini",
                  "[camlink]\nConnectTimeoutSec=10\nSilenceTimeoutSec=3\n[motion]\nenabled=0\n");
        camlink::CamLinkOptions options;
        options.settingsPath = dir_ / "camlink.ini";
        options.log = [](std::string_view) {};
        factory_ = camlink::CreateCamLinkFactory(std::move(options));
    }

    void TearDown() override {
        for (auto& peer : peers_) EXPECT_EQ(peer->session->Close(), NETSDK_OK);
    }

    Peer& AddPeer() {
        auto peer = std::make_unique<Peer>();
        const int channel = static_cast<int>(peers_.size());
        peer->receiver.channel = channel;
        peer->session = factory_->CreateSession();
        EXPECT_EQ(peer->session->Open(channel, PLATFORM_DM6441, &peer->receiver), NETSDK_OK);
        peer->session->SetSessionManagementMessage(&peer->window, kConnectMsg, kCloseMsg);
        peer->session->SetCBFuncReceiveVideoDataEx(&TimedReceiver::OnVideo);
        peers_.push_back(std::move(peer));
        return *peers_.back();
    }

    // Connects over RTSP/TCP (camlink's own receiver) and plays.
    static void ConnectAndPlay(Peer& peer, int rtspPort) {
        peer.window.Clear();
        peer.receiver.Restart();
        const std::string address = "127.0.0.1:" + std::to_string(rtspPort);
        ASSERT_EQ(peer.session->Connect(address.c_str(), 80, "", "", TRANSFER_RTPTCP, ST_H264, 5, 0,
                                        0, 0),
                  NETSDK_OK);
        ASSERT_TRUE(peer.window.WaitFor(kConnectMsg, 1, kWaitMs));
        ASSERT_EQ(peer.window.Messages(kConnectMsg)[0].wParam, NETSDK_CONNECT_OK);
        ASSERT_EQ(peer.session->Play(), NETSDK_OK);
    }

    // The session's receiver was camlink's and it lost nothing (unless the camera
    // lost it: then only the order is checked).
    static void ExpectWholeStream(Peer& peer, bool cameraLost = false) {
        camlink::CamLinkStats stats{};
        ASSERT_TRUE(camlink::GetSessionStats(*peer.session, stats));
        EXPECT_TRUE(stats.rtspReceiver);
        if (!cameraLost) {
            EXPECT_EQ(stats.lostPackets, 0u);
            EXPECT_EQ(stats.droppedFrames, 0u);
        }
        EXPECT_EQ(stats.delivered, peer.receiver.Frames());
        peer.receiver.ExpectInOrder();
    }

    TempDir dir_;
    std::unique_ptr<ICameraSdkFactory> factory_;
    std::vector<std::unique_ptr<Peer>> peers_;
};

TEST_F(CamLinkLoop, ManySessionsEachGetTheirOwnFramesInOrder) {
    constexpr int kSessions = 20;  // more than one loop holds
    for (int i = 0; i < kSessions; ++i) ConnectAndPlay(AddPeer(), camera_->rtspPort());
    // The test camera's shared media can cost its clients a few packets as others join
    // (so with the reads on each session's own thread, too): nothing may be lost once
    // all stream, past the key frame each waits for after such a loss.
    const auto framesFromNow = [&](std::size_t more) {
        std::vector<std::size_t> now;
        for (auto& peer : peers_) now.push_back(peer->receiver.Frames());
        for (std::size_t i = 0; i < peers_.size(); ++i)
            if (!peers_[i]->receiver.WaitForFrames(now[i] + more)) return false;
        return true;
    };
    ASSERT_TRUE(framesFromNow(30));
    std::vector<camlink::CamLinkStats> steady(peers_.size());
    for (std::size_t i = 0; i < peers_.size(); ++i)
        ASSERT_TRUE(camlink::GetSessionStats(*peers_[i]->session, steady[i]));
    ASSERT_TRUE(framesFromNow(50));
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        SCOPED_TRACE(i);
        Peer& peer = *peers_[i];
        EXPECT_EQ(peer.session->Disconnect(), NETSDK_OK);
        peer.receiver.Disconnected();
        ExpectWholeStream(peer, true);
        camlink::CamLinkStats last{};
        ASSERT_TRUE(camlink::GetSessionStats(*peer.session, last));
        EXPECT_EQ(last.lostPackets, steady[i].lostPackets);
        EXPECT_EQ(last.droppedFrames, steady[i].droppedFrames);
        EXPECT_TRUE(peer.window.Messages(kCloseMsg).empty());
    }
}

TEST_F(CamLinkLoop, NoCallbackRunsAfterDisconnectReturnsWhileFramesFlow) {
    constexpr int kSessions = 4;
    for (int i = 0; i < kSessions; ++i) {
        Peer& peer = AddPeer();
        peer.receiver.sleepMs = 30;  // most of a frame's time: a Disconnect meets a callback
        ConnectAndPlay(peer, camera_->rtspPort());
    }
    for (auto& peer : peers_) ASSERT_TRUE(peer->receiver.WaitForFrames(10));
    for (std::size_t i = 0; i < peers_.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(peers_[i]->session->Disconnect(), NETSDK_OK);
        peers_[i]->receiver.Disconnected();
        // The sessions left on the loop go on.
        for (std::size_t j = i + 1; j < peers_.size(); ++j) {
            const std::size_t before = peers_[j]->receiver.Frames();
            EXPECT_TRUE(peers_[j]->receiver.WaitForFrames(before + 3));
        }
    }
    // Time for a stray callback to show (none may). Losses as sessions join: above.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    for (auto& peer : peers_) ExpectWholeStream(*peer, true);
}

// The one reconnected has a camera of its own: a client joining the test camera's
// shared media again costs its other clients a packet (with or without the loop).
TEST_F(CamLinkLoop, StoppedSessionReconnectsBesideOneThatStreams) {
    TestCamera own;
    ASSERT_TRUE(own.Start()) << own.error();
    Peer& steady = AddPeer();
    ConnectAndPlay(steady, camera_->rtspPort());
    Peer& cycled = AddPeer();
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ConnectAndPlay(cycled, own.rtspPort());
        ASSERT_TRUE(cycled.receiver.WaitForFrames(10));
        EXPECT_EQ(cycled.session->Disconnect(), NETSDK_OK);
        cycled.receiver.Disconnected();
        ExpectWholeStream(cycled);
    }
    const std::size_t before = steady.receiver.Frames();
    EXPECT_TRUE(steady.receiver.WaitForFrames(before + 5));
    EXPECT_EQ(steady.session->Disconnect(), NETSDK_OK);
    ExpectWholeStream(steady);
    EXPECT_TRUE(steady.window.Messages(kCloseMsg).empty());
}

// A camera of its own: it is frozen, then killed.
TEST_F(CamLinkLoop, SilentOrClosingCameraEndsEachSessionWithItsReason) {
    TestCamera own;
    ASSERT_TRUE(own.Start()) << own.error();
    constexpr int kSessions = 3;
    for (int i = 0; i < kSessions; ++i) ConnectAndPlay(AddPeer(), own.rtspPort());
    for (auto& peer : peers_) ASSERT_TRUE(peer->receiver.WaitForFrames(5));
    ASSERT_FALSE(own.Ended()) << "the camera ended: " << own.StdErr();
    own.Freeze();
    for (auto& peer : peers_) EXPECT_TRUE(peer->window.WaitFor(kCloseMsg, 1, kWaitMs));
    own.Thaw();
    for (auto& peer : peers_) {
        EXPECT_EQ(LastReason(*peer->session),
                  (std::pair<int, std::string>{NETSDK_CONNECT_NO_DATA, "no data for 3 s"}));
        EXPECT_EQ(peer->window.Messages(kCloseMsg).size(), 1u);
        EXPECT_EQ(peer->session->Disconnect(), NETSDK_OK);
    }

    for (auto& peer : peers_) ConnectAndPlay(*peer, own.rtspPort());
    for (auto& peer : peers_) ASSERT_TRUE(peer->receiver.WaitForFrames(5));
    ASSERT_FALSE(own.Ended()) << "the camera ended: " << own.StdErr();
    own.Kill();
    for (auto& peer : peers_) {
        EXPECT_TRUE(peer->window.WaitFor(kCloseMsg, 1, kWaitMs));
        EXPECT_EQ(LastReason(*peer->session),
                  (std::pair<int, std::string>{NETSDK_CONNECT_FAILED, "end of stream"}));
        EXPECT_EQ(peer->session->Play(), NETSDK_E_STATE);
        EXPECT_EQ(peer->session->Disconnect(), NETSDK_OK);
        EXPECT_EQ(peer->window.Messages(kCloseMsg).size(), 1u);
        peer->receiver.ExpectInOrder();
    }
}

}  // namespace
}  // namespace zeb::test
