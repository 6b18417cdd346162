// The SDK's own settings file (camlink.ini): time-outs, motion detection and the
// URL path table, with per-platform overrides. A missing file or key keeps the
// default; a value out of range is clamped.
#pragma once

#include <array>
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
    // 1..10: a compared frame is "moving" when more than (11 - sensitivity) percent
    // of its pixels changed by more than pixelDelta grey levels.
    int sensitivity = 6;
    int pixelDelta = 24;
    int intervalMs = 500;  // at most one decoded key frame per interval
    int width = 64;        // size of the grey comparison picture
    int height = 48;
};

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
