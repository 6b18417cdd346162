// The camera model database (cameraDB.xml) and the name tables of device.xml:
// which platform a model runs on, and the stream type and transport it implies.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/channel.h"

namespace zeb::cameras {

struct CameraModelEntry {
    std::string strModelName;
    core::Shared<int> nPlatform = 0;
};

// The camera model table, owned by the camera sessions.
struct CameraModelTable {
    std::unique_ptr<CameraModelEntry[]> m_pModelTable;
    int m_nModelCount = 0;
};

// Loads cameraDB.xml into table.m_pModelTable / m_nModelCount: the first "cameraDB"
// element gives the number of entries (its child nodes), each further one fills the
// next entry; surplus elements are ignored. true when the file loaded.
bool LoadCameraDB(CameraModelTable& table, const std::string& path);

// Platform code of a model (first entry in table order); 1 when it is not listed.
int GetPlatformOfModel(const CameraModelTable& table, std::string_view model);
// "CamVideoType" name of a model.
std::string GetVideoTypeOfModel(const CameraModelTable& table, std::string_view model);
// "CamProtocol" name of a model; an unlisted model takes the last entry's platform.
std::string GetProtocolOfModel(const CameraModelTable& table, std::string_view model);

// Code of a "PlatformName"; -1 for any other text.
int PlatformCodeOfName(std::string_view name);
// Code of a "CamVideoType" name; 0 for any other text.
int ParseVideoType(std::string_view text);
// Code of a "CamProtocol" name; -1 for any other text (the empty text is not a name).
int TransportCodeOfName(std::string_view text);
// Code of a "CamProtocol" name for a camera set up by command: the empty text and
// an unknown name give 2 (TRANSFER_HTTP).
int ParseProtocol(std::string_view text);

}  // namespace zeb::cameras
