#include <gtest/gtest.h>

#include <set>

#include "support/recording_fixture.h"

using namespace zeb::recording;

namespace {

constexpr int kFrameMs = 40;  // 25 frames/s; key frames at index 10, 35, 60...

// Event recording with a pre-event ring: frames go through the channel's fan-out, as a
// camera's do, each with its own arrival on the virtual clock.
struct PreEventTest : zeb::test::RecordingFixture {
    zeb::test::FakeRecordStore store;
    // Frame n is frameBytes + n bytes long: the store's calls tell which frame they wrote.
    std::size_t frameBytes = 16;
    std::vector<BYTE> data = std::vector<BYTE>(frameBytes + 1000);
    int frame = 0;
    std::int64_t startMs = 0;  // arrival of frame 0
    bool withMediaTime = false;

    void SetUp() override {
        RecordingFixture::SetUp();
        AddChannel(1);
        rec->Video().SetStore(&store);
        ASSERT_EQ(rec->Video().OpenRecordChannel(dlg->m_Channel[0]), 1);
        rec->Video().SetPostSettings(1, 2);
        dlg->m_Channel[0].m_nRecordMode = 2;
        startMs = clock.UnixMs();
    }
    void TearDown() override {
        rec->Video().SetStore(nullptr);
        RecordingFixture::TearDown();
    }
    void Frames(int count) {
        for (int i = 0; i < count; ++i) {
            zeb::media::FrameView f =
                zeb::media::SdkFrame(data.data(), frameBytes + static_cast<std::size_t>(frame),
                                     frame % 25 == 10 ? 1 : 0);
            f.codec = zeb::media::Codec::kH264;
            f.receivedUs = clock.UnixMs() * 1000;
            if (withMediaTime) f.pts90k = f.dts90k = std::int64_t{frame} * kFrameMs * 90;
            dlg->m_Channel[0].Frames().Push(f);
            ++frame;
            clock.Advance(kFrameMs);
        }
    }
    void Motion() { rec->Video().EventMotionDataFunc(0, zeb::platform::NowLocal(clock)); }
    // The frame index of each write.
    std::vector<int> Written() {
        std::vector<int> out;
        for (const auto& call : store.CallsOf("WriteEx"))
            out.push_back(static_cast<int>(call.dataSize - frameBytes));
        return out;
    }
};

std::int64_t UtcMs(const SYSTEMTIME& utc) {
    return (zeb::platform::SystemTimeToFileTime(utc) -
            zeb::platform::SystemTimeToFileTime(zeb::platform::UnixMsToUtc(0))) /
           10000;
}

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST_F(PreEventTest, TheRecordingBeginsAtTheKeyFrameAtOrBeforeThePreEventTime) {
    struct Case {
        int preEn;
        int preValue;
        int first;  // the first frame written for an event at 5.0 s (frame 125)
    } cases[] = {
        {0, 5, 135},  // off: from the next key frame (5.4 s), as without a ring
        {1, 0, 135},  // no time: off
        {1, 1, 85},   // 4.0 s: the key frame at 3.4 s (the next one is at 4.4 s)
        {1, 3, 35},   // 2.0 s: the key frame at 1.4 s
        {1, 10, 10},  // before the stream: its first key frame
        {1, 30, 10},  // at most 10 s
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.preEn << " " << c.preValue);
        store.ClearCalls();
        rec->Video().SetPreSettings(c.preEn, c.preValue);
        EXPECT_EQ(rec->Video().PreEvent().Ring(0) != nullptr, c.first != 135);
        Frames(125);
        Motion();    // at 5.0 s: the window ends at 7.0 s (frame 175)
        Frames(75);  // to 8.0 s
        EXPECT_EQ(Written(), Range(c.first, 174));
        const auto first = store.CallsOf("WriteEx").front();
        EXPECT_EQ(first.ref.byFrameType, 1);
        EXPECT_EQ(first.ref.byEventType, FS_EVENT_MOTION);
        // When the stream reaches back so far (its first key frame is at 0.4 s).
        if (c.first != 135 && c.preValue <= 4) {
            EXPECT_LE(UtcMs(first.utc), startMs + 5000 - std::min(c.preValue, 10) * 1000);
        }
        // The next case starts a new stream on a clean clock.
        dlg->m_Channel[0].Frames().EndStream();
        clock.Advance(60000);
        frame = 0;
        startMs = clock.UnixMs();
    }
}

TEST_F(PreEventTest, ASecondWindowGoesOnAfterTheFirstWithoutWritingAFrameTwice) {
    rec->Video().SetPreSettings(1, 3);
    Frames(125);
    Motion();     // 5.0 s: frames 35..174
    Frames(75);   // to 8.0 s
    Motion();     // 8.0 s: back to 5.0 s, but 175 on were not written
    Frames(100);  // to 12.0 s; the window ends at 10.0 s (frame 250)
    EXPECT_EQ(Written(), Range(35, 249));
}

TEST_F(PreEventTest, RingFramesKeepTheirOwnMediaTimeAndArrival) {
    withMediaTime = true;
    rec->Video().SetPreSettings(1, 2);
    Frames(125);
    Motion();  // 5.0 s: from the key frame at 2.4 s (frame 60)
    Frames(10);
    const auto writes = store.CallsOf("WriteEx");
    ASSERT_EQ(writes.size(), 75u);  // 60..134
    for (std::size_t i = 0; i < writes.size(); ++i) {
        SCOPED_TRACE(i);
        const int index = 60 + static_cast<int>(i);
        ASSERT_TRUE(writes[i].timed);
        EXPECT_EQ(writes[i].media.llDts, std::int64_t{index} * kFrameMs * 90);
        EXPECT_EQ(writes[i].media.llPts, writes[i].media.llDts);
        // The arrival on both clocks, one offset apart for every frame.
        if (index < 125) {
            EXPECT_EQ(writes[i].media.llArrivalMs, startMs + std::int64_t{index} * kFrameMs);
        }
        EXPECT_EQ(writes[i].media.llMonotonicMs - writes[i].media.llArrivalMs,
                  clock.MonotonicMs() - clock.UnixMs());
    }
}

TEST_F(PreEventTest, TheRingIsOnlyOnChannelsInEventModeWhilePreEventRecordingIsOn) {
    auto& ch = dlg->m_Channel[0];
    rec->Video().SetPreSettings(1, 5);
    EXPECT_NE(rec->Video().PreEvent().Ring(0), nullptr);
    EXPECT_EQ(rec->Video().PreEvent().Ring(1), nullptr);  // channel 2 records nothing
    ch.m_nRecordMode = 1;
    rec->Video().UpdatePreEvent();
    EXPECT_EQ(rec->Video().PreEvent().Ring(0), nullptr);
    ch.m_nRecordMode = 2;
    rec->Video().UpdatePreEvent();
    const auto ring = rec->Video().PreEvent().Ring(0);
    ASSERT_NE(ring, nullptr);
    rec->Video().UpdatePreEvent();  // unchanged: the same ring
    EXPECT_EQ(rec->Video().PreEvent().Ring(0), ring);
    rec->Video().SetPreSettings(1, 6);  // another window: a new ring
    EXPECT_NE(rec->Video().PreEvent().Ring(0), ring);
    rec->Video().SetPreSettings(0, 6);
    EXPECT_EQ(rec->Video().PreEvent().Ring(0), nullptr);
    // The settings of system.xml reach the ring through the store's start as well.
    config.m_nPreEn = 1;
    config.m_nPreValue = 4;
    rec->Video().SetStore(nullptr);
    rec->Set_NVRFileSystem();
    EXPECT_NE(rec->Video().PreEvent().Ring(0), nullptr);
    rec->Init_RecordSchedule();  // every channel records nothing
    EXPECT_EQ(rec->Video().PreEvent().Ring(0), nullptr);
}

TEST_F(PreEventTest, AStreamBeyondTheRingsBytesKeepsTheNewestPictureGroupsFromAKeyFrame) {
    // 10 s of 20 Mbit/s: 100 kB frames, five times what the ring holds.
    frameBytes = 100000;
    data.assign(frameBytes + 1000, 0);
    rec->Video().SetPreSettings(1, 10);
    Frames(250);
    const auto stats = rec->Video().PreEvent().Ring(0)->Stats();
    EXPECT_LE(stats.bytes, kPreEventRingBytes);
    EXPECT_LT(stats.frames, 250u);  // the oldest picture groups went
    Motion();                       // 10.0 s
    Frames(5);
    const auto writes = store.CallsOf("WriteEx");
    ASSERT_FALSE(writes.empty());
    EXPECT_EQ(writes.front().ref.byFrameType, 1);
    const std::vector<int> written = Written();
    EXPECT_EQ(written, Range(written.front(), 254));
    EXPECT_LE(written.size() * frameBytes, kPreEventRingBytes + 5 * data.size());
}

}  // namespace
