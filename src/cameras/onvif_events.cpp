#include "cameras/onvif_events.h"

#include <cstdio>

#include "config/onvif_camera_file.h"
#include "contracts/fs_control.h"
#include "contracts/net_open_sdk.h"

namespace zeb::cameras {

void OnvifEventWatch::Gate::PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time,
                                            int arg, void* user, unsigned long value) {
    if (type == static_cast<std::uint32_t>(FS_EVENT_MOTION) && dropMotion.load()) return;
    if (core::ICameraEventSink* sink = inner.load())
        sink->PostCameraEvent(type, ch, time, arg, user, value);
}

OnvifEventWatch::OnvifEventWatch(OnvifEventDeps deps) : deps_(std::move(deps)) {
    for (core::Channel& ch : deps_.channels) {
        Gate& gate = gates_[static_cast<std::size_t>(ch.Index())];
        gate.inner = ch.EventSink();
        ch.SetEventSink(&gate);
    }
    thread_ = std::thread([this] { Run(); });
}

OnvifEventWatch::~OnvifEventWatch() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    for (core::Channel& ch : deps_.channels) {
        Gate& gate = gates_[static_cast<std::size_t>(ch.Index())];
        if (ch.EventSink() == &gate) ch.SetEventSink(gate.inner.load());
    }
}

void OnvifEventWatch::ScanNow() {
    {
        std::lock_guard<std::mutex> hold(lock_);
        scanNow_ = true;
    }
    wake_.notify_all();
}

int OnvifEventWatch::Subscriptions(int index) const {
    return subscriptions_[static_cast<std::size_t>(index)].load();
}

bool OnvifEventWatch::DropsRecorderMotion(int index) const {
    return gates_[static_cast<std::size_t>(index)].dropMotion.load();
}

void OnvifEventWatch::Run() {
    std::unique_lock<std::mutex> hold(lock_);
    while (!stop_) {
        scanNow_ = false;
        hold.unlock();
        Scan();
        hold.lock();
        wake_.wait_for(hold, std::chrono::milliseconds(deps_.scanMs),
                       [this] { return stop_ || scanNow_; });
    }
    hold.unlock();
    for (Watch& w : watches_) w.subscription.reset();
}

void OnvifEventWatch::Scan() {
    const std::string& base = deps_.basePath;
    for (core::Channel& ch : deps_.channels) {
        const auto i = static_cast<std::size_t>(ch.Index());
        Watch& watch = watches_[i];
        onvif::CameraTarget target;
        bool configured = false;
        {
            core::MutexLock slot(ch.m_csSlot);
            configured = ch.m_pNetOpen != nullptr;
            target.credentials = {ch.strUserID, ch.strUserPW};
        }
        // Only a channel with a camera has a file worth reading.
        auto entry = base.empty() || !configured ? std::nullopt
                                                 : config::ReadOnvifCamera(base, ch.Index() + 1);
        const bool wanted =
            configured && entry && entry->events != config::OnvifEventSource::kRecorder;
        gates_[i].dropMotion =
            configured && entry && entry->events == config::OnvifEventSource::kCamera;
        std::string key;
        if (wanted) {
            target.deviceUrl = entry->deviceUrl;
            target.policy = deps_.policy;
            key = target.deviceUrl + '\n' + target.credentials.user + '\n' +
                  target.credentials.password;
        }
        if (key == watch.key) continue;
        watch.subscription.reset();
        watch.key = key;
        if (!wanted) continue;
        const int index = ch.Index();
        watch.subscription = deps_.client.Subscribe(
            target, deps_.settings,
            [this, index](const onvif::CameraEvent& e) { OnEvent(index, e); },
            [this, index](const onvif::Status& s) { OnState(index, s); });
    }
}

void OnvifEventWatch::OnEvent(int index, const onvif::CameraEvent& event) {
    if (!event.active) return;
    core::Channel& ch = deps_.channels.At(index);
    const std::int64_t at = event.utcMs > 0 ? event.utcMs : deps_.clock.UnixMs();
    const bool motion = event.kind == onvif::CameraEvent::Kind::kMotion;
    core::ICameraEventSink* sink = gates_[static_cast<std::size_t>(index)].inner.load();
    if (sink != nullptr)
        sink->PostCameraEvent(
            static_cast<std::uint32_t>(motion ? FS_EVENT_MOTION : FS_EVENT_SENSOR), index,
            platform::UnixMsToLocal(at), NETSDK_MOTION_ON, ch.User(), 0);
}

void OnvifEventWatch::OnState(int index, const onvif::Status& status) {
    const auto i = static_cast<std::size_t>(index);
    if (status.ok() && status.reason == "subscribed") ++subscriptions_[i];
    const std::string reason = status.ok() ? std::string("subscribed") : status.reason;
    {
        std::lock_guard<std::mutex> hold(lock_);
        if (reasons_[i] == reason) return;
        reasons_[i] = reason;
    }
    char prefix[32];
    std::snprintf(prefix, sizeof(prefix), "[%02d] ONVIF events: ", index + 1);
    deps_.log.WriteLog(prefix + reason, 1);
}

}  // namespace zeb::cameras
