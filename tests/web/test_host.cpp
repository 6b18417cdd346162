// The web server with a fake recorder window, for the browser test:
//   webserver_test_host <ZEB NVR folder> <client folder> <port file> <command log> <drive C>
// Installs the client, records on drive C (a folder), listens on a free loopback port
// (written to the port file), appends every command text it receives to the log, and
// ends on SIGTERM.
// The status command is answered 701 (live status) once Web/xml/status.xml exists.
// Its live feed plays sample streams in real time: channel 1 H.264 ("Door"), channel 2
// MJPEG ("Yard"), channel 3 H.265 ("Gate").
// Its recordings, made with the store before it listens: channel 1, H.264 320x240 at
// 10 fps with a key frame a second, yesterday (local) 12:00:00-12:03:00 and
// 12:05:00-12:07:00; <drive C>/recordings.json says when: {"ch":1,"spans":[[s,e],[s,e]]};
// the first span has a motion event 5 s in and its end 4 s later, for the Events page.
#include <signal.h>

#include <ctime>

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
#include "support/sample_player.h"
#include "support/stream_fixture.h"

#include "webserver/fake_recorder.h"
#include "webserver/web_files.h"
#include "webserver/web_server.h"

namespace {

bool AddStorageHistory(zeb::test::FakeDriveTable& drives, const std::string& work);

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

// Yesterday's local noon, UTC ms.
std::int64_t YesterdayNoonMs() {
    std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    t.tm_mday -= 1;
    t.tm_hour = 12;
    t.tm_min = t.tm_sec = 0;
    t.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&t)) * 1000;
}

// Records the spans on channel 1 of drive C and writes recordings.json; false on a failure.
bool RecordSpans(zeb::platform::IDriveTable& drives, const std::string& driveFolder) {
    using namespace zeb::test;
    const std::vector<Frame> clip = MakeFrames(driveFolder, FS_CODEC_H264, 10, 10, 10);
    if (clip.empty()) return false;
    const std::int64_t noon = YesterdayNoonMs();
    const std::int64_t spans[][2] = {{noon, noon + 180000}, {noon + 300000, noon + 420000}};
    zeb::recvault::RecVault store(drives, nullptr, TestOptions(60));
    if (OpenStore(store, "C") != 0) return false;
    FS_HANDLE h = OpenChannel(store, 1);
    std::string json = "{\"ch\":1,\"spans\":[";
    for (const auto& span : spans) {
        if (FeedLooped(store, h, FS_CODEC_H264, clip, span[0], 10, span[1] - span[0]) != 0)
            return false;
        if (span[0] == noon) AddEventRecords(store, h, noon);
        Drain(store, 'C');
        // A gap ends the segment: the next span starts one of its own.
        if (store.FS_CameraClose(&h) != 0) return false;
        h = OpenChannel(store, 1);
        json += (json.back() == '[' ? "[" : ",[") + std::to_string(span[0]) + "," +
                std::to_string(span[1]) + "]";
    }
    if (store.FS_CameraClose(&h) != 0 || store.FS_Close() != 0) return false;
    zeb::web::WriteFileAtomic(driveFolder + "/recordings.json", json + "]}");
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6) {
        std::fprintf(stderr,
                     "usage: webserver_test_host <nvr folder> <client folder> <port file> "
                     "<command log> <drive C folder>\n");
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    std::string nvr = argv[1];
    if (zeb::web::InstallClientFiles(argv[2], nvr + "/Web/client") < 0) return 1;
    zeb::test::FakeDriveTable drives;
    drives.AddDrive('C', argv[5], 500ull << 30, 200ull << 30);
    if (!RecordSpans(drives, argv[5]) || !AddStorageHistory(drives, nvr)) {
        std::fprintf(stderr, "[host] the recordings could not be made\n");
        return 1;
    }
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
    std::vector<std::unique_ptr<zeb::media::test::SamplePlayer>> players;
    for (int ch = 0; ch < 3; ++ch) {
        zeb::media::LiveChannel c;
        c.channel = ch;
        c.configured = true;
        c.name = cameras[ch].name;
        c.streaming = true;
        c.stream = {ch, cameras[ch].codec, 320, 240, 25};
        feed.SetChannel(c);
        zeb::media::test::SampleStreamOptions o;
        o.codec = cameras[ch].codec;
        o.frames = 100;
        players.push_back(std::make_unique<zeb::media::test::SamplePlayer>(feed, ch, o));
        if (!players.back()->ok())
            std::fprintf(stderr, "[host] no sample stream: %s\n", players.back()->error().c_str());
    }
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

namespace {

// Channel 2's recordings on drive C: 10 s two days ago and 10 s an hour ago, so the Storage
// page has days kept and a rate.
bool AddStorageHistory(zeb::test::FakeDriveTable& drives, const std::string& work) {
    const std::vector<zeb::test::Frame> frames =
        zeb::test::MakeFrames(work, FS_CODEC_H264, 10, 10, 10);
    if (frames.empty()) return false;
    const std::int64_t now = SteadyClock().UnixMs();
    zeb::recvault::RecVault store(drives, nullptr, zeb::test::TestOptions(10));
    if (zeb::test::OpenStore(store, "C") != 0) return false;
    FS_HANDLE h = zeb::test::OpenChannel(store, 2);
    for (std::int64_t start : {now - 2 * 24 * 3600 * 1000LL, now - 3600 * 1000LL})
        if (zeb::test::FeedFrames(store, h, FS_CODEC_H264, frames, start, 10) != 0) return false;
    return store.FS_CameraClose(&h) == 0 && store.FS_Close() == 0;
}

}  // namespace
