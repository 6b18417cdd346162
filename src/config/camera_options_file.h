// camera_options.xml: what a camera has beyond its device.xml entry, kept apart so
// device.xml stays as it is laid out. Every "camera" element ("//camera") is one
// camera's entry, its values as the children, each optional:
//   ChNo        1..32, the channel (required; an entry without a usable one is skipped)
//   SubStream   the RTSP URL of the camera's second, smaller stream, for motion
//               detection and live tiles ("" or not given: none). Kept without
//               credentials: the camera's UserID / UserPW of device.xml are used.
//   AllowBasic  1 or 0 (default 0): Basic credentials may be sent to the camera over
//               plain RTSP / HTTP
// The web server writes it (its camera form), the recorder reads it with device.xml.
// A value that is not usable is left out with a problem line; of a ChNo given twice,
// the last entry counts.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "config/config_file.h"

namespace zeb::config {

inline constexpr char kCameraOptionsXml[] = "camera_options.xml";
inline constexpr std::size_t kMaxSubStreamUrl = 255;

struct CameraOptions {
    std::string subStream;  // without credentials; "" none
    bool allowBasic = false;
};

struct CameraOptionsEntry {
    int chNo = 0;
    CameraOptions options;
};

// Why url cannot be a sub stream address ("" when it can: "" itself, or an rtsp:// URL
// with a host, an optional port 1..65535, no blank or control character, at most
// kMaxSubStreamUrl bytes). Credentials in it are allowed: they are split off.
std::string SubStreamProblem(std::string_view url);

// A form's values as an entry: chNo "1".."32", subStream (checked, its credentials
// split off), allowBasic "0" / "1" / "" (0). On a refused value, false and the
// message in problem ("The sub stream address must begin with rtsp://.").
bool ParseCameraOptions(std::string_view chNo, std::string_view subStream,
                        std::string_view allowBasic, CameraOptionsEntry& entry,
                        std::string& problem);

class CameraOptionsFile : public ConfigFile {
  public:
    // The usable entries in document order; a line per value left out
    // ("camera_options.xml: ChNo 3: AllowBasic 7 is not 0 or 1; 0 used.") goes to problems.
    std::vector<CameraOptionsEntry> Entries(std::vector<std::string>& problems) const;
    // Replaces the channel's entry (or adds it; the document is begun when empty);
    // an entry with nothing set removes it. False when a step fails.
    bool Set(const CameraOptionsEntry& entry);
};

}  // namespace zeb::config
