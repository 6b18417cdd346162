// The frame path on the scripted SDK: from the session's callback through the
// channel's fan-out to the store's write path and to further sinks.
#include "cameras_fixture.h"
#include "media/frame_fanout.h"
#include "support/recording_frame_sink.h"

namespace zeb::test {
namespace {

using media::test::RecordingSink;
using media::test::SinkEvent;

struct FramePath : CamerasFixture {
    // Channel 1 connected, playing and recording continuously.
    void SetUp() override {
        CamerasFixture::SetUp();
        WriteDevices({Entry(1)});
        sdk.Script(0).answer = FakeCameraScript::Answer::kConnected;
        StartCameras();
        Pass();
        ASSERT_EQ(Ch(1).bCameraConnect.load(), 1);
        dlg->m_Channel[0].m_nRecordMode = 1;
        store.ClearCalls();
    }
    media::FrameFanout& Frames() { return dlg->m_Channel[0].Frames(); }
    void Frame(bool key) {
        ASSERT_TRUE(sdk.Session(0)->DeliverFrame(std::vector<BYTE>(100, 7),
                                                 key ? NETSDK_FRAME_KEY : NETSDK_FRAME_OTHER));
    }
    std::size_t Written() { return store.CallsOf("WriteEx").size(); }
};

TEST_F(FramePath, ABlockedViewerNeitherDelaysNorDropsWhatTheStoreReceives) {
    auto viewer = std::make_shared<RecordingSink>();
    const media::SinkId id =
        Frames().AddAsync(viewer, media::AsyncSinkOptions{4, media::DropPolicy::kOldest});
    ASSERT_NE(id, 0u);
    viewer->HoldNext();
    Frame(true);
    viewer->WaitUntilHeld();  // the viewer is stuck inside its first frame from here on

    for (int i = 0; i < 100; ++i) {
        Frame(i % 10 == 0);
        // Written on the camera thread before the callback returned, whatever the viewer does.
        ASSERT_EQ(Written(), static_cast<std::size_t>(i) + 2);
    }
    media::SinkStats stats;
    ASSERT_TRUE(Frames().GetStats(id, stats));
    EXPECT_EQ(stats.dropped, 100u - 4u);
    EXPECT_EQ(stats.queued, 4u);

    // Once free it gets the newest four, in order; the store never lost one.
    viewer->Release();
    viewer->WaitForFrames(5);
    EXPECT_TRUE(Frames().Remove(id));
    const std::vector<std::uint64_t> seen = viewer->Sequences();
    ASSERT_EQ(seen.size(), 5u);
    EXPECT_EQ(
        std::vector<std::uint64_t>(seen.begin() + 1, seen.end()),
        (std::vector<std::uint64_t>{seen[0] + 97, seen[0] + 98, seen[0] + 99, seen[0] + 100}));
    EXPECT_EQ(Written(), 101u);
}

TEST_F(FramePath, AnAddedSinkSeesTheStreamWithItsPictureSizeFramesAndItsEnd) {
    auto sink = std::make_shared<RecordingSink>();
    const media::SinkId id = Frames().AddInline(sink);
    ASSERT_NE(id, 0u);
    Frame(true);
    Frame(false);
    // The session closes: the stream ends for every sink of the channel.
    cams->OnCameraCloseSession(0, reinterpret_cast<LPARAM>(&Ch(1)));
    EXPECT_EQ(sink->Shape(), "SFFE");
    const SinkEvent start = sink->Events().front();
    EXPECT_EQ(start.stream.channel, 0);
    EXPECT_EQ(start.stream.codec, media::Codec::kH264);
    EXPECT_EQ(start.stream.width, Ch(1).nVideoWidth.load());
    EXPECT_EQ(start.stream.height, Ch(1).nVideoHeight.load());
    // The store's write path comes first and is untouched by the extra sink.
    EXPECT_EQ(Written(), 2u);
    EXPECT_TRUE(Frames().Remove(id));
}

TEST_F(FramePath, FramesOfAChannelReachOnlyThatChannelsSinks) {
    auto other = std::make_shared<RecordingSink>();
    const media::SinkId id = dlg->m_Channel[1].Frames().AddInline(other);
    Frame(true);
    EXPECT_EQ(other->Count(SinkEvent::kFrame), 0u);
    EXPECT_EQ(Written(), 1u);
    EXPECT_TRUE(dlg->m_Channel[1].Frames().Remove(id));
}

}  // namespace
}  // namespace zeb::test
