#include "config/camera_db_file.h"

#include "config/xml_document.h"

namespace zeb::config {

std::optional<std::vector<CameraDbEntry>> CameraDbFile::Entries() const {
    const XmlNodeList all = Doc().selectNodes("//cameraDB");
    if (all.length() == 0) return std::nullopt;
    std::vector<CameraDbEntry> entries(all.item(0).childNodes().length());
    for (std::size_t k = 0; k < entries.size() && k + 1 < all.length(); ++k) {
        for (const XmlNode& child : all.item(k + 1).childNodes()) {
            const std::string name = child.baseName();
            if (name == "ModelName") {
                entries[k].modelName = child.text();
            } else if (name == "PlatformName") {
                entries[k].platformName = child.text();
            }
        }
    }
    return entries;
}

}  // namespace zeb::config
