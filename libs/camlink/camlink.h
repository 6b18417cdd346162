// camlink: the camera SDK on FFmpeg. Create one factory per process and hand it
// to the recorder; each session it creates is a CNetOpenSDK.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "contracts/net_open_sdk.h"
#include "platform/clock.h"

namespace zeb::camlink {

using LogFunction = std::function<void(std::string_view)>;

struct CamLinkOptions {
    // The SDK's settings file (camlink.ini); read at every Connect. Empty or
    // missing: defaults.
    std::string settingsPath;
    // Diagnostic lines ("[camlink ch 03] ..."); default: the platform's debug output.
    LogFunction log;
    // Source of the times handed to the callbacks; default: the system clock.
    platform::IClock* clock = nullptr;
};

std::unique_ptr<ICameraSdkFactory> CreateCamLinkFactory(CamLinkOptions options);

// Counters of a session's current (or last) connection.
struct CamLinkStats {
    std::uint64_t packets = 0;    // video frames received (slices joined)
    std::uint64_t bytes = 0;      // their payload
    std::uint64_t keyFrames = 0;  // key frames among them
    std::uint64_t delivered = 0;  // frames handed to the receive-video callback
    std::uint64_t motionEvents = 0;
    std::uint64_t lostPackets = 0;    // RTP sequence gaps (camlink's RTSP receiver)
    std::uint64_t droppedFrames = 0;  // broken or oversized frames it dropped
    bool rtspReceiver = false;        // true: camlink's RTSP receiver, false: libavformat
};

// False when the session is not one of camlink's.
bool GetSessionStats(const CNetOpenSDK& session, CamLinkStats& stats);

}  // namespace zeb::camlink
