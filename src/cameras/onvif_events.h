// The events of cameras added by ONVIF: per channel, its onvifcameraNN.xml says
// whether the recorder's own detector, the camera's events, or both start event
// recording. A watch thread of its own compares the files and the channels'
// records every few seconds (and when woken) and keeps one PullPoint
// subscription per channel that wants the camera's events; the camera's motion
// goes into the channel's event sink as FS_EVENT_MOTION (the path of the SDK's
// motion callback), its digital inputs as FS_EVENT_SENSOR. With "camera" only,
// the SDK's own motion events of that channel are dropped by the channel's gate.
// Neither the camera threads nor the loop ever wait for a camera here.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "contracts/log_sink.h"
#include "contracts/onvif_client.h"
#include "core/channel.h"
#include "platform/clock.h"

namespace zeb::cameras {

struct OnvifEventDeps {
    core::ChannelTable& channels;
    logging::ILogSink& log;
    platform::IClock& clock;
    onvif::IOnvifClient& client;
    std::string basePath;  // the application-data folder (the files are in its "ZEB NVR/Web/xml")
    onvif::EventSettings settings = {};
    onvif::AddressPolicy policy = {};
    int scanMs = 5000;
};

class OnvifEventWatch {
  public:
    // Takes every channel's event sink behind its gate and starts the watch thread.
    explicit OnvifEventWatch(OnvifEventDeps deps);
    // Stops the thread and every subscription, and gives the channels their sinks back.
    ~OnvifEventWatch();
    OnvifEventWatch(const OnvifEventWatch&) = delete;
    OnvifEventWatch& operator=(const OnvifEventWatch&) = delete;

    // Compares files and records now rather than at the next scan.
    void ScanNow();
    // Subscriptions made for the channel (index 0..31) so far; tests.
    int Subscriptions(int index) const;
    // True while the channel's own (SDK) motion events are dropped.
    bool DropsRecorderMotion(int index) const;

  private:
    // Between the SDK's event callbacks and the sink they had: drops the SDK's motion
    // when the camera's events alone count.
    class Gate final : public core::ICameraEventSink {
      public:
        void PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg,
                             void* user, unsigned long value) override;
        std::atomic<core::ICameraEventSink*> inner{nullptr};
        std::atomic<bool> dropMotion{false};
    };
    struct Watch {
        std::string key;  // what the subscription was made for
        std::unique_ptr<onvif::IEventSubscription> subscription;
    };

    void Run();
    void Scan();
    void OnEvent(int index, const onvif::CameraEvent& event);
    void OnState(int index, const onvif::Status& status);

    OnvifEventDeps deps_;
    std::array<Gate, core::kChannelCount> gates_;
    std::array<Watch, core::kChannelCount> watches_;  // the watch thread's only
    std::array<std::atomic<int>, core::kChannelCount> subscriptions_{};
    mutable std::mutex lock_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool scanNow_ = false;
    std::array<std::string, core::kChannelCount> reasons_;  // under lock_
    std::thread thread_;
};

}  // namespace zeb::cameras
