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
#include "recorder_home.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/xml_files.h"

using namespace zeb::test;
namespace platform = zeb::platform;
namespace fs = std::filesystem;

namespace {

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
        platform::EndpointPath(home / "run/zeb-nvr", zeb::media::kLiveFeedEndpoint);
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

// Every file's text below folder (recursively), for the search of a secret.
std::string TextsBelow(const std::string& folder) {
    std::string all;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) all += ReadFile(it->path().string());
    return all;
}

// A camera added with its credentials in the address connects with them, and
// the password is nowhere the recorder or the web server shows or writes it but
// device.xml's UserPW; an older device.xml with credentials in the address is
// rewritten on load and its camera still connects.
TEST(RecorderEndToEnd, CredentialsInACameraAddressAreKeptApartAndNeverShown) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated("RecorderEndToEnd.CredentialsInACameraAddressAreKeptApartAndNeverShown"))
        return;

    TempDir home;
    const std::string data = PrepareHome(home);
    const std::string xml = data + "/ZEB NVR/Web/xml";
    WriteFile(xml + "/device.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices></devices>\n");
    WriteFile(xml + "/schedule.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<schedules></schedules>\n");

    TestCamera camera;
    ASSERT_TRUE(camera.Start("admin", "S3cret")) << camera.error();
    const std::string address =
        "rtsp://admin:S3cret@127.0.0.1:" + std::to_string(camera.securePort()) + "/h264";
    const std::string clean = "rtsp://127.0.0.1:" + std::to_string(camera.securePort()) + "/h264";
    const std::map<std::string, std::string> env = RecorderEnv(home);
    auto connects = [](ChildProcess& recorder) {
        return WaitUntil(
            [&] {
                return recorder.StdOut().find("connected. -  OnCameraConnectResult()") !=
                       std::string::npos;
            },
            60000);
    };
    auto stop = [](ChildProcess& recorder) {
        ASSERT_TRUE(recorder.Signal(SIGTERM));
        int status = 0;
        ASSERT_TRUE(recorder.Wait(60000, &status));
    };

    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    std::string answer;
    ASSERT_TRUE(
        WaitUntil([&] { return RunTool(env, home.path(), "act=Security", &answer) == 0; }, 30000));
    EXPECT_EQ(RunTool(env, home.path(),
                      "act=Device&Mode=1&ChNo=1&CamName=gate&CamAddr=" + address +
                          "&CamPort=80&StreamMethod=TRANSFER_RTPTCP&StreamCodec=ST_H264&UserID=&"
                          "UserPW=",
                      &answer),
              0);
    EXPECT_EQ(answer, "101\n");
    // The camera asks for the credentials: connected means they reached it.
    ASSERT_TRUE(connects(recorder)) << recorder.StdOut();
    // The web Status: 701 writes status.xml.
    platform::SocketWindowDirectory windows(home / "run/zeb-nvr");
    bool sent = false;
    EXPECT_EQ(windows.SendCopyData("ZEB NVR", 701, std::string("act=Status") + '\0', &sent), 701);
    EXPECT_TRUE(sent);
    // A failed probe of the address (nothing answers HTTP on a closed port) is logged too.
    EXPECT_EQ(RunTool(env, home.path(),
                      "act=Device&Mode=1&ChNo=2&CamName=probe&CamAddr=admin:S3cret@127.0.0.1&"
                      "CamPort=9&UserID=&UserPW=",
                      &answer),
              0);
    stop(recorder);

    const std::string device = ReadFile(xml + "/device.xml");
    EXPECT_NE(device.find("<CamAddr>" + clean + "</CamAddr>"), std::string::npos) << device;
    EXPECT_NE(device.find("<UserID>admin</UserID>"), std::string::npos) << device;
    EXPECT_NE(device.find("<UserPW>S3cret</UserPW>"), std::string::npos) << device;
    const struct {
        const char* place;
        std::string text;
    } places[] = {
        {"status.xml", ReadFile(xml + "/status.xml")},
        {"daily log", TextsBelow(data + "/ZEB NVR/Log")},
        {"device.xml as served", zeb::web::SanitizedXmlFile(xml + "/device.xml").value_or("-")},
        {"backup", zeb::web::BuildBackup(xml).value_or("-")},
        {"recorder log and debug output", recorder.StdOut() + recorder.StdErr()},
    };
    for (const auto& p : places) {
        EXPECT_FALSE(p.text.empty()) << p.place;
        EXPECT_EQ(p.text.find("S3cret"), std::string::npos) << p.place << ":\n" << p.text;
    }
    EXPECT_NE(places[0].text.find(clean), std::string::npos) << places[0].text;
    EXPECT_NE(places[1].text.find("(-1033)"), std::string::npos) << places[1].text;

    // An older device.xml with the credentials in the address: moved on load, still working.
    WriteFile(xml + "/device.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<devices><device><ChNo>1</ChNo>"
              "<CamName>gate</CamName><CamAddr>" +
                  address +
                  "</CamAddr><CamMacAddress>00:00:00:00:00:00</CamMacAddress><CamPort>80</"
                  "CamPort><CamDesc></CamDesc><CamManufacture>ZEB</CamManufacture><CamModel>"
                  "unknown</CamModel><CamVideoType>ST_H264</CamVideoType><CamProtocol>"
                  "TRANSFER_RTPTCP</CamProtocol><UserID></UserID><UserPW></UserPW></device>"
                  "</devices>\n");
    ChildProcess again;
    ASSERT_TRUE(again.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr2"));
    ASSERT_TRUE(connects(again)) << again.StdOut();
    EXPECT_NE(
        again.StdOut().find("device.xml: camera credentials moved out of the camera address."),
        std::string::npos)
        << again.StdOut();
    stop(again);
    const std::string moved = ReadFile(xml + "/device.xml");
    EXPECT_NE(moved.find("<CamAddr>" + clean + "</CamAddr>"), std::string::npos) << moved;
    EXPECT_NE(moved.find("<UserPW>S3cret</UserPW>"), std::string::npos) << moved;
    EXPECT_EQ((again.StdOut() + again.StdErr()).find("S3cret"), std::string::npos)
        << again.StdOut() << again.StdErr();
}

}  // namespace
