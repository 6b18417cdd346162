// Fixed locations of the configuration files below the application-data folder.
#pragma once

#include <string>
#include <string_view>

namespace zeb::config {

// "<base>/ZEB NVR/Web/xml", the folder of every configuration file.
std::string XmlFolder(const std::string& basePath);
// "<base>/ZEB NVR/Web/xml/<name>".
std::string XmlFilePath(const std::string& basePath, std::string_view name);

inline constexpr char kDeviceXml[] = "device.xml";
inline constexpr char kScheduleXml[] = "schedule.xml";
inline constexpr char kStorageXml[] = "storage.xml";
inline constexpr char kSystemXml[] = "system.xml";
inline constexpr char kSearchDeviceXml[] = "searchdevice.xml";
inline constexpr char kCameraDbXml[] = "cameraDB.xml";
inline constexpr char kMotionXml[] = "motion.xml";
inline constexpr char kIndentXsl[] = "IndentXML.xsl";
inline constexpr char kSetupIni[] = "setup.ini";

}  // namespace zeb::config
