#include "webserver/camera_options_api.h"

#include <httplib.h>

#include "config/camera_options_file.h"
#include "webserver/json_answer.h"

namespace zeb::web {
namespace {

using platform::JsonString;

std::string EntriesJson(const config::CameraOptionsFile& file) {
    std::vector<std::string> problems;
    std::string list;
    for (const config::CameraOptionsEntry& e : file.Entries(problems)) {
        if (!list.empty()) list += ",";
        list += "{\"ch\":" + std::to_string(e.chNo) +
                ",\"subStream\":" + JsonString(e.options.subStream) +
                ",\"allowBasic\":" + (e.options.allowBasic ? "true" : "false") + "}";
    }
    return "{\"ok\":true,\"cameras\":[" + list + "]}";
}

}  // namespace

CameraOptionsApi::CameraOptionsApi(std::string xmlFolder) : xmlFolder_(std::move(xmlFolder)) {}

std::string CameraOptionsApi::Path() const {
    return xmlFolder_ + "/" + config::kCameraOptionsXml;
}

void CameraOptionsApi::HandleGet(httplib::Response& res) {
    std::lock_guard lock(mutex_);
    config::CameraOptionsFile file;
    file.Load(Path());  // missing: no options
    SendJson(res, 200, EntriesJson(file));
}

void CameraOptionsApi::HandleSet(const httplib::Request& req, httplib::Response& res) {
    config::CameraOptionsEntry entry;
    std::string problem;
    if (!config::ParseCameraOptions(req.get_param_value("ChNo"), req.get_param_value("SubStream"),
                                    req.get_param_value("AllowBasic"), entry, problem)) {
        SendError(res, 400, problem);
        return;
    }
    std::lock_guard lock(mutex_);
    config::CameraOptionsFile file;
    file.Load(Path());
    if (!file.Set(entry) || !file.Save(Path())) {
        SendError(res, 500, "The camera options could not be saved.");
        return;
    }
    SendJson(res, 200, EntriesJson(file));
}

bool CameraOptionsApi::Remove(int chNo) {
    std::lock_guard lock(mutex_);
    config::CameraOptionsFile file;
    if (!file.Load(Path())) return true;  // none kept
    return file.Set({chNo, {}}) && file.Save(Path());
}

}  // namespace zeb::web
