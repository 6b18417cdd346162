// Real encoded frames for tests of what consumes a channel's frames: a short test picture
// encoded by the ffmpeg program, cut into frames as the camera library delivers them
// (H.264 and H.265 in Annex B and MPEG-4 with their parameter sets before every key frame,
// MJPEG as one JPEG a frame).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "media/frame.h"

namespace zeb::media::test {

struct SampleFrame {
    std::vector<std::uint8_t> bytes;
    bool key = false;
    std::int64_t ptsMs = 0;  // presentation time from the stream's start
};

struct SampleStreamOptions {
    Codec codec = Codec::kH264;
    int width = 320;
    int height = 240;
    int frameRate = 25;
    int frames = 50;
    int gop = 25;  // frames from one key frame to the next
};

// False with a message when ffmpeg is missing or the stream cannot be made.
bool MakeSampleStream(const SampleStreamOptions& options, std::vector<SampleFrame>& frames,
                      std::string& error);

// The view of one sample frame as a channel's sinks get it.
FrameView SampleView(const SampleFrame& frame, const SampleStreamOptions& options, int channel,
                     std::uint64_t sequence);

}  // namespace zeb::media::test
