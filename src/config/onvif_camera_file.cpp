#include "config/onvif_camera_file.h"

#include <cstdio>

#include "config/config_paths.h"
#include "config/xml_document.h"

namespace zeb::config {

std::string OnvifCameraFileName(int channel) {
    if (channel < 1 || channel > 32) return {};
    char name[32];
    std::snprintf(name, sizeof(name), "onvifcamera%02d.xml", channel);
    return name;
}

OnvifEventSource ParseOnvifEventSource(const std::string& text) {
    if (text == "camera") return OnvifEventSource::kCamera;
    if (text == "both") return OnvifEventSource::kBoth;
    return OnvifEventSource::kRecorder;
}

std::optional<OnvifCameraEntry> ReadOnvifCamera(const std::string& basePath, int channel) {
    const std::string name = OnvifCameraFileName(channel);
    if (name.empty()) return std::nullopt;
    XmlDocument doc;
    if (!doc.load(XmlFilePath(basePath, name))) return std::nullopt;
    XmlNode root = doc.documentElement();
    if (!root || root.baseName() != "onvifcamera") return std::nullopt;
    auto text = [&](const char* query) {
        XmlNode n = doc.selectSingleNode(query);
        return n ? n.text() : std::string();
    };
    OnvifCameraEntry entry;
    entry.channel = channel;
    if (text("//ChNo") != std::to_string(channel)) return std::nullopt;
    entry.deviceUrl = text("//DeviceUrl");
    entry.profile = text("//Profile");
    entry.events = ParseOnvifEventSource(text("//Events"));
    if (entry.deviceUrl.empty()) return std::nullopt;
    return entry;
}

}  // namespace zeb::config
