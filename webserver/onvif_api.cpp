#include "webserver/onvif_api.h"

#include <cstdio>
#include <cstdlib>

#include "platform/text_rules.h"
#include "webserver/web_files.h"

namespace zeb::web {

namespace {

using platform::JsonString;

OnvifAnswer Error(int status, const std::string& message) {
    return {status, "{\"ok\":false,\"error\":" + JsonString(message) + "}"};
}

bool PlainToken(const std::string& text, std::size_t max) {
    if (text.empty() || text.size() > max) return false;
    for (char c : text)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.')
            return false;
    return true;
}

std::string XmlText(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '&')
            out += "&amp;";
        else if (c == '<')
            out += "&lt;";
        else if (c == '>')
            out += "&gt;";
        else
            out += c;
    }
    return out;
}

}  // namespace

OnvifApi::OnvifApi(std::unique_ptr<onvif::IOnvifClient> client, std::string xmlFolder,
                   onvif::AddressPolicy policy)
    : client_(std::move(client)), xmlFolder_(std::move(xmlFolder)), policy_(std::move(policy)) {}

std::string OnvifApi::DeviceUrlOf(const std::string& address) {
    if (address.size() > 256) return {};
    if (address.rfind("http://", 0) == 0) {
        // Only the device service path of a found camera; the host is checked by the library.
        for (char c : address)
            if (static_cast<unsigned char>(c) <= ' ' || c == '@' || c == '"' || c == '<' ||
                c == '>')
                return {};
        return address;
    }
    for (char c : address)
        if (!std::isdigit(static_cast<unsigned char>(c)) && c != '.' && c != ':') return {};
    if (address.empty()) return {};
    return "http://" + address + "/onvif/device_service";
}

OnvifAnswer OnvifApi::Profiles(const std::string& address, const std::string& user,
                               const std::string& password) {
    onvif::CameraTarget target;
    target.deviceUrl = DeviceUrlOf(address);
    if (target.deviceUrl.empty()) return Error(400, "The camera address must be IPv4[:port].");
    target.credentials = {user, password};
    target.policy = policy_;
    auto camera = client_->OpenCamera(target);
    onvif::Status s = camera->Connect();
    if (!s.ok()) return Error(502, s.reason);
    const std::string clockNote = s.reason;
    onvif::DeviceInformation info;
    if (s = camera->GetDeviceInformation(&info); !s.ok()) return Error(502, s.reason);
    std::vector<onvif::MediaProfile> profiles;
    if (s = camera->GetProfiles(&profiles); !s.ok()) return Error(502, s.reason);
    std::string list;
    for (const onvif::MediaProfile& p : profiles) {
        std::string uri;
        if (!camera->GetStreamUri(p, onvif::StreamTransport::kRtspTcp, &uri).ok()) continue;
        if (!list.empty()) list += ",";
        list += "{\"token\":" + JsonString(p.token) + ",\"name\":" + JsonString(p.name) +
                ",\"encoding\":" + JsonString(p.encoding) +
                ",\"width\":" + std::to_string(p.width) +
                ",\"height\":" + std::to_string(p.height) +
                ",\"media2\":" + (p.media2 ? "true" : "false") +
                ",\"uri\":" + JsonString(platform::SplitUrlCredentials(uri).url) + "}";
    }
    return {200, "{\"ok\":true,\"deviceUrl\":" + JsonString(target.deviceUrl) +
                     ",\"manufacturer\":" + JsonString(info.manufacturer) + ",\"model\":" +
                     JsonString(info.model) + ",\"clock\":" + JsonString(clockNote) +
                     ",\"events\":" + (camera->Services().pullPoint ? "true" : "false") +
                     ",\"profiles\":[" + list + "]}"};
}

OnvifAnswer OnvifApi::SaveCamera(const std::string& chNo, const std::string& deviceUrl,
                                 const std::string& profile, const std::string& events) {
    char* end = nullptr;
    const long ch = std::strtol(chNo.c_str(), &end, 10);
    if (chNo.empty() || *end != '\0' || ch < 1 || ch > 32)
        return Error(400, "The channel number must be 1 to 32.");
    const std::string url = DeviceUrlOf(deviceUrl);
    if (url.empty() || url != deviceUrl) return Error(400, "The device address is not valid.");
    if (!PlainToken(profile, 64)) return Error(400, "The profile is not valid.");
    if (events != "recorder" && events != "camera" && events != "both")
        return Error(400, "Events must be recorder, camera or both.");
    char name[32];
    std::snprintf(name, sizeof(name), "onvifcamera%02ld.xml", ch);
    const std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<onvifcamera>\n\t<ChNo>" +
                            std::to_string(ch) + "</ChNo>\n\t<DeviceUrl>" + XmlText(url) +
                            "</DeviceUrl>\n\t<Profile>" + profile + "</Profile>\n\t<Events>" +
                            events + "</Events>\n</onvifcamera>\n";
    if (!WriteFileAtomic(xmlFolder_ + "/" + name, xml))
        return Error(500, "The settings could not be saved.");
    return {200, "{\"ok\":true}"};
}

}  // namespace zeb::web
