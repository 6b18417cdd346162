#include <gtest/gtest.h>

#include "support/recording_fixture.h"

using namespace zeb::recording;
using zeb::core::COL_CSTATUS;
using zeb::core::COL_RSTATUS;
using zeb::core::COL_SCHEDULE;

namespace {

// The recorder's events as the observer gets them.
struct EventLog final : IRecorderEventObserver {
    std::vector<RecorderEvent> events;
    void OnRecorderEvent(const RecorderEvent& e) override { events.push_back(e); }
    std::vector<int> Types() const {
        std::vector<int> t;
        for (const RecorderEvent& e : events) t.push_back(e.type);
        return t;
    }
};

struct VideoPathTest : zeb::test::RecordingFixture {
    zeb::test::FakeRecordStore store;
    const BYTE data[16] = {};
    int frame = 0;  // index of the next frame; 25 frames/s, key frames at index 10, 35, 60...

    void SetUp() override {
        RecordingFixture::SetUp();
        AddChannel(1);
        rec->Video().SetStore(&store);
        rec->Video().SetObserver(&observed);
        ASSERT_EQ(rec->Video().OpenRecordChannel(dlg->m_Channel[0]), 1);
        Mode(1);
    }
    void TearDown() override {
        rec->Video().SetStore(nullptr);
        rec->Video().SetObserver(nullptr);
        RecordingFixture::TearDown();
    }
    void Mode(int mode) { dlg->m_Channel[0].m_nRecordMode = mode; }
    // The next frame, 40 ms after the last one; true when it was written.
    bool Frame() {
        const int before = store.Count("WriteEx");
        const bool key = frame % 25 == 10;
        rec->Video().OnReceiveVideoData(0, data, sizeof(data), key ? 1 : 0);
        ++frame;
        clock.Advance(40);
        return store.Count("WriteEx") > before;
    }
    // Indices of the written frames among the next count.
    std::vector<int> Frames(int count) {
        std::vector<int> written;
        for (int i = 0; i < count; ++i) {
            const int index = frame;
            if (Frame()) written.push_back(index);
        }
        return written;
    }
    void Motion() { rec->Video().EventMotionDataFunc(0, zeb::platform::NowLocal(clock)); }
    // The types of the event records written so far.
    std::vector<int> StoredTypes() const {
        std::vector<int> t;
        for (const auto& call : store.CallsOf("Event_Write")) t.push_back(call.event.nEventType);
        return t;
    }
    // The record's UTC seconds for a time of the virtual clock.
    static std::int32_t UtcSeconds(std::int64_t unixMs) {
        return SystemTimeToSeconds(zeb::platform::UnixMsToUtc(unixMs));
    }
    EventLog observed;
};

std::vector<int> Range(int first, int last) {
    std::vector<int> v;
    for (int i = first; i <= last; ++i) v.push_back(i);
    return v;
}

TEST_F(VideoPathTest, ContinuousModeWritesEveryFrame) {
    EXPECT_EQ(Frames(50), Range(0, 49));
    EXPECT_EQ(Cell(1, COL_RSTATUS), "Recording");
    EXPECT_EQ(Cell(1, COL_CSTATUS), "Connected");
    const auto writes = store.CallsOf("WriteEx");
    EXPECT_EQ(writes[10].ref.byFrameType, 1);
    EXPECT_EQ(writes[10].ref.byChNo, 1);
    EXPECT_EQ(writes[10].ref.byEventType, 0);
    EXPECT_EQ(writes[10].dataSize, sizeof(data));
}

TEST_F(VideoPathTest, AStreamOfACodecThatIsNotRecordedWritesNothingAndNeverShowsRecording) {
    using zeb::media::Codec;
    using zeb::media::StreamInfo;
    auto& frames = dlg->m_Channel[0].Frames();
    for (int mode : {1, 2}) {
        SCOPED_TRACE(mode);
        Mode(mode);
        if (mode == 2) Motion();
        // No session to name the codec in this test: "?" stands for the name.
        frames.BeginStream(StreamInfo{0, Codec::kOther, 320, 240, 25});
        EXPECT_TRUE(Frames(60).empty());
        EXPECT_EQ(Cell(1, COL_RSTATUS), "Not recording: codec ?");
        // A recorded codec is written again.
        frames.BeginStream(StreamInfo{0, Codec::kH264, 320, 240, 25});
        Motion();
        EXPECT_FALSE(Frames(30).empty());
        EXPECT_EQ(Cell(1, COL_RSTATUS), "Recording");
        frames.EndStream();
    }
    loop.RunPending();
}

TEST_F(VideoPathTest, AStoreRestartStopsContinuousWrites) {
    dlg->m_bRebootFS = 1;
    EXPECT_TRUE(Frames(30).empty());
    dlg->m_bRebootFS = 0;
    EXPECT_EQ(Frames(5).size(), 5u);
}

TEST_F(VideoPathTest, NoRecordingModeWritesNothingAndShowsN) {
    Mode(3);
    EXPECT_TRUE(Frames(30).empty());
    EXPECT_EQ(Cell(1, COL_SCHEDULE), "N");
    EXPECT_EQ(Cell(1, COL_RSTATUS), "");
}

TEST_F(VideoPathTest, EventModeWritesFromTheNextKeyFrameUntilThePostTimeAfterTheLastEvent) {
    WriteXml("storage.xml", "<storages/>");
    // The post settings of a schedule command reach the write path at once.
    EXPECT_EQ(rec->ScheduleCommand("act=Schedule&ChNo=99&PostEn=1&PostValue=10"), kScheduleSaved);
    Mode(2);
    EXPECT_TRUE(Frames(50).empty());  // 2 s without an event
    EXPECT_EQ(Cell(1, COL_RSTATUS), "Waiting");
    Motion();  // at 2.0 s; the next key frame is frame 60 (2.4 s)
    std::vector<int> written = Frames(125);
    Motion();  // at 7.0 s: the window now ends at 17.0 s
    for (int i : Frames(300)) written.push_back(i);
    EXPECT_EQ(written, Range(60, 424));  // frame 425 is at 17.0 s
    // Two motion records, and the motion's end when the window closed.
    EXPECT_EQ(StoredTypes(),
              (std::vector<int>{FS_EVENT_MOTION, FS_EVENT_MOTION, FS_EVENT_MOTION_END}));
    EXPECT_EQ(store.CallsOf("WriteEx")[0].ref.byEventType, 1);
    EXPECT_EQ(Cell(1, COL_RSTATUS), "Waiting");
}

TEST_F(VideoPathTest, WithoutPostRecordingTheWindowIsOneSecond) {
    rec->Video().SetPostSettings(0, 10);
    Mode(2);
    Frames(50);
    Motion();
    EXPECT_EQ(Frames(100), Range(60, 74));
}

TEST_F(VideoPathTest, DriveFailuresRaiseOneWarningPerFailureEpisode) {
    struct Case {
        int code;
        std::size_t boxes;
    } cases[] = {{FS_ERR_DRIVE_MISSING, 2},
                 {FS_ERR_DISK_FULL, 2},
                 {FS_ERR_NOT_WRITABLE, 2},
                 {FS_ERR_QUEUE_FULL, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        store.SetResult("WriteEx", 0);
        Frames(1);  // a good write before each case
        ui.boxes.clear();
        ClearLog();
        store.SetResult("WriteEx", c.code);
        Frames(20);  // all fail; one box is shown by the window thread
        loop.RunPending();
        Frames(20);  // the same failure goes on: no second box
        loop.RunPending();
        store.FailNext("WriteEx", 0);  // one write succeeds: the episode ends
        Frames(20);                    // the next failure raises another box
        loop.RunPending();
        EXPECT_EQ(ui.boxes.size(), c.boxes);
        for (const auto& box : ui.boxes) EXPECT_EQ(box, "Warning: File system");
        const std::string error =
            "======= CH[01] CAMERA_SCHEDULE_CONT Error : " + std::to_string(c.code) + " =======";
        EXPECT_TRUE(Logged(error));
    }
    store.SetResult("WriteEx", 0);
    EXPECT_EQ(Frames(5).size(), 5u);
}

TEST_F(VideoPathTest, ThreeMotionEventsInOneSecondWriteOneEventRecord) {
    Mode(2);
    Frames(5);  // 0.2 s: the events come at 0.2, 0.5 and 0.8 s
    for (int i = 0; i < 3; ++i) {
        Motion();
        clock.Advance(300);
    }
    ASSERT_EQ(store.Count("Event_Write"), 1);
    const _EVENT_RECORD_ e = store.CallsOf("Event_Write")[0].event;
    EXPECT_EQ(e.nReserved, 1);
    EXPECT_EQ(e.nEventType, FS_EVENT_MOTION);
    EXPECT_EQ(e.nEventChNo, 1);
    EXPECT_EQ(dlg->m_Channel[0].m_bEventActive.load(), 1);
}

TEST_F(VideoPathTest, AnEventInContinuousModeIsRecordedButOpensNoWindow) {
    Frames(10);
    rec->Video().EventSensorFunc(0, zeb::platform::NowLocal(clock));
    ASSERT_EQ(store.Count("Event_Write"), 1);
    EXPECT_EQ(store.CallsOf("Event_Write")[0].event.nEventType, FS_EVENT_SENSOR);
    EXPECT_EQ(dlg->m_Channel[0].m_bEventActive.load(), 0);
    EXPECT_EQ(Frames(10).size(), 10u);
    EXPECT_EQ(store.CallsOf("WriteEx").back().ref.byEventType, 0);
}

TEST_F(VideoPathTest, AnEventInNoRecordingModeLogsOnlyItsTimeLine) {
    Mode(3);
    ClearLog();
    Motion();
    EXPECT_EQ(FileLines(), (std::vector<std::string>{"CH[01] Event Time : (13:30:00.000) "}));
    EXPECT_EQ(dlg->m_ListLog.GetItemCount(), 0);
    EXPECT_EQ(store.Count("Event_Write"), 0);
}

TEST_F(VideoPathTest, AnEventOfAChannelWithoutStoreChannelFails) {
    Mode(2);
    dlg->m_Channel[0].m_hFsCamera = 0;
    ClearLog();
    Motion();
    EXPECT_EQ(store.Count("Event_Write"), 0);
    EXPECT_TRUE(Logged("[01] 13:30:0 EventMotionDataFunc() failed."));
}

TEST_F(VideoPathTest, AMotionEndsThePostTimeAfterItsLastCallbackInEveryRecordMode) {
    rec->Video().SetPostSettings(1, 3);
    struct Case {
        int mode;
        bool stored;  // no record mode keeps no event records
    } cases[] = {{1, true}, {2, true}, {3, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mode);
        Mode(c.mode);
        store.ClearCalls();
        observed.events.clear();
        Frames(5);
        const std::int64_t start = clock.UnixMs();
        Motion();
        Frames(25);  // 1 s later: one more callback, the end moves to 4 s after it
        Motion();
        EXPECT_EQ(observed.Types(), std::vector<int>{FS_EVENT_MOTION});
        Frames(75);  // 3 s: the end is not reached yet
        EXPECT_EQ(observed.Types(), std::vector<int>{FS_EVENT_MOTION});
        Frames(1);
        ASSERT_EQ(observed.Types(), (std::vector<int>{FS_EVENT_MOTION, FS_EVENT_MOTION_END}));
        EXPECT_EQ(observed.events[1].utcMs, start + 1000 + 3000);
        EXPECT_EQ(observed.events[1].channel, 0);
        Frames(50);  // one end per episode
        EXPECT_EQ(observed.events.size(), 2U);
        if (!c.stored) {
            EXPECT_TRUE(StoredTypes().empty());
            continue;
        }
        // Each callback in another second is a record of its own; the end is one record.
        const auto records = store.CallsOf("Event_Write");
        ASSERT_EQ(StoredTypes(),
                  (std::vector<int>{FS_EVENT_MOTION, FS_EVENT_MOTION, FS_EVENT_MOTION_END}));
        EXPECT_EQ(records[2].event.tSystemTime, UtcSeconds(start + 4000));
        EXPECT_EQ(records[2].event.nEventChNo, 1);
        EXPECT_EQ(records[2].event.nReserved, 1);
    }
}

TEST_F(VideoPathTest, CameraLostAndBackFollowTheLink) {
    using L = CameraLink;
    struct Step {
        L link;
        std::vector<int> stored;  // the records this step writes
    } steps[] = {
        {L::kDown, {}},  // never connected: no loss
        {L::kUp, {}},    // the first connect is no event
        {L::kUp, {}},
        {L::kDown, {FS_EVENT_CAMERA_LOST}},
        {L::kDown, {}},  // a failed reconnect of a lost camera
        {L::kUp, {FS_EVENT_CAMERA_BACK}},
        {L::kRemoved, {}},
        {L::kUp, {}},  // a new camera on the channel
    };
    int i = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE(i++);
        store.ClearCalls();
        observed.events.clear();
        rec->Video().CameraLinkChanged(0, step.link);
        EXPECT_EQ(StoredTypes(), step.stored);
        EXPECT_EQ(observed.Types(), step.stored);
    }
    rec->Video().CameraLinkChanged(-1, L::kDown);
    rec->Video().CameraLinkChanged(32, L::kDown);
}

TEST_F(VideoPathTest, ALostCameraEndsItsOpenMotionFirst) {
    Frames(5);
    rec->Video().CameraLinkChanged(0, CameraLink::kUp);
    Motion();
    clock.Advance(500);
    store.ClearCalls();
    rec->Video().CameraLinkChanged(0, CameraLink::kDown);
    EXPECT_EQ(StoredTypes(), (std::vector<int>{FS_EVENT_MOTION_END, FS_EVENT_CAMERA_LOST}));
    EXPECT_EQ(observed.events[1].utcMs, clock.UnixMs());
}

TEST_F(VideoPathTest, AFailingWriteEpisodeIsOneWriteFailureAndADriveErrorAlsoOneDriveWarning) {
    struct Case {
        int code;
        std::vector<int> stored;
    } cases[] = {{FS_ERR_DISK_FULL, {FS_EVENT_WRITE_FAILED, FS_EVENT_DRIVE_WARNING}},
                 {FS_ERR_QUEUE_FULL, {FS_EVENT_WRITE_FAILED}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        store.SetResult("WriteEx", 0);
        Frames(1);
        store.ClearCalls();
        store.SetResult("WriteEx", c.code);
        Frames(20);
        loop.RunPending();
        EXPECT_EQ(StoredTypes(), c.stored);
        store.FailNext("WriteEx", 0);  // the episode ends
        Frames(20);                    // and the next one is an event again
        loop.RunPending();
        std::vector<int> twice = c.stored;
        twice.insert(twice.end(), c.stored.begin(), c.stored.end());
        EXPECT_EQ(StoredTypes(), twice);
    }
    store.SetResult("WriteEx", 0);
}

}  // namespace
