// The record store under the load of many cameras: 4 Mbit/s H.264 at 30 frames/s per
// channel. Measures the camera thread's cost per WriteEx (1 to 32 channels) and the
// store's sustained disk bandwidth against a plain sequential write() of the same bytes
// into the same folder in the same run.
//
//   ZEB_BENCH_DIR=/path/on/the/disk ./recvault_bench
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include "platform/drives.h"
#include "recvault/store.h"
#include "recvault/time_util.h"

extern char** environ;

namespace {
namespace fs = std::filesystem;
using zeb::recvault::RecVault;
using zeb::recvault::RecVaultOptions;

struct Frame {
    std::vector<BYTE> data;
    bool key = false;
};

std::string BenchDir(const std::string& name = "store") {
    const char* env = std::getenv("ZEB_BENCH_DIR");
    fs::path base = env ? fs::path(env) : fs::temp_directory_path();
    fs::path dir = base / ("recvault-bench-" + std::to_string(::getpid()) + "-" + name);
    fs::create_directories(dir);
    return dir.string();
}

// Ten seconds of 720p test pattern at 4 Mbit/s, 30 frames/s, a key frame per second,
// cut into access units at the access unit delimiters.
const std::vector<Frame>& Frames() {
    static const std::vector<Frame> frames = [] {
        std::string dir = BenchDir("source");
        std::string out = dir + "/src.h264";
        const char* argv[] = {"ffmpeg",       "-y",
                              "-v",           "error",
                              "-f",           "lavfi",
                              "-i",           "testsrc=size=1280x720:rate=30",
                              "-t",           "10",
                              "-c:v",         "libx264",
                              "-preset",      "ultrafast",
                              "-b:v",         "4M",
                              "-maxrate",     "4M",
                              "-bufsize",     "4M",
                              "-bf",          "0",
                              "-g",           "30",
                              "-x264-params", "aud=1:repeat-headers=1",
                              "-f",           "h264",
                              out.c_str(),    nullptr};
        pid_t pid = 0;
        if (posix_spawnp(&pid, "ffmpeg", nullptr, nullptr, const_cast<char**>(argv), environ) ==
            0) {
            int status = 0;
            waitpid(pid, &status, 0);
        }
        std::ifstream in(out, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        const std::string s = ss.str();
        std::vector<std::size_t> cuts;
        for (std::size_t i = 0; i + 4 < s.size(); ++i) {
            if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1 && (s[i + 3] & 0x1F) == 9) {
                cuts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
            }
        }
        cuts.push_back(s.size());
        std::vector<Frame> result;
        for (std::size_t k = 0; k + 1 < cuts.size(); ++k) {
            Frame f;
            f.data.assign(s.begin() + static_cast<long>(cuts[k]),
                          s.begin() + static_cast<long>(cuts[k + 1]));
            for (std::size_t i = 0; i + 4 < f.data.size(); ++i) {
                if (f.data[i] == 0 && f.data[i + 1] == 0 && f.data[i + 2] == 1 &&
                    (f.data[i + 3] & 0x1F) == 5) {
                    f.key = true;
                }
            }
            result.push_back(std::move(f));
        }
        fs::remove_all(dir);
        return result;
    }();
    return frames;
}

struct Rig {
    explicit Rig(int channels) : dir(BenchDir()), drives({.configRoot = dir, .tableFile = {}}) {
        RecVaultOptions o;
        o.reserveMinBytes = 0;
        o.reservePercent = 0;
        o.floorBytes = 0;
        store = std::make_unique<RecVault>(drives, nullptr, o);
        store->FS_Open(1);
        store->FS_SetSaveDisk("C", 1);
        for (int ch = 1; ch <= channels; ++ch) {
            _CAMERA_INFO_ info{};
            FS_CopyText(info.szChNo, std::to_string(ch));
            FS_HANDLE h = 0;
            store->FS_CameraOpen(&info, 1, &h);
            handles.push_back(h);
        }
    }
    ~Rig() {
        store.reset();
        fs::remove_all(dir);
    }
    // Frame i of every channel; returns the WriteEx result of the last channel.
    int WriteRound(std::size_t i, std::uint64_t* bytes, std::uint64_t* dropped) {
        const Frame& f = Frames()[i % Frames().size()];
        _DATA_REF_ ref{};
        ref.nDataSize = static_cast<std::int32_t>(f.data.size());
        ref.byCodec = FS_CODEC_H264;
        ref.byFrameType = f.key ? FS_FRAME_KEY : 0;
        ref.wWidth = 1280;
        ref.wHeight = 720;
        SYSTEMTIME st =
            zeb::recvault::MsToFields(startMs + static_cast<std::int64_t>(i) * 1000 / 30);
        ref.stLocalTime = st;
        int r = 0;
        for (FS_HANDLE& h : handles) {
            r = store->WriteEx(&h, f.data.data(), &ref, &st);
            if (r == 0) {
                *bytes += f.data.size();
            } else {
                ++*dropped;
            }
        }
        return r;
    }
    std::string dir;
    zeb::platform::LinuxDriveTable drives;
    std::unique_ptr<RecVault> store;
    std::vector<FS_HANDLE> handles;
    const std::int64_t startMs = 1798106400000;  // 2026-12-24 10:00 UTC
};

// Cost of WriteEx on the camera thread, per frame, at 1..32 channels. Paced so that
// the writer keeps up: the frames of one round are written, then the round's real time
// (1/30 s) is waited for outside the measurement.
void BM_WriteExPerFrame(benchmark::State& state) {
    Frames();
    Rig rig(static_cast<int>(state.range(0)));
    std::uint64_t bytes = 0, dropped = 0, frames = 0;
    std::size_t i = 0;
    auto next = std::chrono::steady_clock::now();
    for (auto _ : state) {
        auto t0 = std::chrono::steady_clock::now();
        rig.WriteRound(i++, &bytes, &dropped);
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
        frames += rig.handles.size();
        next += std::chrono::microseconds(33333);
        std::this_thread::sleep_until(next);
    }
    state.counters["frames"] = static_cast<double>(frames);
    state.counters["dropped"] = static_cast<double>(dropped);
    state.counters["ns_per_frame"] = benchmark::Counter(
        static_cast<double>(frames), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_WriteExPerFrame)->Arg(1)->Arg(8)->Arg(32)->Iterations(300)->UseManualTime();

// Sustained throughput: 32 channels as fast as the store takes them (a refused frame is
// retried after a pause), to the final sync of FS_Close; then the same bytes through
// plain write() with an fsync per second's worth.
void BM_StoreBandwidthVsPlainWrite(benchmark::State& state) {
    const std::size_t rounds = static_cast<std::size_t>(state.range(0));
    double storeRate = 0, plainRate = 0;
    std::uint64_t bytes = 0, dropped = 0;
    Frames();
    for (auto _ : state) {
        bytes = dropped = 0;
        {
            Rig rig(32);
            auto t0 = std::chrono::steady_clock::now();
            for (std::size_t i = 0; i < rounds; ++i) {
                std::uint64_t d = 0;
                rig.WriteRound(i, &bytes, &d);
                dropped += d;
                if (d != 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            rig.store->FS_Close();
            storeRate =
                static_cast<double>(bytes) /
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        }
        std::string dir = BenchDir("plain");
        int fd = ::open((dir + "/plain.bin").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0640);
        auto t1 = std::chrono::steady_clock::now();
        std::uint64_t written = 0, sinceSync = 0;
        for (std::size_t i = 0; written < bytes; ++i) {
            const Frame& f = Frames()[i % Frames().size()];
            if (::write(fd, f.data.data(), f.data.size()) < 0) break;
            written += f.data.size();
            sinceSync += f.data.size();
            if (sinceSync >= 16u << 20) {  // 32 channels x 4 Mbit/s = 16 MB per second
                ::fdatasync(fd);
                sinceSync = 0;
            }
        }
        ::fsync(fd);
        ::close(fd);
        plainRate = static_cast<double>(written) /
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - t1).count();
        fs::remove_all(dir);
    }
    state.counters["store_MBps"] = storeRate / 1e6;
    state.counters["plain_MBps"] = plainRate / 1e6;
    state.counters["ratio"] = plainRate > 0 ? storeRate / plainRate : 0;
    state.counters["retried_frames"] = static_cast<double>(dropped);
}
BENCHMARK(BM_StoreBandwidthVsPlainWrite)
    ->Arg(900)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
