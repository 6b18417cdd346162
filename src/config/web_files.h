// The default configuration files shipped with the program, laid into
// "ZEB NVR/Web/xml/" at start-up when they are missing.
#pragma once

#include <string>

#include "contracts/log_sink.h"

namespace zeb::config {

// Files laid down when missing, in this order.
inline constexpr const char* kDefaultWebFiles[] = {
    "system.xml",   "device.xml",    "schedule.xml", "searchdevice.xml",
    "cameraDB.xml", "IndentXML.xsl", "setup.ini",
};

// Where the shipped defaults lie for programs in programFolder:
// "<programFolder>/../share/zeb-nvr/xml" (the build's bin folder, or <prefix>/bin),
// else "<programFolder>/../../share/zeb-nvr/xml" when that one holds system.xml
// (installed programs in <prefix>/lib/zeb-nvr).
std::string DefaultWebFilesFolder(const std::string& programFolder);
// The same for the running program.
std::string DefaultWebFilesFolder();

// Creates "<appDataPath>/ZEB NVR/Web/xml" (new levels 0700) and makes it owner-only,
// copies every default file from sourceFolder that is missing there (mode 0600,
// never overwriting a file that appeared meanwhile), and makes existing
// device.xml and system.xml owner-only. Logs one line per file laid down or
// failed. Returns the number of files that are still missing.
int InstallDefaultWebFiles(const std::string& sourceFolder, const std::string& appDataPath,
                           logging::ILogSink* log);

// Logs one line for each configuration file below "<appDataPath>/ZEB NVR/Web/xml"
// that start-up will not be able to use: "<name> does not load: <reason>." for a
// file that is not well-formed XML (or too large, empty, with a DOCTYPE, ...),
// "<name>: root element <x>, expected <y>." for a document of another kind, and
// "IndentXML.xsl: not a usable stylesheet." A missing storage.xml is not named
// (start-up makes it). Returns the number of lines logged; changes nothing.
int LogUnusableConfigFiles(const std::string& appDataPath, logging::ILogSink& log);

}  // namespace zeb::config
