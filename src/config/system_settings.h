// system.xml at start-up: the version stamp.
#pragma once

#include <string>

namespace zeb::config {

inline constexpr char kVerInfoText[] = "ZEB NVR v1.0.12.0621";

// Loads "<appDataPath>/ZEB NVR/Web/xml/system.xml" into a document of its own,
// sets every "VerInfo" child of a "system" element to kVerInfoText and saves the
// file (not re-indented). False only when the file does not load.
bool Update_SystemXML(const std::string& appDataPath);

}  // namespace zeb::config
