#include "recording/recording_subsystem.h"

#include "config/setup_ini.h"

namespace zeb::recording {

RecordingSubsystem::RecordingSubsystem(controller::CSandpiperNVR_win32Dlg& dlg,
                                       platform::IClock& clock)
    : dlg_(dlg), video_(dlg, clock) {}

int RecordingSubsystem::LoadSetupIni() {
    return config::LoadSetupIni(dlg_.m_strAppDataPath,
                                {dlg_.m_nAdjustMinuteCount, dlg_.m_nAdjustMinute})
               ? 1
               : 0;
}

int RecordingSubsystem::Init_RecordSchedule() {
    for (auto& mode : dlg_.m_nRecordMode) mode = 3;
    return 1;
}

bool RecordingSubsystem::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != controller::WM_CAMERA_EVENT) return false;
    result = video_.OnCameraEvent(wParam, lParam);
    return true;
}

}  // namespace zeb::recording
