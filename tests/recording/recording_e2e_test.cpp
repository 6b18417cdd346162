// The write path end to end: the test camera, the camera SDK, the recorder's
// storage and write path, the record store on a folder drive, and ffprobe.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

#include "camlink/camlink.h"
#include "recvault/index_db.h"
#include "recvault/recvault.h"
#include "support/ffprobe_packets.h"
#include "support/mp4_boxes.h"
#include "support/process_runner.h"
#include "support/recording_fixture.h"
#include "support/test_camera.h"

using namespace zeb::recording;

namespace {

constexpr UINT kConnectMsg = 2026;
constexpr UINT kCloseMsg = 2025;
constexpr int kWaitMs = 30000;       // a bound for failures, not a measure of speed
constexpr int kClipWaitMs = 120000;  // a bound for a clip played to its end, and the silence after

void OnVideo(int ch, const BYTE* data, DWORD length, int type, SYSTEMTIME, void* user,
             unsigned long) {
    static_cast<VideoPath*>(user)->OnReceiveVideoData(ch, data, length, type);
}

// Frames with their media time, as the camera sessions take them; the test keeps the
// wall time of the first and the last.
std::atomic<std::int64_t> g_firstTimedMs{0};
std::atomic<std::int64_t> g_lastTimedMs{0};
void OnVideoTimed(int ch, const BYTE* data, DWORD length, int type, SYSTEMTIME,
                  const NETSDK_FRAME_TIME* time, void* user) {
    const std::int64_t now = zeb::platform::SystemClock().UnixMs();
    std::int64_t none = 0;
    g_firstTimedMs.compare_exchange_strong(none, now);
    g_lastTimedMs = now;
    const VideoPath::MediaTime media{time->llPts, time->llDts};
    static_cast<VideoPath*>(user)->OnReceiveVideoData(ch, data, length, type, &media);
}

void OnMotion(int ch, SYSTEMTIME time, int state, void* user, unsigned long value) {
    static_cast<VideoPath*>(user)->PostCameraEvent(FS_EVENT_MOTION, ch, time, state, user, value);
}

std::vector<std::string> Segments(const std::string& folder) {
    std::vector<std::string> files;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        const auto ext = it->path().extension();
        if (ext == ".mp4" || ext == ".mkv") files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());  // by start time
    return files;
}

struct RecordingEndToEnd : zeb::test::RecordingFixture {
    zeb::test::TestCamera camera;
    zeb::test::MessageTrap window;
    std::unique_ptr<ICameraSdkFactory> sdk;
    std::unique_ptr<CNetOpenSDK> session;
    std::unique_ptr<RecordingSubsystem> live;  // on the real clock and the real store

    void SetUp() override {
        RecordingFixture::SetUp();
        ASSERT_TRUE(camera.Start()) << camera.error();
        drives.AddDrive('D', root / "mntD");
        WriteXml("storage.xml",
                 "<storages><storage><DrvName>D</DrvName><DrvEn>1</DrvEn><DrvRes>1</DrvRes>"
                 "<DrvDesc/></storage></storages>");
        live = std::make_unique<RecordingSubsystem>(RecordingDeps{
            *dlg, *dlg, *dlg, dlg->m_ListChannel, dlg->Log(), loop, zeb::platform::SystemClock(),
            config, drives, [this] { return zeb::recvault::CreateRecVault(drives, nullptr); },
            [](int) {}});
        zeb::camlink::CamLinkOptions options;
        options.log = [](std::string_view) {};
        sdk = zeb::camlink::CreateCamLinkFactory(std::move(options));
        // The controller hands the event messages to the recording, as in the program.
        using ::testing::_;
        ON_CALL(parts.recording, HandleMessage(zeb::core::WM_CAMERA_EVENT, _, _, _))
            .WillByDefault([this](UINT m, WPARAM w, LPARAM l, LRESULT& r) {
                return live->HandleMessage(m, w, l, r);
            });
    }
    void TearDown() override {
        if (session) session->Close();
        session.reset();
        loop.RunPending();  // events still queued are handled (and freed)
        live.reset();
        camera.Stop();
        RecordingFixture::TearDown();
    }
    int Received() { return dlg->m_Channel[0].m_nRecvCount.load(); }
    // Waits until pred holds while the window thread (this one) handles the events.
    bool Dispatching(const std::function<bool()>& pred) {
        return zeb::test::WaitUntil(
            [&] {
                loop.RunPending();
                return pred();
            },
            kWaitMs);
    }
    // Connects channel 1 to a path of the test camera and opens it in the store; timed:
    // the frames come with their media time.
    void Connect(const std::string& path, BYTE codec = FS_CODEC_UNKNOWN, bool timed = false,
                 TRANS_PROTOCOL protocol = TRANSFER_RTPTCP) {
        if (session) session->Close();
        session = sdk->CreateSession();
        ASSERT_EQ(session->Open(0, PLATFORM_UNKNOWN, &live->Video()), NETSDK_OK);
        session->SetSessionManagementMessage(&window, kConnectMsg, kCloseMsg);
        session->SetCBFuncReceiveVideoData(&OnVideo);
        if (timed) {
            ASSERT_EQ(session->SetCBFuncReceiveVideoDataEx(&OnVideoTimed), NETSDK_OK);
        }
        session->SetCBFuncMotion(&OnMotion);
        const std::size_t results = window.Of(kConnectMsg).size();
        const std::string url = camera.RtspUrl(path);
        ASSERT_EQ(session->Connect(url.c_str(), 0, "", "", protocol, ST_H264, 5, 0, 0, 0),
                  NETSDK_OK);
        ASSERT_TRUE(
            zeb::test::WaitUntil([&] { return window.Of(kConnectMsg).size() > results; }, kWaitMs));
        ASSERT_EQ(window.Of(kConnectMsg).back(), NETSDK_CONNECT_OK);
        {
            // The codec code, as the camera sessions set it from the codec name.
            zeb::core::MutexLock lock(dlg->m_Channel[0].m_csFrameClock);
            dlg->m_Channel[0].m_DataRef.byCodec = codec;
        }
        if (dlg->m_Channel[0].m_hFsCamera.load() == 0) {
            ASSERT_EQ(live->Video().OpenRecordChannel(dlg->m_Channel[0]), 1);
        }
        ASSERT_EQ(session->Play(), NETSDK_OK);
    }
    // Runs a program to its end; its exit status, output and errors.
    int Run(const std::string& program, const std::vector<std::string>& args, std::string& out,
            std::string& err) {
        zeb::test::ChildProcess child;
        EXPECT_TRUE(child.Start(program, args, {}, root / "probe"));
        int status = -1;
        EXPECT_TRUE(child.Wait(kWaitMs, &status));
        out = child.StdOut();
        err = child.StdErr();
        return status;
    }
    // Waits until a camera that plays a clip once has ended it and the session is lost.
    void RecordClipToItsEnd(const std::string& path, BYTE codec) {
        AddChannel(1);
        ASSERT_EQ(live->Set_NVRFileSystem(), 1);
        dlg->m_Channel[0].m_nRecordMode = 1;
        const std::size_t closes = window.Of(kCloseMsg).size();
        Connect(path, codec);
        ASSERT_TRUE(zeb::test::WaitUntil([&] { return window.Of(kCloseMsg).size() > closes; },
                                         kClipWaitMs));
        session->Close();
        session.reset();
        EXPECT_EQ(live->Unload_FileSystem(), 1);
    }
    // The first line of ffprobe's answer for one entry of a file.
    std::string ProbeEntry(const std::string& file, const std::vector<std::string>& options) {
        std::vector<std::string> args = {"-v", "error"};
        args.insert(args.end(), options.begin(), options.end());
        args.insert(args.end(), {"-of", "csv=p=0", file});
        std::string out, err;
        EXPECT_EQ(Run("/usr/bin/ffprobe", args, out, err), 0) << file << ": " << err;
        return out.substr(0, out.find('\n'));
    }
    // Every segment below the drive opens in ffprobe with this stream line (codec and
    // whatever else the entries ask for).
    void ExpectPlayableSegments(const std::string& entries = "stream=codec_name",
                                const std::string& expected = "h264") {
        const auto files = Segments(drives.RecordFolder('D'));
        ASSERT_FALSE(files.empty());
        for (const auto& file : files) {
            std::string out, err;
            EXPECT_EQ(
                Run("/usr/bin/ffprobe",
                    {"-v", "error", "-show_entries", entries, "-of", "csv=p=0", file}, out, err),
                0)
                << file << ": " << err;
            EXPECT_NE(out.find(expected), std::string::npos) << file << ": " << out;
        }
    }
};

TEST_F(RecordingEndToEnd, ContinuousModeRecordsSegmentsThatPlayAndModeThreeRecordsNothing) {
    AddChannel(1);
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    dlg->m_Channel[0].m_nRecordMode = 3;
    Connect("h264");
    // No recording: frames arrive and nothing is written.
    ASSERT_TRUE(zeb::test::WaitUntil([&] { return Received() >= 50; }, kWaitMs));
    EXPECT_TRUE(Segments(drives.RecordFolder('D')).empty());

    // Continuous: three seconds of frames, then the store is closed.
    dlg->m_Channel[0].m_nRecordMode = 1;
    const int start = Received();
    ASSERT_TRUE(zeb::test::WaitUntil([&] { return Received() >= start + 75; }, kWaitMs));
    session->Close();
    session.reset();
    EXPECT_EQ(live->Unload_FileSystem(), 1);
    ExpectPlayableSegments();
}

// An H.265 camera over TCP: camlink's receiver, the write path and the store give
// 'hvc1' segments of the camera's picture size that decode without an error.
TEST_F(RecordingEndToEnd, H265CameraRecordsSegmentsThatDecodeWhole) {
    AddChannel(1);
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    dlg->m_Channel[0].m_nRecordMode = 1;
    Connect("h265", FS_CODEC_H265);
    char codec[16] = {};
    ASSERT_EQ(session->GetVideoCodecName(codec), NETSDK_OK);
    EXPECT_STREQ(codec, "H265");
    const int start = Received();
    ASSERT_TRUE(zeb::test::WaitUntil([&] { return Received() >= start + 75; }, kWaitMs));
    session->Close();
    session.reset();
    EXPECT_EQ(live->Unload_FileSystem(), 1);
    ExpectPlayableSegments("stream=codec_name,codec_tag_string,width,height", "hevc,hvc1,320,240");
    // Every frame decodes, and nothing is said: the frames keep their stamps (arrival
    // times, not a fixed rate) in the demuxer's time base.
    for (const auto& file : Segments(drives.RecordFolder('D'))) {
        std::string out, err;
        EXPECT_EQ(Run("/usr/bin/ffmpeg",
                      {"-v", "error", "-i", file, "-fps_mode", "passthrough", "-enc_time_base",
                       "-1", "-f", "null", "-"},
                      out, err),
                  0);
        EXPECT_EQ(err, "") << file;
    }
}

// An MPEG-4 camera over TCP for the whole of its 60 s clip (a group header with a new
// time code at every key frame; small VOPs packed several to a packet): one segment per
// rotation period, not one per group of pictures, and one sample per picture.
TEST_F(RecordingEndToEnd, Mpeg4CameraRecordsASegmentPerRotationAndASamplePerPicture) {
    RecordClipToItsEnd("mpeg4", FS_CODEC_MPEG4);
    ExpectPlayableSegments("stream=codec_name,width,height", "mpeg4,320,240");
    const auto files = Segments(drives.RecordFolder('D'));
    ASSERT_LE(files.size(), 2u);  // 60 s segments; a new UTC hour may cut once more
    long samples = 0, vops = 0;
    for (const auto& file : files) {
        samples += std::atol(
            ProbeEntry(file, {"-count_packets", "-show_entries", "stream=nb_read_packets"})
                .c_str());
        // The stream of the samples, as it is: every VOP start code counted.
        const std::string es = root / "stream.m4v";
        std::string out, err;
        ASSERT_EQ(Run("/usr/bin/ffmpeg",
                      {"-v", "error", "-y", "-i", file, "-c:v", "copy", "-f", "m4v", es}, out, err),
                  0)
            << err;
        std::ifstream in(es, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        for (std::size_t at = bytes.find(std::string("\0\0\1\xB6", 4)); at != std::string::npos;
             at = bytes.find(std::string("\0\0\1\xB6", 4), at + 4))
            ++vops;
    }
    EXPECT_EQ(samples, vops);
    // From a key frame to the end of the clip (a key frame every 25 pictures, 1500 in
    // all): whole groups, none lost.
    EXPECT_GT(samples, 0);
    EXPECT_LE(samples, 1500);
    EXPECT_EQ(samples % 25, 0) << samples;
}

// A camera that changes its picture size mid-stream (it still reports the size of the
// connect): the segment from the change on says the new size in its track header and
// sample description, its stream and its index row.
TEST_F(RecordingEndToEnd, PictureSizeChangeStartsASegmentOfTheNewSize) {
    RecordClipToItsEnd("h264resize", FS_CODEC_H264);
    ExpectPlayableSegments();
    const auto files = Segments(drives.RecordFolder('D'));
    ASSERT_GE(files.size(), 2u);
    const struct {
        const std::string& file;
        int width;
        int height;
    } ends[] = {{files.front(), 320, 240}, {files.back(), 352, 288}};
    for (const auto& e : ends) {
        const zeb::test::Mp4Size boxes = zeb::test::ReadMp4Size(e.file);
        ASSERT_TRUE(boxes.ok) << e.file;
        EXPECT_EQ(boxes.trackWidth, e.width) << e.file;
        EXPECT_EQ(boxes.trackHeight, e.height) << e.file;
        EXPECT_EQ(boxes.entryWidth, e.width) << e.file;
        EXPECT_EQ(boxes.entryHeight, e.height) << e.file;
        EXPECT_EQ(ProbeEntry(e.file, {"-show_entries", "stream=width,height"}),
                  std::to_string(e.width) + "," + std::to_string(e.height));
    }
    zeb::recvault::IndexDb db;
    ASSERT_TRUE(db.Open(drives.RecordFolder('D') + "/index.sqlite"));
    const auto rows = db.AllSegments();
    ASSERT_EQ(rows.size(), files.size());
    EXPECT_EQ(rows.front().width, 320);
    EXPECT_EQ(rows.front().height, 240);
    EXPECT_EQ(rows.back().width, 352);
    EXPECT_EQ(rows.back().height, 288);
}

TEST_F(RecordingEndToEnd, EventModeRecordsOnlyAfterMotion) {
    AddChannel(1);
    config.m_nPostEn = 1;
    config.m_nPostValue = 2;
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    dlg->m_Channel[0].m_nRecordMode = 2;

    // A still picture raises no motion: nothing is written.
    Connect("h264still");
    const int start = Received();
    ASSERT_TRUE(Dispatching([&] { return Received() >= start + 75; }));
    EXPECT_EQ(dlg->m_Channel[0].m_tEventStart.load(), 0);
    EXPECT_TRUE(Segments(drives.RecordFolder('D')).empty());

    // The moving picture does: frames are written from the next key frame on.
    Connect("h264");
    ASSERT_TRUE(Dispatching([&] { return dlg->m_Channel[0].m_tEventStart.load() != 0; }));
    ASSERT_TRUE(Dispatching([&] { return dlg->m_Channel[0].m_bEventWriting.load() == 1; }));
    const int moving = Received();
    ASSERT_TRUE(Dispatching([&] { return Received() >= moving + 50; }));
    session->Close();
    session.reset();
    loop.RunPending();
    EXPECT_EQ(live->Unload_FileSystem(), 1);
    ExpectPlayableSegments();
}

// A camera killed mid-stream and started again on the same port: the session ends as
// the camera sessions end it (store handle closed, frame clock reset, the smoothed
// stamps kept), the channel connects again and records. No segment holds the outage:
// none has a hole over two seconds, each starts with a key frame, and the index rows
// show the outage as a gap between them.
TEST_F(RecordingEndToEnd, CameraKilledAndRestartedLeavesAGapBetweenSegments) {
    AddChannel(1);
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    dlg->m_Channel[0].m_nRecordMode = 1;
    zeb::core::Channel& ch = dlg->m_Channel[0];
    constexpr int kOutageMs = 4000;
    for (int connection = 0; connection < 2; ++connection) {
        Connect("h264", FS_CODEC_H264);
        const int start = Received();
        ASSERT_TRUE(zeb::test::WaitUntil([&] { return Received() >= start + 50; }, kWaitMs));
        if (connection == 1) break;
        const std::size_t closes = window.Of(kCloseMsg).size();
        camera.Kill();
        ASSERT_TRUE(
            zeb::test::WaitUntil([&] { return window.Of(kCloseMsg).size() > closes; }, kWaitMs));
        session->Close();
        session.reset();
        FS_HANDLE handle = ch.m_hFsCamera.load();
        EXPECT_EQ(live->Video().Store()->FS_CameraClose(&handle), FS_OK);
        ch.m_hFsCamera = 0;
        ch.ResetFrameClock();
        std::this_thread::sleep_for(std::chrono::milliseconds(kOutageMs));
        ASSERT_TRUE(camera.Restart()) << camera.error();
    }
    session->Close();
    session.reset();
    EXPECT_EQ(live->Unload_FileSystem(), 1);

    const std::string folder = drives.RecordFolder('D');
    zeb::recvault::IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    std::vector<zeb::recvault::SegmentRow> rows = db.AllSegments();
    std::sort(rows.begin(), rows.end(),
              [](const auto& a, const auto& b) { return a.startUtcMs < b.startUtcMs; });
    ASSERT_GE(rows.size(), 2u);
    std::int64_t longestGap = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const auto packets = zeb::test::ProbePackets(folder + "/" + rows[i].path);
        ASSERT_FALSE(packets.empty()) << rows[i].path;
        EXPECT_TRUE(packets.front().key) << rows[i].path;
        // A hole of 2 s at most beyond the camera's frame step (25 fps).
        EXPECT_LE(zeb::test::LongestStep(packets), 2.0 + 0.04) << rows[i].path;
        EXPECT_EQ(static_cast<std::int64_t>(packets.size()), rows[i].frames) << rows[i].path;
        if (i == 0) continue;
        EXPECT_LE(rows[i - 1].endUtcMs, rows[i].startUtcMs) << rows[i].path;
        longestGap = std::max(longestGap, rows[i].startUtcMs - rows[i - 1].endUtcMs);
    }
    // The camera was away for at least the time the test waited.
    EXPECT_GE(longestGap, kOutageMs);
    ExpectPlayableSegments();
}

// Streams timed by the camera's clock: 30 frames/s over TCP (camlink's receiver) and
// H.264 with B-frames over TCP and UDP (libavformat's receiver). Every segment starts
// with a key frame, decodes without an error, has increasing decode times and distinct
// presentation times (B-frames: some differ from their decode time), and the recording
// lasts as long as the frames took to come (1 %, and the arrival jitter of the first and
// the last frame).
struct TimedCase {
    const char* path;
    TRANS_PROTOCOL protocol;
    bool bFrames;
};

struct TimedRecording : RecordingEndToEnd, ::testing::WithParamInterface<TimedCase> {};

TEST_P(TimedRecording, SegmentsFollowTheCameraClock) {
    const TimedCase c = GetParam();
    AddChannel(1);
    ASSERT_EQ(live->Set_NVRFileSystem(), 1);
    dlg->m_Channel[0].m_nRecordMode = 1;
    g_firstTimedMs = 0;
    g_lastTimedMs = 0;
    Connect(c.path, FS_CODEC_H264, true, c.protocol);
    const int start = Received();
    constexpr int kFrames = 12 * 30;  // about 12 s
    ASSERT_TRUE(
        zeb::test::WaitUntil([&] { return Received() >= start + kFrames; }, kWaitMs + 12000));
    session->Close();
    session.reset();
    const double wallSeconds = static_cast<double>(g_lastTimedMs - g_firstTimedMs) / 1000.0;
    EXPECT_EQ(live->Unload_FileSystem(), 1);

    const std::string folder = drives.RecordFolder('D');
    zeb::recvault::IndexDb db;
    ASSERT_TRUE(db.Open(folder + "/index.sqlite"));
    const std::vector<zeb::recvault::SegmentRow> rows = db.AllSegments();
    ASSERT_FALSE(rows.empty());
    double first = 1e300, last = -1e300;
    bool reordered = false;
    for (const auto& row : rows) {
        const std::string file = folder + "/" + row.path;
        const auto packets = zeb::test::ProbePackets(file);
        ASSERT_GT(packets.size(), 1u) << row.path;
        EXPECT_TRUE(packets.front().key) << row.path;
        std::vector<double> shown;
        for (std::size_t i = 0; i < packets.size(); ++i) {
            if (i > 0) {
                EXPECT_LT(packets[i - 1].dtsSeconds, packets[i].dtsSeconds) << row.path;
            }
            EXPECT_LE(packets[i].dtsSeconds, packets[i].ptsSeconds) << row.path;
            reordered = reordered || packets[i].ptsSeconds != packets[i].dtsSeconds;
            shown.push_back(packets[i].ptsSeconds);
        }
        std::sort(shown.begin(), shown.end());
        EXPECT_EQ(std::adjacent_find(shown.begin(), shown.end()), shown.end()) << row.path;
        const double origin = static_cast<double>(row.startUtcMs) / 1000.0;
        first = std::min(first, origin + shown.front());
        last = std::max(last, origin + shown.back());
        std::string out, err;
        EXPECT_EQ(Run("/usr/bin/ffmpeg", {"-v", "error", "-i", file, "-f", "null", "-"}, out, err),
                  0);
        EXPECT_EQ(err, "") << row.path;
    }
    EXPECT_EQ(reordered, c.bFrames);
    EXPECT_NEAR(last - first, wallSeconds, 0.01 * wallSeconds + 0.15);
}

INSTANTIATE_TEST_SUITE_P(Streams, TimedRecording,
                         ::testing::Values(TimedCase{"h264fps30", TRANSFER_RTPTCP, false},
                                           TimedCase{"h264bframes", TRANSFER_RTPTCP, true},
                                           TimedCase{"h264bframes", TRANSFER_RTPUDP, true}),
                         [](const ::testing::TestParamInfo<TimedCase>& param) {
                             return std::string(param.param.bFrames ? "BFrames" : "Fps30") +
                                    (param.param.protocol == TRANSFER_RTPTCP ? "Tcp" : "Udp");
                         });

}  // namespace
