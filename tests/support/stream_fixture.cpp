#include "support/stream_fixture.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <sstream>
#include <thread>

#include "recvault/time_util.h"
#include "support/ffprobe_packets.h"
#include "support/temp_dir.h"

extern char** environ;

namespace zeb::test {
namespace fs = std::filesystem;

int RunProgram(const std::vector<std::string>& argv, const std::string& outFile) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outFile.empty() ? "/dev/null" : outFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int r = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

bool StartCodeAt(const std::string& s, std::size_t i) {
    return i + 3 < s.size() && s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1;
}

// Cuts a stream before every marker the predicate accepts (at a 00 00 01 start code).
template <typename Accept>
std::vector<std::string> CutAt(const std::string& s, Accept accept) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 0; i + 3 < s.size(); ++i) {
        if (StartCodeAt(s, i) && accept(static_cast<unsigned char>(s[i + 3]))) {
            cuts.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
        }
    }
    std::vector<std::string> out;
    for (std::size_t k = 0; k < cuts.size(); ++k) {
        std::size_t from = k == 0 ? 0 : cuts[k];
        std::size_t to = k + 1 < cuts.size() ? cuts[k + 1] : s.size();
        out.push_back(s.substr(from, to - from));
    }
    return out;
}

}  // namespace

std::vector<Frame> CutH264(const std::string& s) {
    std::vector<Frame> frames;
    for (std::string& au : CutAt(s, [](unsigned char c) { return (c & 0x1F) == 9; })) {
        Frame f;
        for (std::size_t i = 0; i + 3 < au.size(); ++i) {
            if (StartCodeAt(au, i) && (au[i + 3] & 0x1F) == 5) f.key = true;
        }
        f.data.assign(au.begin(), au.end());
        frames.push_back(std::move(f));
    }
    return frames;
}

namespace {

// ffmpeg reading `seconds` of a test pattern in 4:2:0 (yuvj420p for JPEG): the arguments
// before the encoder's.
std::vector<std::string> TestPattern(const std::string& picture, int fps, int seconds,
                                     const char* pixelFormat) {
    return {"ffmpeg",   "-y",
            "-v",       "error",
            "-f",       "lavfi",
            "-i",       "testsrc=size=" + picture + ":rate=" + std::to_string(fps),
            "-t",       std::to_string(seconds),
            "-pix_fmt", pixelFormat};
}

}  // namespace

std::vector<Frame> MakeFrames(const std::string& folder, int codec, int seconds, int fps, int gop,
                              const std::string& picture) {
    const std::string out = folder + "/stream.es";
    std::vector<std::string> argv = TestPattern(picture, fps, seconds, "yuvj420p");
    if (codec == FS_CODEC_H264) {
        // 4:2:0 as cameras send it (and browsers play it); x264 keeps 4:4:4 from RGB.
        argv = TestPattern(picture, fps, seconds, "yuv420p");
        argv.insert(argv.end(), {"-c:v", "libx264", "-preset", "ultrafast", "-bf", "0", "-g",
                                 std::to_string(gop), "-x264-params", "aud=1:repeat-headers=1",
                                 "-f", "h264", out});
    } else if (codec == FS_CODEC_H265) {
        argv.insert(argv.end(), {"-c:v", "libx265", "-preset", "ultrafast", "-x265-params",
                                 "log-level=0:aud=1:repeat-headers=1:bframes=0:scenecut=0:keyint=" +
                                     std::to_string(gop) + ":min-keyint=" + std::to_string(gop),
                                 "-f", "hevc", out});
        argv[11] = "yuv420p";
    } else if (codec == FS_CODEC_MPEG4) {
        argv.insert(argv.end(), {"-pix_fmt", "yuv420p", "-c:v", "mpeg4", "-bf", "0", "-g",
                                 std::to_string(gop), "-f", "m4v", out});
        argv.erase(argv.begin() + 10, argv.begin() + 12);  // no yuvj for MPEG-4
    } else {
        argv.insert(argv.end(), {"-c:v", "mjpeg", "-f", "mjpeg", out});
    }
    if (RunProgram(argv) != 0) return {};
    const std::string s = ReadFile(out);
    std::vector<Frame> frames;
    if (codec == FS_CODEC_H264) {
        frames = CutH264(s);
    } else if (codec == FS_CODEC_H265) {
        // An access unit delimiter starts each frame; an IRAP slice makes it a key frame.
        const auto type = [](char c) { return (static_cast<unsigned char>(c) >> 1) & 0x3F; };
        for (std::string& au : CutAt(s, [&](unsigned char c) { return type(c) == 35; })) {
            Frame f;
            for (std::size_t i = 0; i + 3 < au.size(); ++i) {
                if (StartCodeAt(au, i) && type(au[i + 3]) >= 16 && type(au[i + 3]) <= 23)
                    f.key = true;
            }
            f.data.assign(au.begin(), au.end());
            frames.push_back(std::move(f));
        }
    } else if (codec == FS_CODEC_MPEG4) {
        // A frame is a VOP with the headers in front of it (a key frame's configuration
        // and group of VOP header), as a camera sends them: after a VOP, the next start
        // code begins the next frame.
        bool afterVop = true;  // the first start code begins the first frame
        const auto startsFrame = [&afterVop](unsigned char c) {
            const bool starts = afterVop;
            afterVop = c == 0xB6;
            return starts;
        };
        for (std::string& v : CutAt(s, startsFrame)) {
            std::size_t vop = v.find(std::string("\0\0\1\xB6", 4));
            if (vop == std::string::npos) continue;
            Frame f;
            f.key = vop + 4 < v.size() && (static_cast<unsigned char>(v[vop + 4]) >> 6) == 0;
            f.data.assign(v.begin(), v.end());
            frames.push_back(std::move(f));
        }
    } else {
        std::size_t at = 0;
        while (at < s.size()) {
            std::size_t next = s.find("\xFF\xD8", at + 2);
            if (next == std::string::npos) next = s.size();
            Frame f;
            f.key = true;
            f.data.assign(s.begin() + static_cast<long>(at), s.begin() + static_cast<long>(next));
            frames.push_back(std::move(f));
            at = next;
        }
    }
    return frames;
}

std::vector<Frame> MakeBFrames(const std::string& folder, int seconds, int fps, int gop,
                               int bframes) {
    // Encoded into MP4 for the times, then copied out as Annex B in the same (decode) order.
    const std::string mp4 = folder + "/bframes.mp4", es = folder + "/bframes.h264";
    std::vector<std::string> encode = TestPattern("320x240", fps, seconds, "yuv420p");
    encode.insert(encode.end(),
                  {"-c:v", "libx264", "-preset", "veryfast", "-profile:v", "high", "-bf",
                   std::to_string(bframes), "-g", std::to_string(gop), "-sc_threshold", "0",
                   "-x264-params", "aud=1:repeat-headers=1", mp4});
    if (RunProgram(encode) != 0 ||
        RunProgram({"ffmpeg", "-y", "-v", "error", "-i", mp4, "-c", "copy", "-bsf:v",
                    "h264_mp4toannexb", "-f", "h264", es}) != 0)
        return {};
    const std::vector<ProbedPacket> packets = ProbePackets(mp4);
    const std::string s = ReadFile(es);
    std::vector<std::string> units = CutAt(s, [](unsigned char c) { return (c & 0x1F) == 9; });
    if (packets.empty() || units.size() != packets.size()) return {};
    std::vector<Frame> frames;
    const auto ticks = [&](double at) {
        return std::llround((at - packets.front().dtsSeconds) * 90000);
    };
    for (std::size_t i = 0; i < units.size(); ++i) {
        Frame f;
        f.data.assign(units[i].begin(), units[i].end());
        f.key = packets[i].key;
        f.ptsTicks = ticks(packets[i].ptsSeconds);
        f.dtsTicks = ticks(packets[i].dtsSeconds);
        frames.push_back(std::move(f));
    }
    return frames;
}

SYSTEMTIME UtcFields(std::int64_t utcMs) {
    return recvault::MsToFields(utcMs);
}

recvault::RecVaultOptions TestOptions(int segmentSeconds) {
    recvault::RecVaultOptions o;
    o.segmentSeconds = segmentSeconds;
    o.reserveMinBytes = 0;
    o.reservePercent = 0;
    o.floorBytes = 0;
    return o;
}

int OpenStore(CFsControl& store, const char* drives) {
    int r = store.FS_Open(1);
    return r != 0 ? r : store.FS_SetSaveDisk(drives, 1);
}

FS_HANDLE OpenChannel(CFsControl& store, int chNo) {
    _CAMERA_INFO_ info = CameraInfo(chNo, "Cam " + std::to_string(chNo));
    FS_HANDLE h = 0;
    return store.FS_CameraOpen(&info, 1, &h) == 0 ? h : 0;
}

_CAMERA_INFO_ CameraInfo(int chNo, const std::string& name) {
    _CAMERA_INFO_ info{};
    char no[8];
    std::snprintf(no, sizeof no, "%02d", chNo);
    FS_CopyText(info.szChNo, no);
    FS_CopyText(info.szCamName, name);
    FS_CopyText(info.szCamMacAddress, "00:11:22:33:44:55");
    FS_CopyText(info.szCamAddr, "192.0.2.10");
    FS_CopyText(info.szUserID, "admin");
    FS_CopyText(info.szUserPW, "secret-pw");
    return info;
}

namespace {

// One frame through WriteEx at utc (its local time an hour later), or WriteExTimed with
// its media time; true when taken.
bool FeedOne(CFsControl& store, FS_HANDLE handle, int codec, const Frame& frame, std::int64_t utc,
             bool withSize, const _MEDIA_TIME_* time = nullptr) {
    _DATA_REF_ ref{};
    ref.stLocalTime = UtcFields(utc + 3600000);
    ref.stSystemTime = ref.stLocalTime;
    ref.nDataSize = static_cast<std::int32_t>(frame.data.size());
    ref.byChNo = static_cast<BYTE>(handle & 0xFF);
    ref.byCodec = static_cast<BYTE>(codec);
    ref.byFrameType = frame.key ? FS_FRAME_KEY : 0;
    ref.wReserved1 = 1;
    ref.wWidth = withSize ? 320 : 0;
    ref.wHeight = withSize ? 240 : 0;
    ref.byReserved2 = 1;
    SYSTEMTIME st = UtcFields(utc);
    return (time ? store.WriteExTimed(&handle, frame.data.data(), &ref, &st, time)
                 : store.WriteEx(&handle, frame.data.data(), &ref, &st)) == 0;
}

}  // namespace

int FeedFrames(CFsControl& store, FS_HANDLE handle, int codec, const std::vector<Frame>& frames,
               std::int64_t startUtcMs, int fps, std::size_t first, std::size_t count,
               bool withSize) {
    int failures = 0;
    std::size_t end = std::min(
        frames.size(), count == static_cast<std::size_t>(-1) ? frames.size() : first + count);
    for (std::size_t i = first; i < end; ++i) {
        std::int64_t utc = startUtcMs + static_cast<std::int64_t>(i) * 1000 / fps;
        if (!FeedOne(store, handle, codec, frames[i], utc, withSize)) ++failures;
    }
    return failures;
}

int FeedTimed(CFsControl& store, FS_HANDLE handle, const std::vector<Frame>& frames,
              std::int64_t startUtcMs) {
    int failures = 0;
    for (const Frame& f : frames) {
        const std::int64_t utc = startUtcMs + f.dtsTicks / 90;
        const _MEDIA_TIME_ time{f.ptsTicks, f.dtsTicks, utc, 1000000 + f.dtsTicks / 90};
        if (!FeedOne(store, handle, FS_CODEC_H264, f, utc, true, &time)) ++failures;
    }
    return failures;
}

int FeedLooped(CFsControl& store, FS_HANDLE handle, int codec, const std::vector<Frame>& clip,
               std::int64_t startUtcMs, int fps, std::int64_t durationMs) {
    int failures = 0;
    const std::int64_t count = durationMs * fps / 1000;
    for (std::int64_t i = 0; i < count && !clip.empty(); ++i) {
        const Frame& f = clip[static_cast<std::size_t>(i) % clip.size()];
        if (!FeedOne(store, handle, codec, f, startUtcMs + i * 1000 / fps, true)) ++failures;
    }
    return failures;
}

Probe FfProbe(const std::string& path) {
    TempDir tmp;
    const std::string out = tmp / "probe.txt";
    Probe p;
    int r = RunProgram(
        {"ffprobe", "-v", "error", "-count_frames", "-show_entries",
         "format=duration,start_time:format_tags=creation_time:stream=codec_name,codec_tag_string,"
         "width,height,nb_read_frames",
         "-of", "default=nw=1", path},
        out);
    std::istringstream in(ReadFile(out));
    std::map<std::string, std::string> kv;
    for (std::string line; std::getline(in, line);) {
        auto eq = line.find('=');
        if (eq != std::string::npos) kv[line.substr(0, eq)] = line.substr(eq + 1);
    }
    p.codec = kv["codec_name"];
    p.codecTag = kv["codec_tag_string"];
    p.width = std::atoi(kv["width"].c_str());
    p.height = std::atoi(kv["height"].c_str());
    p.duration = std::atof(kv["duration"].c_str());
    p.startTime = std::atof(kv["start_time"].c_str());
    p.frames = std::atol(kv["nb_read_frames"].c_str());
    p.creationTime = kv["TAG:creation_time"];
    // Plays: every frame decodes without an error.
    bool decodes =
        RunProgram({"ffmpeg", "-v", "error", "-xerror", "-i", path, "-f", "null", "-"}) == 0;
    p.ok = r == 0 && decodes && !p.codec.empty() && p.frames > 0;
    return p;
}

void Drain(recvault::RecVault& store, char letter) {
    recvault::DriveStore* drive = store.Drive(letter);
    // (Frames held for a failed drive stay queued: no use waiting for them.)
    // (Frames alone wake the writer only at its next sync.)
    for (int i = 0;
         drive != nullptr && i < 2000 && drive->QueuedBytes() != 0 && drive->Health() == 0; ++i) {
        drive->Wake();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
}

std::vector<std::string> SegmentFiles(const std::string& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension();
        if (ext == ".mp4" || ext == ".mkv") out.push_back(it->path().string());
    }
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace zeb::test
