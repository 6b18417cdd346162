#include "camera_db.h"

#include <memory>

#include "config/xml_document.h"
#include "contracts/net_open_sdk.h"

namespace zeb::cameras {

namespace {

struct NamedCode {
    const char* name;
    int code;
};

constexpr NamedCode kPlatforms[] = {{"PLATFORM_UNKNOWN", PLATFORM_UNKNOWN},
                                    {"PLATFORM_DM6441", PLATFORM_DM6441},
                                    {"PLATFORM_DM355", PLATFORM_DM355},
                                    {"PLATFORM_AMBA288", PLATFORM_AMBA288}};
constexpr NamedCode kStreamTypes[] = {{"ST_MPEG4", ST_MPEG4},
                                      {"ST_MJPEG", ST_MJPEG},
                                      {"ST_H264", ST_H264},
                                      {"ST_MAIN", ST_MAIN},
                                      {"ST_SUB", ST_SUB}};
constexpr NamedCode kTransports[] = {{"TRANSFER_RTPUDP", TRANSFER_RTPUDP},
                                     {"TRANSFER_RTPTCP", TRANSFER_RTPTCP},
                                     {"TRANSFER_HTTP", TRANSFER_HTTP}};

template <std::size_t N>
int CodeOf(const NamedCode (&table)[N], std::string_view name, int otherwise) {
    for (const NamedCode& e : table)
        if (name == e.name) return e.code;
    return otherwise;
}

// The table entry of a model, or null.
const controller::CameraModelEntry* FindModel(const controller::ControllerState& s,
                                              std::string_view model) {
    for (int i = 0; i < s.m_nModelCount; ++i)
        if (s.m_pModelTable[static_cast<std::size_t>(i)].strModelName == model)
            return &s.m_pModelTable[static_cast<std::size_t>(i)];
    return nullptr;
}

}  // namespace

int PlatformCodeOfName(std::string_view name) {
    return CodeOf(kPlatforms, name, -1);
}

int ParseVideoType(std::string_view text) {
    return CodeOf(kStreamTypes, text, ST_UNKNOWN);
}

int TransportCodeOfName(std::string_view text) {
    return CodeOf(kTransports, text, -1);
}

int ParseProtocol(std::string_view text) {
    return CodeOf(kTransports, text, TRANSFER_HTTP);
}

bool LoadCameraDB(controller::ControllerState& s, const std::string& path) {
    config::XmlDocument doc;
    if (!doc.load(path)) return false;
    const config::XmlNodeList all = doc.selectNodes("//cameraDB");
    if (all.length() == 0) return true;
    const std::size_t count = all.item(0).childNodes().length();
    s.m_pModelTable = std::make_unique<controller::CameraModelEntry[]>(count);
    s.m_nModelCount = static_cast<int>(count);
    for (std::size_t k = 0; k < count && k + 1 < all.length(); ++k) {
        controller::CameraModelEntry& entry = s.m_pModelTable[k];
        for (const config::XmlNode& child : all.item(k + 1).childNodes()) {
            const std::string name = child.baseName();
            if (name == "ModelName") {
                entry.strModelName = child.text();
            } else if (name == "PlatformName") {
                const int code = PlatformCodeOfName(child.text());
                entry.nPlatform = code < 0 ? PLATFORM_UNKNOWN : code;
            }
        }
    }
    return true;
}

int GetPlatformOfModel(const controller::ControllerState& s, std::string_view model) {
    const controller::CameraModelEntry* e = FindModel(s, model);
    return e != nullptr ? static_cast<int>(e->nPlatform) : PLATFORM_DM6441;
}

std::string GetVideoTypeOfModel(const controller::ControllerState& s, std::string_view model) {
    const controller::CameraModelEntry* e = FindModel(s, model);
    if (e == nullptr) return "ST_UNKNOWN";
    switch (static_cast<int>(e->nPlatform)) {
        case PLATFORM_DM355:
            return "ST_MPEG4";
        case PLATFORM_AMBA288:
            return "ST_MAIN";
        default:
            return "ST_UNKNOWN";
    }
}

std::string GetProtocolOfModel(const controller::ControllerState& s, std::string_view model) {
    const controller::CameraModelEntry* e = FindModel(s, model);
    if (e == nullptr && s.m_nModelCount > 0)
        e = &s.m_pModelTable[static_cast<std::size_t>(s.m_nModelCount - 1)];
    if (e != nullptr && e->nPlatform == PLATFORM_DM355) return "TRANSFER_HTTP";
    return "TRANSFER_RTPTCP";
}

}  // namespace zeb::cameras
