// bench_pipeline: N camlink sessions (RTSP over TCP) writing every frame into a
// recvault store through FS_CameraOpen / WriteEx, as the recorder's write path
// does, for a bounded time; prints one JSON report.
//
//   bench_pipeline run --store DIR [--drive DIR]... [--seconds S] [--motion 0|1] [--reconnect-ms
//   MS]
//                      [--progress-ms MS] [--connect-gap-ms MS] [--detect URL]... URL...
// --detect (one per URL, with --motion 1): the camera's sub stream, as the recorder's
// detection session takes it: a second session whose frames are dropped and whose motion
// counts for the camera, the main session's detection paused.
//   bench_pipeline reopen DIR        open and close the store (reconciles the index)
//   bench_pipeline scan FILE... | scan-store RECORD_FOLDER
#include <sys/resource.h>

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/frames/frame_counter.h"
#include "camlink/camlink.h"
#include "contracts/log_sink.h"
#include "folder_drives.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "recvault/recvault.h"
#include "recvault/store.h"
#include "scan.h"

namespace zeb::bench {
namespace {

constexpr UINT kConnectMsg = 0x8001;
constexpr UINT kCloseMsg = 0x8002;
constexpr UINT kDetectConnectMsg = 0x8003;  // of the detection sessions
constexpr UINT kDetectCloseMsg = 0x8004;

struct Message {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

// The session messages, taken by the main thread.
class EventWindow final : public platform::IWindow {
  public:
    bool PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) override {
        std::lock_guard lock(mutex_);
        queue_.push_back({msg, wParam, lParam});
        cv_.notify_one();
        return true;
    }
    LRESULT SendMessage(UINT, WPARAM, LPARAM) override { return 0; }
    bool Wait(int ms, Message& out) {
        std::unique_lock lock(mutex_);
        if (!cv_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return !queue_.empty(); }))
            return false;
        out = queue_.front();
        queue_.pop_front();
        return true;
    }

  private:
    std::mutex mutex_;
    std::condition_variable cv_;
    std::deque<Message> queue_;
};

class StderrLog final : public logging::ILogSink {
  public:
    void WriteLog(const std::string& message, int) override {
        std::fprintf(stderr, "%s\n", message.c_str());
    }
};

struct Channel {
    int index = 0;
    std::string url;
    std::unique_ptr<CNetOpenSDK> sdk;
    std::string detectUrl;                  // the sub stream, or ""
    std::unique_ptr<CNetOpenSDK> detector;  // its session: motion only
    std::int64_t detectReconnectAtMono = -1;
    FS_HANDLE handle = 0;
    CFsControl* store = nullptr;
    platform::IClock* clock = nullptr;
    _DATA_REF_ ref{};  // used by the session's thread only

    std::mutex mutex;  // the counters below
    SequenceCheck sequence;
    std::uint64_t acked = 0, refused = 0, motion = 0;
    int lastError = 0;                                        // of the last refused frame
    std::vector<std::int64_t> connectedAt, lostAt, motionAt;  // Unix ms
    std::int64_t reconnectAtMono = -1;
};

// One frame into the store as the recorder's write path does: with the camera's media
// time (WriteExTimed) when the SDK gave one, else stamped at arrival (WriteEx).
void StoreFrame(Channel* c, const BYTE* data, DWORD length, int frameType,
                const NETSDK_FRAME_TIME* time) {
    const std::int64_t now = c->clock->UnixMs();
    SYSTEMTIME utc = platform::UnixMsToUtc(now);
    _DATA_REF_& ref = c->ref;
    ref.stSystemTime = platform::UnixMsToLocal(now);
    ref.stLocalTime = ref.stSystemTime;
    ref.nDataSize = static_cast<std::int32_t>(length);
    ref.byFrameType = static_cast<BYTE>(frameType & 0xFF);
    int r = 0;
    if (time != nullptr) {
        _MEDIA_TIME_ media{time->llPts, time->llDts, now, c->clock->MonotonicMs()};
        r = c->store->WriteExTimed(&c->handle, data, &ref, &utc, &media);
    } else {
        r = c->store->WriteEx(&c->handle, data, &ref, &utc);
    }
    const auto counter = FindFrameCounter(data, length);
    std::lock_guard lock(c->mutex);
    c->sequence.Add(counter);
    ++(r == FS_OK ? c->acked : c->refused);
    if (r != FS_OK) c->lastError = r;
}

void OnVideo(int, const BYTE* data, DWORD length, int frameType, SYSTEMTIME, void* user,
             unsigned long) {
    StoreFrame(static_cast<Channel*>(user), data, length, frameType, nullptr);
}

void OnVideoTimed(int, const BYTE* data, DWORD length, int frameType, SYSTEMTIME,
                  const NETSDK_FRAME_TIME* time, void* user) {
    StoreFrame(static_cast<Channel*>(user), data, length, frameType, time);
}

void DropFrame(int, const BYTE*, DWORD, int, SYSTEMTIME, void*, unsigned long) {}

void OnMotion(int, SYSTEMTIME time, int state, void* user, unsigned long) {
    auto* c = static_cast<Channel*>(user);
    if (state != NETSDK_MOTION_ON) return;
    _EVENT_RECORD_ ev{};
    const std::int64_t now = c->clock->UnixMs();
    ev.tLocalTime = static_cast<std::int32_t>(now / 1000);
    ev.tSystemTime = ev.tLocalTime;
    (void)time;
    ev.nReserved = 1;
    ev.nEventType = FS_EVENT_MOTION;
    ev.nEventChNo = c->index + 1;
    c->store->Event_Write(&c->handle, &ev);
    std::lock_guard lock(c->mutex);
    ++c->motion;
    c->motionAt.push_back(now);
}

std::string Arg(const std::vector<std::string>& args, const std::string& name,
                const std::string& fallback) {
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) return args[i + 1];
    return fallback;
}

// Every value of a repeated option, in order.
std::vector<std::string> Args(const std::vector<std::string>& args, const std::string& name) {
    std::vector<std::string> values;
    for (std::size_t i = 0; i + 1 < args.size(); ++i)
        if (args[i] == name) values.push_back(args[i + 1]);
    return values;
}

std::uint64_t FolderBytes(const std::string& folder) {
    std::uint64_t total = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (it->is_regular_file(ec)) total += it->file_size(ec);
    }
    return total;
}

std::string Times(const std::vector<std::int64_t>& v) {
    std::string out = "[";
    for (std::size_t i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::to_string(v[i]);
    return out + "]";
}

// {"t":<unix ms>,"acked":[...]}: frames the store took so far, by channel.
void PrintProgress(std::int64_t now, const std::vector<std::unique_ptr<Channel>>& channels) {
    std::string acked;
    for (const auto& c : channels) {
        std::lock_guard lock(c->mutex);
        acked += (acked.empty() ? "" : ",") + std::to_string(c->acked);
    }
    std::printf("{\"t\":%lld,\"acked\":[%s]}\n", static_cast<long long>(now), acked.c_str());
    std::fflush(stdout);
}

struct Store {
    explicit Store(std::vector<std::string> folders) : drives(std::move(folders)) {
        recvault::RecVaultOptions options;
        // A bench folder is a few GB at most: keep a small reserve so the full-disk
        // run can use a small filesystem.
        if (const char* reserve = std::getenv("BENCH_RESERVE_MB"))
            options.reserveMinBytes = std::strtoull(reserve, nullptr, 10) << 20;
        if (const char* floor = std::getenv("BENCH_FLOOR_MB"))
            options.floorBytes = std::strtoull(floor, nullptr, 10) << 20;
        if (const char* seg = std::getenv("BENCH_SEGMENT_SECONDS"))
            options.segmentSeconds = std::atoi(seg);
        fs = recvault::CreateRecVault(drives, &log, options);
    }
    int Open() {
        int r = fs->FS_Open(1);
        return r != FS_OK ? r : fs->FS_SetSaveDisk(drives.Letters().c_str(), 1);
    }
    FolderDriveTable drives;
    StderrLog log;
    std::unique_ptr<CFsControl> fs;
};

int Run(const std::vector<std::string>& args, const std::vector<std::string>& urls) {
    const std::string folder = Arg(args, "--store", "");
    const int seconds = std::atoi(Arg(args, "--seconds", "60").c_str());
    const int motion = std::atoi(Arg(args, "--motion", "0").c_str());
    const int reconnectMs = std::atoi(Arg(args, "--reconnect-ms", "1000").c_str());
    const int progressMs = std::atoi(Arg(args, "--progress-ms", "0").c_str());
    const int connectGapMs = std::atoi(Arg(args, "--connect-gap-ms", "0").c_str());
    const std::vector<std::string> detectUrls = Args(args, "--detect");
    if (folder.empty() || urls.empty() || seconds <= 0) {
        std::fprintf(stderr, "run needs --store DIR and at least one URL\n");
        return 2;
    }
    if (!detectUrls.empty() && (detectUrls.size() != urls.size() || motion != 1)) {
        std::fprintf(stderr, "--detect needs --motion 1 and one sub stream per URL\n");
        return 2;
    }
    std::vector<std::string> folders{folder};
    for (const auto& extra : Args(args, "--drive")) folders.push_back(extra);
    for (const auto& f : folders) std::filesystem::create_directories(f);
    const std::string ini = folder + "/camlink.ini";
    std::ofstream(ini) << "[motion]\nenabled=" << (motion ? 1 : 0) << "\n";

    platform::RealClock clock;
    Store store(folders);
    if (int r = store.Open(); r != FS_OK) {
        std::fprintf(stderr, "store did not open (%d)\n", r);
        return 1;
    }
    camlink::CamLinkOptions options;
    options.settingsPath = ini;
    options.log = [](std::string_view line) {
        std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
    };
    auto factory = camlink::CreateCamLinkFactory(options);
    EventWindow window;

    std::vector<std::unique_ptr<Channel>> channels;
    for (std::size_t i = 0; i < urls.size(); ++i) {
        auto c = std::make_unique<Channel>();
        c->index = static_cast<int>(i);
        c->url = urls[i];
        c->store = store.fs.get();
        c->clock = &clock;
        c->ref.byChNo = static_cast<BYTE>(i + 1);
        c->ref.byCodec = FS_CODEC_H264;
        c->ref.wReserved1 = 1;
        c->ref.byReserved2 = 1;
        _CAMERA_INFO_ info{};
        char chNo[16];
        std::snprintf(chNo, sizeof(chNo), "%02d", c->index + 1);
        FS_CopyText(info.szChNo, chNo);
        FS_CopyText(info.szCamName, std::string("bench ") + chNo);
        FS_CopyText(info.szCamAddr, "127.0.0.1");
        if (int r = store.fs->FS_CameraOpen(&info, 1, &c->handle); r != FS_OK) {
            std::fprintf(stderr, "FS_CameraOpen ch %s failed (%d)\n", chNo, r);
            return 1;
        }
        c->sdk = factory->CreateSession();
        c->sdk->Open(c->index, PLATFORM_UNKNOWN, c.get());
        c->sdk->SetSessionManagementMessage(&window, kConnectMsg, kCloseMsg);
        c->sdk->SetCBFuncReceiveVideoData(OnVideo);
        c->sdk->SetCBFuncReceiveVideoDataEx(OnVideoTimed);
        c->sdk->SetCBFuncMotion(OnMotion);
        if (!detectUrls.empty()) {
            c->detectUrl = detectUrls[i];
            c->sdk->SetMotionActive(0);
            c->detector = factory->CreateSession();
            c->detector->Open(c->index, PLATFORM_UNKNOWN, c.get());
            c->detector->SetSessionManagementMessage(&window, kDetectConnectMsg, kDetectCloseMsg);
            c->detector->SetCBFuncReceiveVideoData(DropFrame);
            c->detector->SetCBFuncMotion(OnMotion);
        }
        channels.push_back(std::move(c));
    }
    const auto connect = [](Channel& c) {
        c.sdk->Connect(c.url.c_str(), 80, "", "", TRANSFER_RTPTCP, ST_H264, 10, 0, 0, 0);
    };
    const auto connectDetector = [](Channel& c) {
        c.detector->Connect(c.detectUrl.c_str(), 554, "", "", TRANSFER_RTPTCP, ST_SUB, 10, 0, 0, 0);
    };
    for (auto& c : channels) {
        connect(*c);
        if (c->detector) connectDetector(*c);
        if (connectGapMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(connectGapMs));
    }

    const std::int64_t deadline = clock.MonotonicMs() + seconds * 1000LL;
    std::int64_t nextProgress = clock.MonotonicMs() + progressMs;
    while (clock.MonotonicMs() < deadline) {
        if (progressMs > 0 && clock.MonotonicMs() >= nextProgress) {
            nextProgress += progressMs;
            PrintProgress(clock.UnixMs(), channels);
        }
        Message m{};
        if (window.Wait(50, m)) {
            auto* c = reinterpret_cast<Channel*>(m.lParam);
            if (m.msg == kDetectConnectMsg && m.wParam == NETSDK_CONNECT_OK) {
                c->detector->Play();
            } else if (m.msg == kDetectConnectMsg || m.msg == kDetectCloseMsg) {
                c->detector->Disconnect();
                c->detectReconnectAtMono = clock.MonotonicMs() + reconnectMs;
            } else if (m.msg == kConnectMsg && m.wParam == NETSDK_CONNECT_OK) {
                c->sdk->Play();
                SIZE size{0, 0};
                c->sdk->GetVideoResolution(&size);
                c->ref.wWidth = static_cast<WORD>(size.cx);
                c->ref.wHeight = static_cast<WORD>(size.cy);
                std::lock_guard lock(c->mutex);
                c->connectedAt.push_back(clock.UnixMs());
            } else if (m.msg == kConnectMsg || m.msg == kCloseMsg) {
                c->sdk->Disconnect();
                std::lock_guard lock(c->mutex);
                if (m.msg == kCloseMsg) c->lostAt.push_back(clock.UnixMs());
                c->sequence.Break();
                c->reconnectAtMono = clock.MonotonicMs() + reconnectMs;
            }
        }
        for (auto& c : channels) {
            if (c->reconnectAtMono >= 0 && clock.MonotonicMs() >= c->reconnectAtMono) {
                c->reconnectAtMono = -1;
                connect(*c);
            }
            if (c->detectReconnectAtMono >= 0 && clock.MonotonicMs() >= c->detectReconnectAtMono) {
                c->detectReconnectAtMono = -1;
                connectDetector(*c);
            }
        }
    }
    for (auto& c : channels) {
        c->sdk->Disconnect();
        if (c->detector) c->detector->Disconnect();
    }
    for (auto& c : channels) {
        c->sdk->Close();
        if (c->detector) c->detector->Close();
        store.fs->FS_CameraClose(&c->handle);
    }
    auto* vault = dynamic_cast<recvault::RecVault*>(store.fs.get());
    std::uint64_t written = 0, droppedKey = 0, droppedOther = 0, recycled = 0;
    for (char letter : store.drives.Letters()) {
        recvault::DriveStore* drive = vault != nullptr ? vault->Drive(letter) : nullptr;
        if (drive == nullptr) continue;
        written += drive->Counters().framesWritten.load();
        droppedKey += drive->Counters().framesDroppedBeforeKey.load();
        droppedOther += drive->Counters().framesDroppedOther.load();
        recycled += drive->Counters().segmentsRecycled.load();
    }
    store.fs->FS_Close();
    std::uint64_t bytesWritten = 0;
    for (char letter : store.drives.Letters())
        bytesWritten += FolderBytes(store.drives.RecordFolder(letter));

    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::uint64_t received = 0, lost = 0, across = 0, acked = 0, refused = 0;
    std::string perChannel;
    for (auto& c : channels) {
        std::lock_guard lock(c->mutex);
        const auto& s = c->sequence;
        received += s.frames;
        lost += s.lost;
        across += s.missedAcross;
        acked += c->acked;
        refused += c->refused;
        char line[320];
        std::snprintf(line, sizeof(line),
                      "{\"ch\":%d,\"received\":%llu,\"lost\":%llu,\"missed_across\":%llu,"
                      "\"restarts\":%llu,\"acked\":%llu,\"refused\":%llu,\"last_error\":%d,"
                      "\"motion\":%llu,",
                      c->index + 1, static_cast<unsigned long long>(s.frames),
                      static_cast<unsigned long long>(s.lost),
                      static_cast<unsigned long long>(s.missedAcross),
                      static_cast<unsigned long long>(s.restarts),
                      static_cast<unsigned long long>(c->acked),
                      static_cast<unsigned long long>(c->refused), c->lastError,
                      static_cast<unsigned long long>(c->motion));
        perChannel += (perChannel.empty() ? "" : ",") + std::string(line) +
                      "\"connected_at\":" + Times(c->connectedAt) +
                      ",\"lost_at\":" + Times(c->lostAt) + ",\"motion_at\":" + Times(c->motionAt) +
                      "}";
    }
    std::printf(
        "{\"cameras\":%zu,\"seconds\":%d,\"motion\":%d,\"cpu_s\":%.3f,\"peak_rss_kb\":%ld,"
        "\"received\":%llu,\"lost\":%llu,\"missed_across\":%llu,\"acked\":%llu,\"refused\":%llu,"
        "\"store_written\":%llu,\"store_dropped_before_key\":%llu,\"store_dropped_other\":%llu,"
        "\"segments_recycled\":%llu,\"bytes_written\":%llu,\"channels\":[%s]}\n",
        channels.size(), seconds, motion, cpu, usage.ru_maxrss,
        static_cast<unsigned long long>(received), static_cast<unsigned long long>(lost),
        static_cast<unsigned long long>(across), static_cast<unsigned long long>(acked),
        static_cast<unsigned long long>(refused), static_cast<unsigned long long>(written),
        static_cast<unsigned long long>(droppedKey), static_cast<unsigned long long>(droppedOther),
        static_cast<unsigned long long>(recycled), static_cast<unsigned long long>(bytesWritten),
        perChannel.c_str());
    return 0;
}

int Reopen(const std::string& folder) {
    Store store({folder});
    const int r = store.Open();
    store.fs->FS_Close();
    std::printf("{\"reopen\":%d}\n", r);
    return r == FS_OK ? 0 : 1;
}

}  // namespace
}  // namespace zeb::bench

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (!args.empty() && args[0] == "run") {
        std::vector<std::string> urls;
        for (std::size_t i = 1; i < args.size(); ++i) {
            if (args[i].rfind("--", 0) == 0) {
                ++i;
                continue;
            }
            urls.push_back(args[i]);
        }
        return zeb::bench::Run(args, urls);
    }
    if (args.size() == 2 && args[0] == "reopen") return zeb::bench::Reopen(args[1]);
    return zeb::bench::ScanMain(args);
}
