// Each camera's options (camera_options.xml, owned by config/camera_options_file) for
// the camera form: read and saved here, read by the recorder with device.xml.
#pragma once

#include <mutex>
#include <string>

#include "webserver/httplib_fwd.h"

namespace zeb::web {

class CameraOptionsApi {
  public:
    explicit CameraOptionsApi(std::string xmlFolder);

    // GET /api/camera-options: {"ok":true,"cameras":[{"ch":1,"subStream":"rtsp://…",
    // "allowBasic":false}]}, the addresses without credentials.
    void HandleGet(httplib::Response& res);
    // POST /api/camera-options: ChNo, SubStream ("" none), AllowBasic (0/1); a value
    // refused answers 400 with its message and changes nothing.
    void HandleSet(const httplib::Request& req, httplib::Response& res);
    // The channel's entry goes (its camera was removed); false when it could not be saved.
    bool Remove(int chNo);

  private:
    std::string Path() const;

    const std::string xmlFolder_;
    std::mutex mutex_;  // one change of the file at a time
};

}  // namespace zeb::web
