// A channel's latest picture as a JPEG: its frames from the latest key frame on are decoded
// (libavcodec) when a snapshot is asked for, scaled keeping the aspect (libswscale) and
// encoded with the MJPEG encoder. An MJPEG camera's latest JPEG goes out as it came unless
// another width is asked for.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "webserver/live_hub.h"

struct AVCodecParameters;

namespace zeb::web {

inline constexpr int kMinSnapshotWidth = 16;
inline constexpr int kMaxSnapshotWidth = 3840;

// width 0 keeps the picture's width; a larger width than the picture's is not scaled up.
// False with a reason when no picture could be made.
bool EncodeSnapshot(const LatestFrames& latest, int width, std::vector<std::uint8_t>& jpeg,
                    std::string& error);
// The same of one recorded key frame, its stream's parameters as its container gives them (the
// parameter sets of a length-prefixed stream are in their extradata).
bool EncodeRecordedSnapshot(const AVCodecParameters& params, std::span<const std::uint8_t> frame,
                            int width, std::vector<std::uint8_t>& jpeg, std::string& error);

}  // namespace zeb::web
