#include "camera_db.h"

#include <memory>

#include "config/camera_db_file.h"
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
const CameraModelEntry* FindModel(const CameraModelTable& s, std::string_view model) {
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

bool LoadCameraDB(CameraModelTable& s, const std::string& path) {
    config::CameraDbFile file;
    if (!file.Load(path)) return false;
    const auto models = file.Entries();
    if (!models) return true;
    s.m_pModelTable = std::make_unique<CameraModelEntry[]>(models->size());
    s.m_nModelCount = static_cast<int>(models->size());
    for (std::size_t k = 0; k < models->size(); ++k) {
        const config::CameraDbEntry& model = (*models)[k];
        CameraModelEntry& entry = s.m_pModelTable[k];
        if (model.modelName) entry.strModelName = *model.modelName;
        if (model.platformName) {
            const int code = PlatformCodeOfName(*model.platformName);
            entry.nPlatform = code < 0 ? PLATFORM_UNKNOWN : code;
        }
    }
    return true;
}

int GetPlatformOfModel(const CameraModelTable& s, std::string_view model) {
    const CameraModelEntry* e = FindModel(s, model);
    return e != nullptr ? e->nPlatform.load() : PLATFORM_DM6441;
}

std::string GetVideoTypeOfModel(const CameraModelTable& s, std::string_view model) {
    const CameraModelEntry* e = FindModel(s, model);
    if (e == nullptr) return "ST_UNKNOWN";
    switch (e->nPlatform.load()) {
        case PLATFORM_DM355:
            return "ST_MPEG4";
        case PLATFORM_AMBA288:
            return "ST_MAIN";
        default:
            return "ST_UNKNOWN";
    }
}

std::string GetProtocolOfModel(const CameraModelTable& s, std::string_view model) {
    const CameraModelEntry* e = FindModel(s, model);
    if (e == nullptr && s.m_nModelCount > 0)
        e = &s.m_pModelTable[static_cast<std::size_t>(s.m_nModelCount - 1)];
    if (e != nullptr && e->nPlatform.load() == PLATFORM_DM355) return "TRANSFER_HTTP";
    return "TRANSFER_RTPTCP";
}

}  // namespace zeb::cameras
