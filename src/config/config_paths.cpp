#include "config/config_paths.h"

namespace zeb::config {

std::string XmlFolder(const std::string& basePath) {
    return basePath + "/ZEB NVR/Web/xml";
}

std::string XmlFilePath(const std::string& basePath, std::string_view name) {
    std::string path = XmlFolder(basePath);
    path += '/';
    path += name;
    return path;
}

}  // namespace zeb::config
