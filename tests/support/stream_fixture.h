// Real elementary streams made by ffmpeg, cut into frames, fed through WriteEx, and
// segments checked with ffprobe.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "contracts/fs_control.h"
#include "recvault/store.h"

namespace zeb::test {

struct Frame {
    std::vector<std::uint8_t> data;
    bool key = false;
};

// Runs a program (no shell); stdout to outFile when given. Returns its exit status.
int RunProgram(const std::vector<std::string>& argv, const std::string& outFile = "");

// Encodes `seconds` of a test pattern at `fps` with one key frame per `gop` frames and
// cuts it into frames. codec is FS_CODEC_H264, FS_CODEC_H265, FS_CODEC_MPEG4 or FS_CODEC_MJPEG.
std::vector<Frame> MakeFrames(const std::string& folder, int codec, int seconds, int fps, int gop,
                              const std::string& picture = "320x240");

// Feeds frames with stamps startUtcMs + i * 1000 / fps (320x240 given in the record unless
// withSize is false); returns the count of non-zero results.
int FeedFrames(CFsControl& store, FS_HANDLE handle, int codec, const std::vector<Frame>& frames,
               std::int64_t startUtcMs, int fps, std::size_t first = 0,
               std::size_t count = static_cast<std::size_t>(-1), bool withSize = true);

SYSTEMTIME UtcFields(std::int64_t utcMs);
// Options without a space reserve, for folders on the test machine's disk.
recvault::RecVaultOptions TestOptions(int segmentSeconds);
// FS_Open then FS_SetSaveDisk; the first non-zero result.
int OpenStore(CFsControl& store, const char* drives);
// FS_CameraOpen of CameraInfo(chNo, "Cam <n>"); the handle, 0 on failure.
FS_HANDLE OpenChannel(CFsControl& store, int chNo);
_CAMERA_INFO_ CameraInfo(int chNo, const std::string& name);

// ffprobe's view of a file: format duration, start time, codec, picture, counted frames;
// ok only when every frame also decodes without an error.
struct Probe {
    bool ok = false;
    double duration = 0;
    double startTime = 0;
    std::string codec;
    std::string codecTag;  // the sample entry: "avc1", "hvc1", ...
    int width = 0;
    int height = 0;
    long frames = 0;
    std::string creationTime;
};
Probe FfProbe(const std::string& path);

// Waits until the drive's writer has taken every queued frame and had time for its
// periodic work (pacing only; nothing is asserted on time).
void Drain(recvault::RecVault& store, char letter);

// Every segment file (.mp4, .mkv) below a folder, sorted by path.
std::vector<std::string> SegmentFiles(const std::string& folder);

}  // namespace zeb::test
