// The whole recorder as a user runs it, with its companions and a real RTSP
// camera: a configured channel connects, records continuously to segments that
// ffprobe opens, and the web command channel answers. The test runs itself in a
// network namespace of its own (loopback only), so nothing it starts reaches the LAN.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <filesystem>

#include <condition_variable>
#include <mutex>

#include "media/live_feed.h"
#include "platform/clock.h"
#include "platform/window_endpoint.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

using namespace zeb::test;
namespace fs = std::filesystem;

namespace {

std::string SelfPath() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    return n > 0 ? std::string(buf, static_cast<std::size_t>(n)) : std::string();
}

// Runs the current test again inside a new network namespace with loopback up.
// Returns true when this is the outer run (the caller then stops).
bool RerunIsolated(const std::string& filter) {
    if (std::getenv("ZEB_IN_NETNS") != nullptr) return false;
    TempDir out;
    ChildProcess inner;
    EXPECT_TRUE(
        inner.Start("/usr/bin/unshare",
                    {"-rn", "--", "/bin/sh", "-c", "ip link set lo up && exec \"$0\" \"$1\"",
                     SelfPath(), "--gtest_filter=" + filter},
                    {{"ZEB_IN_NETNS", "1"}}, out / "inner"));
    int status = 0;
    EXPECT_TRUE(inner.Wait(240000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << inner.StdOut() << inner.StdErr();
    return true;
}

int RunTool(const std::map<std::string, std::string>& env, const std::string& dir,
            const std::string& text, std::string* answer) {
    ChildProcess tool;
    if (!tool.Start(BinPath("nvr-command"), {text}, env, dir + "/tool")) return -1;
    int status = 0;
    if (!tool.Wait(60000, &status)) return -1;
    *answer = tool.StdOut();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A home for the recorder: one H.264 camera "gate" on channel 1 at rtspPort, recorded all
// week to drive C. Returns the recorder's environment.
std::map<std::string, std::string> PrepareRecorderHome(const TempDir& home, int rtspPort) {
    mkdir((home / "run").c_str(), 0700);
    const std::string data = home / ".local/share";
    const std::string xml = data + "/ZEB NVR/Web/xml";
    fs::create_directories(xml);
    chmod((data + "/ZEB NVR").c_str(), 0700);

    WriteFile(xml + "/device.xml",
              "<?xml version=\"1.0\" "
              "encoding=\"UTF-8\"?>\n<devices><device><ChNo>1</ChNo><CamName>gate</CamName>"
              "<CamAddr>127.0.0.1:" +
                  std::to_string(rtspPort) +
                  "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80</CamPort>"
                  "<CamDesc>test</CamDesc><CamManufacture>ZEB</CamManufacture><CamModel>ZN-D6441</"
                  "CamModel>"
                  "<CamVideoType>ST_H264</CamVideoType><CamProtocol>TRANSFER_RTPTCP</CamProtocol>"
                  "<UserID></UserID><UserPW></UserPW></device></devices>\n");
    std::string week;
    for (const char* day : {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"})
        week += std::string("<") + day + ">" + std::string(24, '1') + "</" + day + ">";
    WriteFile(xml + "/schedule.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules><schedule><ChNo>1</ChNo>"
              "<CamName>gate</CamName>" +
                  week + "</schedule></schedules>\n");
    // Recordings go below the configuration root (drive C) whatever else is mounted.
    WriteFile(xml + "/storage.xml",
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<storages>\r\n  <storage>\r\n    "
              "<DrvName>C</DrvName>\r\n"
              "    <DrvEn>1</DrvEn>\r\n    <DrvRes>50</DrvRes>\r\n    <DrvDesc/>\r\n  "
              "</storage>\r\n</storages>\r\n");

    return {{"HOME", home.path()},
            {"XDG_RUNTIME_DIR", home / "run"},
            {"XDG_DATA_HOME", ""},
            {"DISPLAY", ""},
            {"WAYLAND_DISPLAY", ""}};
}

TEST(RecorderEndToEnd, RecordsACameraContinuouslyToSegmentsThatPlay) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("RecorderEndToEnd.RecordsACameraContinuouslyToSegmentsThatPlay")) return;

    TempDir home;
    TestCamera camera;
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::map<std::string, std::string> env = PrepareRecorderHome(home, camera.rtspPort());
    const std::string data = home / ".local/share";
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    const std::string record = data + "/ZEB NVR/ZEB NVR Record";
    auto segments = [&] {
        std::vector<std::string> files;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(record, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            const std::string ext = it->path().extension().string();
            if (it->is_regular_file() && (ext == ".mp4" || ext == ".mkv") && it->file_size() > 0)
                files.push_back(it->path().string());
        }
        return files;
    };
    const bool connected = WaitUntil(
        [&] {
            return recorder.StdOut().find("connected. -  OnCameraConnectResult()") !=
                   std::string::npos;
        },
        60000);
    ASSERT_TRUE(connected) << recorder.StdOut();
    EXPECT_EQ(recorder.StdOut().find("Start ZEB NVR failed."), std::string::npos)
        << recorder.StdOut();
    ASSERT_TRUE(WaitUntil([&] { return !segments().empty(); }, 60000)) << recorder.StdOut();
    sleep(3);  // a few more fragments

    std::string answer;
    EXPECT_EQ(RunTool(env, home.path(), "act=Security", &answer), 0);
    EXPECT_EQ(answer, "0\n");

    ASSERT_TRUE(recorder.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(recorder.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << recorder.StdOut() << recorder.StdErr();
    EXPECT_NE(recorder.StdOut().find("Return value: 0"), std::string::npos);

    const auto files = segments();
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        ChildProcess probe;
        ASSERT_TRUE(probe.Start(
            "/usr/bin/ffprobe",
            {"-v", "error", "-show_entries", "stream=codec_name", "-of", "default=nw=1", file}, {},
            home / "probe"));
        ASSERT_TRUE(probe.Wait(60000, &status));
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file << probe.StdErr();
        EXPECT_NE(probe.StdOut().find("codec_name=h264"), std::string::npos)
            << file << probe.StdOut();
    }
}

// The first frames of a live subscription, and its streams' starts.
class FirstFrames final : public zeb::media::IFrameSink {
  public:
    void OnStreamStart(const zeb::media::StreamInfo& stream) override {
        std::lock_guard lock(mutex_);
        starts_.push_back(stream);
    }
    void OnFrame(const zeb::media::FrameView& frame) override {
        std::lock_guard lock(mutex_);
        if (frames_.size() >= 25) return;
        frames_.push_back({frame.key, frame.codec, frame.sequence,
                           std::vector<std::uint8_t>(frame.data, frame.data + frame.size)});
        changed_.notify_all();
    }
    struct Frame {
        bool key;
        zeb::media::Codec codec;
        std::uint64_t sequence;
        std::vector<std::uint8_t> bytes;
    };
    // False when fewer than n frames came within timeoutMs.
    bool WaitFor(std::size_t n, int timeoutMs) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [&] { return frames_.size() >= n; });
    }
    std::vector<Frame> Frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<zeb::media::StreamInfo> Starts() const {
        std::lock_guard lock(mutex_);
        return starts_;
    }

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Frame> frames_;
    std::vector<zeb::media::StreamInfo> starts_;
};

TEST(RecorderEndToEnd, ItsLiveFeedHandsTheCamerasH264FramesToASubscriberFromAKeyFrame) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated(
            "RecorderEndToEnd.ItsLiveFeedHandsTheCamerasH264FramesToASubscriberFromAKeyFrame"))
        return;

    TempDir home;
    TestCamera camera;
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::map<std::string, std::string> env = PrepareRecorderHome(home, camera.rtspPort());
    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    // The recorder's runtime folder is below XDG_RUNTIME_DIR; the subscription connects
    // once the recorder listens.
    const std::string socket =
        zeb::platform::EndpointPath(home / "run/zeb-nvr", zeb::media::kLiveFeedEndpoint);
    const std::unique_ptr<zeb::media::ILiveFeed> feed = zeb::media::ConnectLiveFeed(socket);
    auto sink = std::make_shared<FirstFrames>();
    auto subscription = feed->Subscribe(0, sink);
    ASSERT_NE(subscription, nullptr);
    ASSERT_TRUE(sink->WaitFor(25, 90000)) << recorder.StdOut();
    EXPECT_TRUE(subscription->Connected());

    const std::vector<FirstFrames::Frame> frames = sink->Frames();
    EXPECT_TRUE(frames.front().key);
    for (std::size_t i = 0; i < frames.size(); ++i) {
        EXPECT_EQ(frames[i].codec, zeb::media::Codec::kH264) << i;
        // Annex B, as the camera library delivers H.264.
        ASSERT_GE(frames[i].bytes.size(), 4u) << i;
        EXPECT_EQ(frames[i].bytes[0], 0) << i;
        EXPECT_EQ(frames[i].bytes[1], 0) << i;
        if (i > 0) {
            EXPECT_GT(frames[i].sequence, frames[i - 1].sequence) << i;
        }
    }
    const std::vector<zeb::media::StreamInfo> starts = sink->Starts();
    ASSERT_FALSE(starts.empty());
    EXPECT_EQ(starts.front().channel, 0);
    EXPECT_EQ(starts.front().codec, zeb::media::Codec::kH264);

    std::vector<zeb::media::LiveChannel> channels;
    ASSERT_TRUE(feed->ListChannels(channels));
    ASSERT_EQ(channels.size(), 32u);
    EXPECT_TRUE(channels[0].configured);
    EXPECT_EQ(channels[0].name, "gate");
    EXPECT_TRUE(channels[0].streaming);
    EXPECT_FALSE(channels[1].configured);

    subscription.reset();
    ASSERT_TRUE(recorder.Signal(SIGTERM));
    int status = 0;
    ASSERT_TRUE(recorder.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << recorder.StdOut() << recorder.StdErr();
    // The socket goes with the recorder.
    EXPECT_FALSE(fs::exists(socket));
}

}  // namespace
