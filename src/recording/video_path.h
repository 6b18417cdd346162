// The video write path and event recording of the recorder: frames from the
// camera threads are stamped by the frame clock and written by the channel's
// record mode; events move to the window thread and open the event window.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>

#include "contracts/fs_control.h"
#include "controller/controller.h"
#include "recording/frame_clock.h"

namespace zeb::recording {

// One camera event on its way from a camera thread to the window thread, 36 bytes.
struct CameraEventMsg {
    std::uint32_t nEventType;  // 1 motion, 2 sensor, 4 alarm
    std::uint32_t nChannel;    // 0..31
    SYSTEMTIME stTime;
    BYTE byArg;
    BYTE byReserved[3];
    std::uint32_t nUser;   // low 32 bits of the SDK's user pointer
    std::uint32_t dwUser;  // low 32 bits of the SDK's user value
};
static_assert(sizeof(CameraEventMsg) == 36);

class VideoPath {
  public:
    VideoPath(controller::CSandpiperNVR_win32Dlg& dlg, platform::IClock& clock);

    // The record store in use (null while none is open). Any thread.
    void SetStore(CFsControl* store) { store_.store(store); }
    CFsControl* Store() const { return store_.load(); }
    // The event settings: with postEn 0 the post time is one second.
    void SetPostSettings(int postEn, int postValue);

    // Registers a connected channel with the store: 1 opened, 0 failed.
    int OpenRecordChannel(controller::ChannelRecord record);

    // On a camera thread: one frame of the channel.
    void OnReceiveVideoData(int ch, const BYTE* data, DWORD length, int frameType);

    // On a camera thread: moves an event to the window thread.
    void PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg, void* user,
                         unsigned long value);
    // On the window thread: WM_CAMERA_EVENT. Frees the message in every case.
    LRESULT OnCameraEvent(WPARAM wParam, LPARAM lParam);
    void EventMotionDataFunc(int ch, const SYSTEMTIME& time);
    void EventSensorFunc(int ch, const SYSTEMTIME& time);
    void EventAlarmFunc(int ch, const SYSTEMTIME& time);
    int WriteCameraEvent(int type, int ch, const SYSTEMTIME& time);

    FrameClock& Clock() { return frameClock_; }
    BYTE EventType(int ch) const { return eventType_[static_cast<std::size_t>(ch)]; }

  private:
    int WriteFrame(int ch, const BYTE* data, const SYSTEMTIME& lt, const char* tag,
                   const char* kind);
    void EventFunc(int type, const char* name, int ch, const SYSTEMTIME& time);
    void WarnFileSystem(int ch);

    controller::CSandpiperNVR_win32Dlg& dlg_;
    platform::IClock& clock_;
    FrameClock frameClock_;
    std::atomic<CFsControl*> store_{nullptr};
    std::atomic<int> postEn_{0};
    std::atomic<int> postValue_{1};
    std::array<std::atomic<BYTE>, controller::kChannelCount> eventType_{};
    std::array<std::atomic<bool>, controller::kChannelCount> warningShown_{};   // box open
    std::array<std::atomic<bool>, controller::kChannelCount> warnedFailure_{};  // this episode
};

}  // namespace zeb::recording
