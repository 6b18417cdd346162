// The web server's ONVIF routes. The web server asks the camera itself (the
// user types the credentials on the page; the recorder's one-at-a-time command
// channel is not held for a camera that may take seconds): its profiles with
// their RTSP addresses (without credentials), manufacturer and model. The add
// itself is the ordinary device command; the camera's ONVIF settings (device
// address, profile, event source) go to onvifcameraNN.xml, which the recorder reads.
#pragma once

#include <memory>
#include <string>

#include "contracts/onvif_client.h"

namespace zeb::web {

struct OnvifAnswer {
    int status = 200;
    std::string json;
};

class OnvifApi {
  public:
    OnvifApi(std::unique_ptr<onvif::IOnvifClient> client, std::string xmlFolder,
             onvif::AddressPolicy policy);

    // address: "HOST[:PORT]" or a device service URL (no user part).
    OnvifAnswer Profiles(const std::string& address, const std::string& user,
                         const std::string& password);
    // Writes onvifcameraNN.xml of the channel; events "recorder", "camera" or "both".
    OnvifAnswer SaveCamera(const std::string& chNo, const std::string& deviceUrl,
                           const std::string& profile, const std::string& events);

    // "http://HOST[:PORT]/onvif/device_service" of an address as the page gives it; "" when bad.
    static std::string DeviceUrlOf(const std::string& address);

  private:
    std::unique_ptr<onvif::IOnvifClient> client_;
    std::string xmlFolder_;
    onvif::AddressPolicy policy_;
};

}  // namespace zeb::web
