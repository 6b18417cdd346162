#include "onvif/camera.h"

#include <chrono>
#include <cstdlib>

#include "onvif/address.h"
#include "platform/text_rules.h"

namespace zeb::onvif {

namespace {

constexpr char kDeviceNs[] = "http://www.onvif.org/ver10/device/wsdl";
constexpr char kMediaNs[] = "http://www.onvif.org/ver10/media/wsdl";
constexpr char kMedia2Ns[] = "http://www.onvif.org/ver20/media/wsdl";
constexpr char kEventsNs[] = "http://www.onvif.org/ver10/events/wsdl";
constexpr std::size_t kMaxText = 128;

std::string Action(const char* ns, const char* name) {
    return std::string(ns) + "/" + name;
}

int Number(const std::string& text) {
    return static_cast<int>(std::strtol(text.c_str(), nullptr, 10));
}

std::string Clean(const std::string& text) {
    return platform::CleanCameraText(text, kMaxText);
}

// A service address the camera gave, on the device's host; "" when it does not parse.
std::string Service(const std::string& xaddr, const std::string& deviceUrl) {
    auto moved = OnCameraHost(xaddr, deviceUrl);
    return moved && moved->rfind("http://", 0) == 0 ? *moved : std::string();
}

std::int64_t NowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace

std::vector<MediaProfile> ParseProfiles(const Element& body, bool media2) {
    std::vector<MediaProfile> out;
    const Element* response = body.Child("GetProfilesResponse");
    if (response == nullptr) return out;
    for (const Element* p : response->Children("Profiles")) {
        MediaProfile profile;
        profile.token = Clean(p->Attribute("token"));
        if (profile.token.empty()) continue;
        profile.name = Clean(p->FindText("Name"));
        profile.media2 = media2;
        const Element* encoder = p->Find(media2 ? "VideoEncoder" : "VideoEncoderConfiguration");
        if (encoder != nullptr) {
            profile.encoding = Clean(encoder->FindText("Encoding"));
            if (const Element* r = encoder->Find("Resolution")) {
                profile.width = Number(r->FindText("Width"));
                profile.height = Number(r->FindText("Height"));
            }
        }
        out.push_back(std::move(profile));
    }
    return out;
}

CameraServices ParseServices(const Element& body, const std::string& deviceUrl) {
    CameraServices s;
    if (const Element* services = body.Child("GetServicesResponse")) {
        for (const Element* service : services->Children("Service")) {
            const std::string ns = service->FindText("Namespace");
            const std::string addr = Service(service->FindText("XAddr"), deviceUrl);
            if (ns == kMediaNs) s.media = addr;
            if (ns == kMedia2Ns) s.media2 = addr;
            if (ns == kEventsNs) s.events = addr;
        }
        s.pullPoint = !s.events.empty();
        return s;
    }
    const Element* caps = body.Find("Capabilities");
    if (caps == nullptr) return s;
    if (const Element* media = caps->Child("Media"))
        s.media = Service(media->FindText("XAddr"), deviceUrl);
    if (const Element* events = caps->Child("Events")) {
        s.events = Service(events->FindText("XAddr"), deviceUrl);
        s.pullPoint = !s.events.empty() && events->FindText("WSPullPointSupport") == "true";
    }
    return s;
}

std::optional<std::int64_t> ParseSystemTime(const Element& body) {
    const Element* utc = body.Find("UTCDateTime");
    if (utc == nullptr) return std::nullopt;
    const Element* date = utc->Child("Date");
    const Element* time = utc->Child("Time");
    if (date == nullptr || time == nullptr) return std::nullopt;
    char text[48];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02dT%02d:%02d:%02dZ",
                  Number(date->FindText("Year")), Number(date->FindText("Month")),
                  Number(date->FindText("Day")), Number(time->FindText("Hour")),
                  Number(time->FindText("Minute")), Number(time->FindText("Second")));
    return ParseUtc(text);
}

Status OnvifCamera::Ask(const std::string& url, const char* action, const std::string& body,
                        Envelope* out, bool secure) {
    SoapRequest request;
    request.url = url;
    request.action = action;
    request.body = body;
    request.secure = secure;
    return soap_.Call(request, out);
}

Status OnvifCamera::Connect() {
    if (Status s = CheckDeviceUrl(DeviceUrl(), soap_.Target().policy); !s.ok()) return s;
    Envelope answer;
    const std::string timeAction = Action(kDeviceNs, "GetSystemDateAndTime");
    const std::int64_t before = NowMs();
    Status s = Ask(DeviceUrl(), timeAction.c_str(), "<tds:GetSystemDateAndTime/>", &answer, false);
    if (!s.ok()) return s;
    auto cameraMs = ParseSystemTime(answer.body);
    std::string note;
    if (cameraMs) {
        // The camera's seconds against the middle of our request.
        const std::int64_t offset = *cameraMs - (before + NowMs()) / 2;
        const std::int64_t seconds = offset / 1000;
        soap_.SetClockOffsetMs(std::llabs(seconds) >= 1 ? offset : 0);
        if (std::llabs(seconds) > kMaxClockSkewSeconds)
            note = "camera clock differs from ours by " + std::to_string(seconds) + " s";
    }
    const std::string servicesAction = Action(kDeviceNs, "GetServices");
    s = Ask(
        DeviceUrl(), servicesAction.c_str(),
        "<tds:GetServices><tds:IncludeCapability>false</tds:IncludeCapability></tds:GetServices>",
        &answer);
    if (s.ok()) services_ = ParseServices(answer.body, DeviceUrl());
    if (!s.ok() || services_.media.empty()) {
        const std::string capsAction = Action(kDeviceNs, "GetCapabilities");
        Status caps = Ask(
            DeviceUrl(), capsAction.c_str(),
            "<tds:GetCapabilities><tds:Category>All</tds:Category></tds:GetCapabilities>", &answer);
        if (!caps.ok()) return caps;
        CameraServices fromCaps = ParseServices(answer.body, DeviceUrl());
        if (services_.media.empty()) services_.media = fromCaps.media;
        if (services_.events.empty()) services_.events = fromCaps.events;
        services_.pullPoint = services_.pullPoint || fromCaps.pullPoint;
    }
    connected_ = true;
    return {kOk, note};
}

Status OnvifCamera::GetDeviceInformation(DeviceInformation* out) {
    Envelope answer;
    const std::string action = Action(kDeviceNs, "GetDeviceInformation");
    Status s = Ask(DeviceUrl(), action.c_str(), "<tds:GetDeviceInformation/>", &answer);
    if (!s.ok()) return s;
    const Element* r = answer.body.Child("GetDeviceInformationResponse");
    if (r == nullptr) return {kErrMalformed, "camera's answer is not GetDeviceInformationResponse"};
    if (out != nullptr) {
        out->manufacturer = Clean(r->FindText("Manufacturer"));
        out->model = Clean(r->FindText("Model"));
        out->firmwareVersion = Clean(r->FindText("FirmwareVersion"));
        out->serialNumber = Clean(r->FindText("SerialNumber"));
        out->hardwareId = Clean(r->FindText("HardwareId"));
    }
    return {};
}

Status OnvifCamera::GetProfiles(std::vector<MediaProfile>* out) {
    if (!connected_) {
        if (Status s = Connect(); !s.ok()) return s;
    }
    if (services_.media.empty() && services_.media2.empty())
        return {kErrNotOffered, "camera offers no media service"};
    std::vector<MediaProfile> profiles;
    Envelope answer;
    Status media;
    if (!services_.media.empty()) {
        const std::string action = Action(kMediaNs, "GetProfiles");
        media = Ask(services_.media, action.c_str(), "<trt:GetProfiles/>", &answer);
        if (media.ok()) profiles = ParseProfiles(answer.body, false);
    }
    if (!services_.media2.empty()) {
        const std::string action = Action(kMedia2Ns, "GetProfiles");
        Status s = Ask(services_.media2, action.c_str(),
                       "<tr2:GetProfiles><tr2:Type>All</tr2:Type></tr2:GetProfiles>", &answer);
        if (s.ok()) {
            // Media2 adds what Media cannot describe (H.265); a token Media lists stays Media's.
            for (MediaProfile& p : ParseProfiles(answer.body, true)) {
                bool listed = false;
                for (const MediaProfile& have : profiles) listed = listed || have.token == p.token;
                if (!listed) profiles.push_back(std::move(p));
            }
        } else if (services_.media.empty() || !media.ok()) {
            return media.ok() || services_.media.empty() ? s : media;
        }
    } else if (!media.ok()) {
        return media;
    }
    if (out != nullptr) *out = std::move(profiles);
    return {};
}

Status OnvifCamera::MediaUri(const MediaProfile& profile, const char* what,
                             const std::string& setup, std::string* uri) {
    if (!connected_) {
        if (Status s = Connect(); !s.ok()) return s;
    }
    // The token goes into the request as it is: only plain tokens pass.
    if (profile.token.empty() || profile.token.find_first_of("<>&\"'") != std::string::npos)
        return {kErrMalformed, "profile token refused"};
    const bool media2 = profile.media2 && !services_.media2.empty();
    const std::string& url = media2 ? services_.media2 : services_.media;
    if (url.empty()) return {kErrNotOffered, "camera offers no media service"};
    const char* prefix = media2 ? "tr2:" : "trt:";
    const std::string action = Action(media2 ? kMedia2Ns : kMediaNs, what);
    std::string body = std::string("<") + prefix + what + ">" + setup + "<" + prefix +
                       "ProfileToken>" + profile.token + "</" + prefix + "ProfileToken></" +
                       prefix + what + ">";
    Envelope answer;
    if (Status s = Ask(url, action.c_str(), body, &answer); !s.ok()) return s;
    const std::string response = std::string(what) + "Response";
    const Element* r = answer.body.Child(response);
    if (r == nullptr) return {kErrMalformed, "camera's answer is not " + response};
    const std::string given = r->FindText("Uri");
    auto moved = OnCameraHost(given, DeviceUrl());
    if (given.empty() || !moved) return {kErrMalformed, "camera gave no usable address"};
    if (uri != nullptr) *uri = *moved;
    return {};
}

Status OnvifCamera::GetStreamUri(const MediaProfile& profile, StreamTransport transport,
                                 std::string* uri) {
    const bool tcp = transport == StreamTransport::kRtspTcp;
    std::string setup;
    if (profile.media2 && !services_.media2.empty())
        setup = std::string("<tr2:Protocol>") + (tcp ? "RTSP" : "RtspUnicast") + "</tr2:Protocol>";
    else
        setup = std::string(
                    "<trt:StreamSetup><tt:Stream>RTP-Unicast</tt:Stream><tt:Transport>"
                    "<tt:Protocol>") +
                (tcp ? "RTSP" : "UDP") + "</tt:Protocol></tt:Transport></trt:StreamSetup>";
    return MediaUri(profile, "GetStreamUri", setup, uri);
}

Status OnvifCamera::GetSnapshotUri(const MediaProfile& profile, std::string* uri) {
    return MediaUri(profile, "GetSnapshotUri", "", uri);
}

}  // namespace zeb::onvif
