// One camera's device and media services.
#pragma once

#include "contracts/onvif_client.h"
#include "onvif/soap.h"

namespace zeb::onvif {

// A clock skew the camera is told of (Connect's reason), in seconds.
inline constexpr std::int64_t kMaxClockSkewSeconds = 5;

// The profiles of a GetProfiles answer (Media or Media2).
std::vector<MediaProfile> ParseProfiles(const Element& body, bool media2);
// The service addresses of a GetServices or GetCapabilities answer, on the device's host.
CameraServices ParseServices(const Element& body, const std::string& deviceUrl);
// The camera's UTC time of a GetSystemDateAndTime answer (unix ms).
std::optional<std::int64_t> ParseSystemTime(const Element& body);

class OnvifCamera final : public IOnvifCamera {
  public:
    explicit OnvifCamera(CameraTarget target) : soap_(std::move(target)) {}
    Status Connect() override;
    std::int64_t ClockOffsetSeconds() const override { return soap_.ClockOffsetMs() / 1000; }
    const CameraServices& Services() const override { return services_; }
    Status GetDeviceInformation(DeviceInformation* out) override;
    Status GetProfiles(std::vector<MediaProfile>* out) override;
    Status GetStreamUri(const MediaProfile& profile, StreamTransport transport,
                        std::string* uri) override;
    Status GetSnapshotUri(const MediaProfile& profile, std::string* uri) override;

    SoapClient& Soap() { return soap_; }

  private:
    Status Ask(const std::string& url, const char* action, const std::string& body, Envelope* out,
               bool secure = true);
    Status MediaUri(const MediaProfile& profile, const char* what, const std::string& setup,
                    std::string* uri);
    std::string DeviceUrl() const { return soap_.Target().deviceUrl; }

    SoapClient soap_;
    CameraServices services_;
    bool connected_ = false;
};

}  // namespace zeb::onvif
