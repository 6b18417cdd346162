// The web server with a fake recorder window, for the browser test:
//   webserver_test_host <ZEB NVR folder> <client folder> <port file> <command log>
// Installs the client, listens on a free loopback port (written to the port
// file), appends every command text it receives to the log, and ends on SIGTERM.
// The status command is answered 701 (live status) once Web/xml/status.xml exists.
// Its live feed plays sample streams in real time: channel 1 H.264 ("Door"), channel 2
// MJPEG ("Yard"), channel 3 H.265 ("Gate").
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "support/fake_drives.h"
#include "support/fake_live_feed.h"
#include "support/sample_stream.h"
#include "support/stream_fixture.h"

#include "webserver/fake_recorder.h"
#include "webserver/web_files.h"
#include "webserver/web_server.h"

namespace {

std::unique_ptr<zeb::test::FakeDriveTable> MakeRecordings(const std::string& nvr);

class SteadyClock final : public zeb::platform::IClock {
  public:
    std::int64_t UnixMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    }
    std::int64_t MonotonicMs() override {
        using namespace std::chrono;
        return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
    }
};

// Keeps a line per command in a file the test reads.
class LoggingRecorder final : public zeb::platform::IWindowDirectory {
  public:
    LoggingRecorder(std::string logFile, std::string statusFile)
        : logFile_(std::move(logFile)), statusFile_(std::move(statusFile)) {
        fake_.SetAnswer(701, 0);  // no live status
    }
    bool WindowExists(const std::string& name) override { return fake_.WindowExists(name); }
    bool PostClose(const std::string& name) override { return fake_.PostClose(name); }
    bool PostDestroy(const std::string& name) override { return fake_.PostDestroy(name); }
    LRESULT SendCopyData(const std::string& name, std::uintptr_t code, const std::string& data,
                         bool* ok) override {
        LRESULT answer = fake_.SendCopyData(name, code, data, ok);
        if (code == 701 && std::ifstream(statusFile_)) answer = 701;
        std::ofstream(logFile_, std::ios::app)
            << code << ' ' << data.substr(0, data.find('\0')) << '\n';
        return answer;
    }

  private:
    std::string logFile_;
    std::string statusFile_;
    zeb::test::FakeRecorder fake_;
};

// Plays one channel's sample in a loop at its frame rate while someone subscribed. A new
// subscription gets the stream from the next key frame on (a fresh OnStreamStart for all).
class SamplePlayer {
  public:
    SamplePlayer(zeb::media::test::FakeLiveFeed& feed, int channel, zeb::media::Codec codec)
        : feed_(feed), channel_(channel) {
        options_.codec = codec;
        options_.frames = 100;
        std::string error;
        if (!zeb::media::test::MakeSampleStream(options_, frames_, error))
            std::fprintf(stderr, "[host] no sample stream: %s\n", error.c_str());
        thread_ = std::thread([this] { Run(); });
    }
    ~SamplePlayer() {
        stop_ = true;
        thread_.join();
    }

  private:
    void Run() {
        using namespace std::chrono;
        const auto start = steady_clock::now();
        const zeb::media::StreamInfo info{channel_, options_.codec, options_.width, options_.height,
                                          options_.frameRate};
        int seen = 0;
        for (std::uint64_t n = 0; !stop_ && !frames_.empty(); ++n) {
            const auto& f = frames_[n % frames_.size()];
            const auto at = start + milliseconds(n * 1000 / options_.frameRate);
            std::this_thread::sleep_until(at);
            if (feed_.Subscribers(channel_) == 0) continue;
            if (f.key && feed_.SubscribeCount() != seen) {
                seen = feed_.SubscribeCount();
                feed_.StartStream(info);
            }
            zeb::media::FrameView v = zeb::media::test::SampleView(f, options_, channel_, n);
            v.streamMs = duration_cast<milliseconds>(at - start).count();
            v.receivedUs =
                duration_cast<microseconds>(system_clock::now().time_since_epoch()).count();
            feed_.PushFrame(v);
        }
    }

    zeb::media::test::FakeLiveFeed& feed_;
    int channel_;
    zeb::media::test::SampleStreamOptions options_;
    std::vector<zeb::media::test::SampleFrame> frames_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(
            stderr,
            "usage: webserver_test_host <nvr folder> <client folder> <port file> <command log>\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string nvr = argv[1];
    if (zeb::web::InstallClientFiles(argv[2], nvr + "/Web/client") < 0) return 1;
    SteadyClock clock;
    LoggingRecorder recorder(argv[4], nvr + "/Web/xml/status.xml");
    zeb::web::WebServerOptions options;
    options.nvrFolder = nvr;
    options.passwordIterations = 10000;
    options.log = [](const std::string& line) { std::fprintf(stderr, "[web] %s\n", line.c_str()); };
    zeb::media::test::FakeLiveFeed feed;
    const struct {
        const char* name;
        zeb::media::Codec codec;
    } cameras[] = {{"Door", zeb::media::Codec::kH264},
                   {"Yard", zeb::media::Codec::kMjpeg},
                   {"Gate", zeb::media::Codec::kH265}};
    std::vector<std::unique_ptr<SamplePlayer>> players;
    for (int ch = 0; ch < 3; ++ch) {
        zeb::media::LiveChannel c;
        c.channel = ch;
        c.configured = true;
        c.name = cameras[ch].name;
        c.streaming = true;
        c.stream = {ch, cameras[ch].codec, 320, 240, 25};
        feed.SetChannel(c);
        players.push_back(std::make_unique<SamplePlayer>(feed, ch, cameras[ch].codec));
    }
    std::unique_ptr<zeb::test::FakeDriveTable> drives = MakeRecordings(nvr);
    zeb::web::WebServer server(options, recorder, clock, &feed, drives.get());
    int port = server.Bind();
    if (port < 0) return 1;
    zeb::web::WriteFileAtomic(argv[3], std::to_string(port));
    std::thread stopper([&] {
        int sig = 0;
        sigwait(&signals, &sig);
        server.Stop();
    });
    stopper.detach();
    return server.Run() ? 0 : 1;
}

namespace {

// Drive C below the home holds channel 1's recordings: 10 s two days ago and 10 s an hour
// ago, so the Storage page has days kept and a rate.
std::unique_ptr<zeb::test::FakeDriveTable> MakeRecordings(const std::string& nvr) {
    auto drives = std::make_unique<zeb::test::FakeDriveTable>();
    drives->AddDrive('C', nvr + "/drive-c", 500ull << 30, 200ull << 30);
    const std::vector<zeb::test::Frame> frames =
        zeb::test::MakeFrames(nvr, FS_CODEC_H264, 10, 10, 10);
    const std::int64_t now = SteadyClock().UnixMs();
    zeb::recvault::RecVault store(*drives, nullptr, zeb::test::TestOptions(10));
    if (zeb::test::OpenStore(store, "C") != 0) return drives;
    FS_HANDLE h = zeb::test::OpenChannel(store, 1);
    for (std::int64_t start : {now - 2 * 24 * 3600 * 1000LL, now - 3600 * 1000LL})
        zeb::test::FeedFrames(store, h, FS_CODEC_H264, frames, start, 10);
    return drives;
}

}  // namespace
