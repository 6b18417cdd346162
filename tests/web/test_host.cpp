// The web server with a fake recorder window, for the browser test:
//   webserver_test_host <ZEB NVR folder> <client folder> <port file> <command log>
// Installs the client, listens on a free loopback port (written to the port
// file), appends every command text it receives to the log, and ends on SIGTERM.
// The status command is answered 701 (live status) once Web/xml/status.xml exists.
// Its live feed plays sample streams in real time: channel 1 H.264 ("Door"), channel 2
// MJPEG ("Yard"), channel 3 H.265 ("Gate"). Drive C (below the NVR folder) holds an hour-old
// recording of channel 1 with its events, for the Events page.
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "recvault/store.h"
#include "support/fake_drives.h"
#include "support/fake_live_feed.h"
#include "support/sample_stream.h"
#include "support/stream_fixture.h"

#include "webserver/fake_recorder.h"
#include "webserver/web_files.h"
#include "webserver/web_server.h"

namespace {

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

// The events of channel 1's recording from startMs: motion 5 s in, its end 4 s later.
void AddEventRecords(CFsControl& store, FS_HANDLE channel1, std::int64_t startMs) {
    const struct {
        std::int64_t atMs;
        int type;
    } events[] = {{startMs + 5000, FS_EVENT_MOTION}, {startMs + 9000, FS_EVENT_MOTION_END}};
    for (const auto& e : events) {
        // tSystemTime: the UTC fields taken as local time, as the recorder writes them.
        const std::time_t utc = static_cast<std::time_t>(e.atMs / 1000);
        std::tm fields{};
        gmtime_r(&utc, &fields);
        fields.tm_isdst = -1;
        const auto system = static_cast<std::int32_t>(std::mktime(&fields));
        const _EVENT_RECORD_ record{system, system, 1, e.type, 1};
        if (store.Event_Write(&channel1, &record) != 0)
            std::fprintf(stderr, "[host] an event was not written\n");
    }
}

// Drive C below the NVR folder with 12 s of channel 1 (H.264) from an hour ago and its events.
void LayRecordings(zeb::test::FakeDriveTable& drives, const std::string& nvr) {
    namespace fs = std::filesystem;
    const std::string work = nvr + "/frames";
    fs::create_directories(work);
    drives.AddDrive('C', nvr + "/drive-c");
    const auto frames = zeb::test::MakeFrames(work, FS_CODEC_H264, 12, 10, 10);
    using namespace std::chrono;
    const std::int64_t startMs =
        (duration_cast<seconds>(system_clock::now().time_since_epoch()).count() - 3600) * 1000;
    zeb::recvault::RecVault store(drives, nullptr, zeb::test::TestOptions(30));
    if (zeb::test::OpenStore(store, "C") != 0 || frames.empty()) {
        std::fprintf(stderr, "[host] no recordings\n");
        return;
    }
    const FS_HANDLE channel1 = zeb::test::OpenChannel(store, 1);
    if (zeb::test::FeedFrames(store, channel1, FS_CODEC_H264, frames, startMs, 10) != 0)
        std::fprintf(stderr, "[host] a frame was not recorded\n");
    AddEventRecords(store, channel1, startMs);
}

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
    zeb::test::FakeDriveTable drives;
    LayRecordings(drives, nvr);
    zeb::web::WebServer server(options, recorder, clock, &feed, &drives);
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
