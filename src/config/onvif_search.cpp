#include "config/onvif_search.h"

#include "config/config_paths.h"
#include "config/xml_document.h"
#include "platform/text_rules.h"

namespace zeb::config {

namespace {

void AppendTextChild(XmlDocument& doc, XmlNode parent, const char* name, const std::string& text) {
    XmlNode child = doc.createElement(name);
    child.setText(text);
    parent.appendChild(child);
}

// Host and port of "http://HOST[:PORT]/...".
void HostAndPort(const std::string& url, std::string* host, std::string* port) {
    std::string rest = url.rfind("http://", 0) == 0 ? url.substr(7) : url;
    rest = rest.substr(0, rest.find('/'));
    const auto colon = rest.find(':');
    *host = rest.substr(0, colon);
    *port = colon == std::string::npos ? "80" : rest.substr(colon + 1);
}

}  // namespace

bool WriteOnvifDevices(const std::string& path,
                       const std::vector<onvif::DiscoveredDevice>& devices) {
    XmlDocument doc;
    if (!doc.loadXML("<?xml version=\"1.0\" encoding=\"UTF-8\"?><onvifdevices/>")) return false;
    int index = 0;
    for (const onvif::DiscoveredDevice& d : devices) {
        if (d.xaddrs.empty()) continue;
        std::string host, port;
        HostAndPort(d.xaddrs.front(), &host, &port);
        XmlNode entry = doc.createElement("onvifdevice");
        AppendTextChild(doc, entry, "SearchIndex", std::to_string(++index));
        AppendTextChild(doc, entry, "CamName", platform::CleanCameraText(d.name));
        AppendTextChild(doc, entry, "CamModel", platform::CleanCameraText(d.hardware));
        AppendTextChild(doc, entry, "CamIP", host);
        AppendTextChild(doc, entry, "CamPort", port);
        AppendTextChild(doc, entry, "DeviceUrl", d.xaddrs.front());
        AppendTextChild(doc, entry, "Location", platform::CleanCameraText(d.location));
        doc.documentElement().appendChild(entry);
    }
    return doc.save(path);
}

OnvifSearch::OnvifSearch(CSilverlightMenu& config, logging::ILogSink& log, scout::LoopPoster post,
                         OnvifDiscover discover, onvif::DiscoverySettings settings)
    : config_(config),
      log_(log),
      post_(std::move(post)),
      discover_(std::move(discover)),
      settings_(std::move(settings)) {}

OnvifSearch::~OnvifSearch() {
    Stop();
}

int OnvifSearch::Start() {
    if (!discover_ || !post_) return -1;
    Stop();
    stop_ = false;
    const int generation = ++*generation_;
    const std::string path = XmlFilePath(config_.m_strBasePath, kOnvifDeviceXml);
    worker_ = std::thread([this, generation, path, current = generation_] {
        std::vector<onvif::DiscoveredDevice> found;
        onvif::Status s = discover_(settings_, &stop_, &found);
        if (s.code == onvif::kErrStopped) return;
        if (!s.ok()) log_.WriteLog("ONVIF search failed: " + s.reason, 1);
        // The file is written on the loop, and only for the search still current.
        post_([this, generation, path, current, found = std::move(found)] {
            if (current->load() != generation) return;
            if (WriteOnvifDevices(path, found)) ++completed_;
        });
    });
    return 0;
}

void OnvifSearch::Stop() {
    stop_ = true;
    if (worker_.joinable()) worker_.join();
    ++*generation_;
}

}  // namespace zeb::config
