// system.xml: the recorder-wide settings. Each setting is the first element of its
// name anywhere in the document ("//WebPort" and so on), its value the element's
// text; the version is every "VerInfo" child of an element "system". A setting
// whose element is missing is neither read nor created.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.h"

namespace zeb::config {

// The settings of system.xml, in the order they are written. A value is empty
// when the file has no element for it (read), or is not to be written (write).
struct SystemValues {
    std::optional<int> webPort;           // "WebPort"
    std::optional<int> remotePort;        // "RemotePort"
    std::optional<int> ddnsEn;            // "DDNSEn"
    std::optional<std::string> ddnsName;  // "DDNSName"
    std::optional<std::string> ddnsId;    // "DDNSID"
    std::optional<std::string> ddnsPw;    // "DDNSPW"
    std::optional<int> preEn;             // "PreEn"
    std::optional<int> preValue;          // "PreValue"
    std::optional<int> postEn;            // "PostEn"
    std::optional<int> postValue;         // "PostValue"
    std::optional<int> diskRecycleEn;     // "DiskRecycleEn"
};

class SystemFile : public ConfigFile {
  public:
    // Every setting whose element the file has; numbers are decimal.
    SystemValues Read() const;
    // Each set value into the first element of its name, one after the other in
    // the order of SystemValues (numbers as "%d"); a missing element is skipped.
    void Write(const SystemValues& values);
    // Sets every "VerInfo" child of every "system" element to version.
    void StampVersion(std::string_view version);
};

}  // namespace zeb::config
