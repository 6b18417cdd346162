// cameraDB.xml, read only: the camera models and the platform each runs on. The
// first "cameraDB" element (found anywhere) counts the entries, one per child node;
// each further "cameraDB" element is the next entry, its values as the children
// "ModelName" and "PlatformName".
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "config/config_file.h"

namespace zeb::config {

// A field is empty when the entry's element lacks that child; of a name given
// twice, the last counts.
struct CameraDbEntry {
    std::optional<std::string> modelName;
    std::optional<std::string> platformName;
};

class CameraDbFile : public ConfigFile {
  public:
    // None when the file has no "cameraDB" element. Else as many entries as the
    // first one counts; an entry without its element stays empty, and elements
    // beyond the count are ignored.
    std::optional<std::vector<CameraDbEntry>> Entries() const;
};

}  // namespace zeb::config
