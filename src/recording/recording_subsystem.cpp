#include "recording/recording_subsystem.h"

#include <cstdio>

#include "config/setup_ini.h"

namespace zeb::recording {

RecordingSubsystem::RecordingSubsystem(controller::CSandpiperNVR_win32Dlg& dlg, RecordingDeps deps)
    : dlg_(dlg),
      config_(deps.config),
      makeStore_(std::move(deps.makeStore)),
      video_(dlg, deps.clock),
      storage_(StorageDeps{dlg, deps.config, deps.drives, std::move(deps.sleepMs)}),
      schedule_(dlg, deps.config, deps.clock) {}

RecordingSubsystem::~RecordingSubsystem() {
    Unload_FileSystem();
}

int RecordingSubsystem::LoadSetupIni() {
    return config::LoadSetupIni(dlg_.m_strAppDataPath,
                                {dlg_.m_nAdjustMinuteCount, dlg_.m_nAdjustMinute})
               ? 1
               : 0;
}

void RecordingSubsystem::PushPostSettings() {
    video_.SetPostSettings(config_.m_nPostEn, config_.m_nPostValue);
}

int RecordingSubsystem::ScheduleCommand(const std::string& text) {
    const int r = schedule_.ScheduleCommand(text);
    PushPostSettings();
    return r;
}

int RecordingSubsystem::Set_NVRFileSystem() {
    // A store left from an earlier start is closed before the new one opens.
    Unload_FileSystem();
    PushPostSettings();
    if (config_.LoadConfigDocuments() < 0) dlg_.WriteLog("-5", 1);
    const std::string drives = storage_.EnabledDriveString();

    store_ = makeStore_ ? makeStore_() : nullptr;
    if (!store_) {
        dlg_.WriteLog("Allocate memory failed at SandpiperNVR file system.", 1);
        return 0;
    }
    if (const int r = store_->FS_Open(1); r != 0) {
        // The start goes on (the cameras keep their sessions) without recording:
        // a store that did not open never sees a frame.
        char line[48];
        std::snprintf(line, sizeof(line), "FS_Open Error (%d).", r);
        dlg_.WriteLog(line, 1);
        return 1;
    }
    if (store_->FS_SetSaveDisk(drives.c_str(), 1) != 0) {
        dlg_.WriteLog("FS_SetSaveDisk Error.", 1);
        return 0;
    }
    video_.SetStore(store_.get());
    // Channels whose camera connected before the store was open.
    for (int i = 0; i < controller::kChannelCount; ++i) {
        const auto& record = dlg_.m_Channel[static_cast<std::size_t>(i)];
        if (record.bCameraConnect == 1 && dlg_.m_hFsCamera[static_cast<std::size_t>(i)] == 0 &&
            record.nChNo == i + 1)
            video_.OpenRecordChannel(record);
    }
    return 1;
}

int RecordingSubsystem::Unload_FileSystem() {
    if (!store_) return 1;
    // The write path lets go of the store before it closes.
    video_.SetStore(nullptr);
    for (auto& handle : dlg_.m_hFsCamera) {
        if (handle == 0) continue;
        FS_HANDLE h = handle;
        store_->FS_CameraClose(&h);
        handle = 0;
    }
    if (store_->FS_IsOpen() == 1) store_->FS_Close();
    store_.reset();
    return 1;
}

bool RecordingSubsystem::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != controller::WM_CAMERA_EVENT) return false;
    result = video_.OnCameraEvent(wParam, lParam);
    return true;
}

}  // namespace zeb::recording
