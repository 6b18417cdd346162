// The SDK's own settings file (camlink.ini): time-outs, motion detection and the
// URL path table, with per-platform overrides. A missing file or key keeps the
// default; a value out of range is clamped.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "contracts/net_open_sdk.h"

namespace zeb::camlink {

struct UrlTable {
    int rtspPort = 554;
    // Path below the host by STREMA_TYPE (index 0..5), without a leading '/'.
    std::array<std::string, 6> rtspPaths{"", "mpeg4", "mjpeg", "h264", "main", "sub"};
    std::string httpMjpegPath = "video.mjpg";
};

struct MotionSettings {
    bool enabled = true;
    // 1..10 (NETSDK_MOTION_SENSITIVITY_*): how small and how faint a change counts;
    // docs/design/motion.md has the table.
    int sensitivity = NETSDK_MOTION_SENSITIVITY_DEFAULT;
    int minDurationMs = 0;  // motion goes on this long before it is raised
    int intervalMs = 900;   // at most one decoded key frame per interval
    // Ignored cells of the 16x9 grid, one word per row, bit (15 - column).
    std::array<std::uint16_t, NETSDK_MOTION_GRID_ROWS> mask{};
};

// The camera's own settings over those of the file; false (and nothing changed) for
// a value out of range.
bool ApplyCameraMotion(const NETSDK_MOTION_SETTINGS& camera, MotionSettings& motion);

struct CamLinkSettings {
    int connectTimeoutSec = 15;  // whole connect: open, describe, first frames
    int ioTimeoutSec = 5;        // any one network wait (unless Connect names one)
    int silenceTimeoutSec = 10;  // connected stream without a packet: session lost
    int stopWaitMs = 2000;       // Disconnect waits this long for the worker to end
    MotionSettings motion;
    std::array<UrlTable, 4> urls;  // by PLATFORM_TYPE

    const UrlTable& TableFor(PLATFORM_TYPE platform) const;
};

CamLinkSettings ParseSettings(std::string_view text);
// The text without leading and trailing white space.
std::string_view TrimBlanks(std::string_view text);
// Defaults when the file is missing or unreadable.
CamLinkSettings LoadSettings(const std::string& path);

}  // namespace zeb::camlink
