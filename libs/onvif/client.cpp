#include "onvif/client.h"

#include "onvif/camera.h"
#include "onvif/discovery.h"
#include "onvif/events.h"

namespace zeb::onvif {

namespace {

class OnvifClient final : public IOnvifClient {
  public:
    Status Discover(const DiscoverySettings& settings, const std::atomic<bool>* stop,
                    std::vector<DiscoveredDevice>* out) override {
        return onvif::Discover(settings, stop, out);
    }
    std::unique_ptr<IOnvifCamera> OpenCamera(const CameraTarget& target) override {
        return std::make_unique<OnvifCamera>(target);
    }
    std::unique_ptr<IEventSubscription> Subscribe(const CameraTarget& target,
                                                  const EventSettings& settings,
                                                  EventCallback onEvent,
                                                  StateCallback onState) override {
        return std::make_unique<PullPointSubscription>(target, settings, std::move(onEvent),
                                                       std::move(onState));
    }
};

}  // namespace

std::unique_ptr<IOnvifClient> MakeOnvifClient() {
    return std::make_unique<OnvifClient>();
}

}  // namespace zeb::onvif
