// libavformat answers a Basic challenge as readily as a Digest one and cannot be told
// otherwise: before it gets a camera's credentials, one DESCRIBE of camlink's own without
// them finds out whether the camera offers Basic alone.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

namespace zeb::camlink {

// True when the camera at an rtsp:// URL with credentials answers a DESCRIBE with a
// challenge of Basic alone. False when it takes Digest, asks for nothing, or cannot be
// asked (not RTSP there): libavformat then meets the camera as it would have.
bool OffersBasicOnly(const std::string& url, const std::atomic<bool>& stop, int waitMs,
                     std::int64_t deadlineMs);

}  // namespace zeb::camlink
