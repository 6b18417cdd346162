// The recorder's own events beside the camera's: what the recording component tells
// the store's event index and an observer (notifications), and the camera link changes
// the camera sessions report to it.
#pragma once

#include <cstdint>

namespace zeb::recording {

// One event as the recorder saw it. type: one FS_EVENT_* code of contracts/fs_control.h.
struct RecorderEvent {
    int channel = 0;  // 0..31
    int type = 0;
    std::int64_t utcMs = 0;  // when it happened, ms since 1970 UTC
};

// Told of every event the recorder decides on: a motion's start (the first motion callback of an
// episode) and end, the other camera events, camera lost and back, a write failure episode and a
// drive warning. Called on the window thread or a camera thread: it must only copy and return.
class IRecorderEventObserver {
  public:
    virtual ~IRecorderEventObserver() = default;
    virtual void OnRecorderEvent(const RecorderEvent& event) = 0;
};

// A channel's camera link as the camera sessions see it (window thread).
enum class CameraLink {
    kUp,       // its stream runs and its store channel is open
    kDown,     // the stream was lost or a connect failed
    kRemoved,  // the camera left the channel: the next kUp is a first connect
};

class ICameraLinkEvents {
  public:
    virtual ~ICameraLinkEvents() = default;
    // Camera lost is an event only after an up, camera back only after a lost.
    virtual void CameraLinkChanged(int ch, CameraLink link) = 0;
};

}  // namespace zeb::recording
