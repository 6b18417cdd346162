// A camera's events through one PullPoint subscription on a thread of its own:
// CreatePullPointSubscription, PullMessages long-polls, Renew before the
// subscription ends, a new subscription after any failure (a camera restart
// forgets its subscriptions), Unsubscribe when stopped.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "contracts/onvif_client.h"
#include "onvif/envelope.h"

namespace zeb::onvif {

// Motion and digital-input events of a PullMessages answer (other topics are
// left out); the camera's times corrected by its clock offset.
std::vector<CameraEvent> ParseNotifications(const Element& body, std::int64_t clockOffsetMs);

class OnvifCamera;

class PullPointSubscription final : public IEventSubscription {
  public:
    PullPointSubscription(CameraTarget target, EventSettings settings, EventCallback onEvent,
                          StateCallback onState);
    ~PullPointSubscription() override;
    PullPointSubscription(const PullPointSubscription&) = delete;
    PullPointSubscription& operator=(const PullPointSubscription&) = delete;

    Status LastStatus() const override;
    int Subscriptions() const override { return subscriptions_.load(); }

  private:
    void Run();
    // One subscription from its creation to its failure or the stop.
    void Subscription(OnvifCamera& camera);
    void Report(Status status);

    CameraTarget target_;
    EventSettings settings_;
    EventCallback onEvent_;
    StateCallback onState_;
    std::atomic<bool> stop_{false};
    std::atomic<int> subscriptions_{0};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    Status status_;
    std::thread thread_;
};

}  // namespace zeb::onvif
