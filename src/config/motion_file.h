// motion.xml, read only: the motion detection of each camera, apart from device.xml.
// Every "camera" element (found anywhere, "//camera") is one camera's entry, its
// values as the children, each optional:
//   ChNo           1..32, the channel (required; an entry without a usable one is skipped)
//   Enabled        1 or 0 (default 1)
//   Sensitivity    1..10; 1 only large changes, 10 the smallest
//   MinDurationMs  0..60000: motion goes on this long before it is raised
//                  (either not given: camlink.ini's value, by default 5 and 0)
//   Mask           the ignored cells of the 16x9 grid: 9 rows top to bottom, each 4 hex
//                  digits (the first digit's high bit is the row's leftmost cell);
//                  blanks and commas between them are allowed. Default: none ignored.
// A value out of range is clamped, one that does not parse is left out; each
// such case gives a problem line. Of a ChNo given twice, the last entry counts.
#pragma once

#include <string>
#include <vector>

#include "config/config_file.h"
#include "contracts/net_open_sdk.h"

namespace zeb::config {

struct MotionEntry {
    int chNo = 0;
    NETSDK_MOTION_SETTINGS settings;  // a value not given: the SDK's own
};

class MotionFile : public ConfigFile {
  public:
    // The usable entries in document order; a line per value refused or clamped
    // ("motion.xml: ChNo 3: Sensitivity 12 out of 1..10; 10 used.") goes to problems.
    std::vector<MotionEntry> Entries(std::vector<std::string>& problems) const;
};

}  // namespace zeb::config
