#include "recording/recording_subsystem.h"

#include <cstdio>

#include "config/setup_ini.h"

namespace zeb::recording {

RecordingSubsystem::RecordingSubsystem(RecordingDeps deps)
    : s_(deps.state),
      log_(deps.log),
      config_(deps.config),
      makeStore_(std::move(deps.makeStore)),
      video_(VideoPathDeps{deps.state, deps.status, deps.channelList, deps.log, deps.loop,
                           deps.face, deps.clock}),
      storage_(StorageDeps{deps.state, deps.status, deps.face, deps.log, deps.config, deps.drives,
                           std::move(deps.sleepMs)}),
      schedule_(ScheduleDeps{deps.state, deps.status, deps.channelList, deps.log, deps.config,
                             deps.clock}) {}

RecordingSubsystem::~RecordingSubsystem() {
    Unload_FileSystem();
}

int RecordingSubsystem::LoadSetupIni() {
    FrameClock& clock = video_.Clock();
    return config::LoadSetupIni(s_.m_strAppDataPath,
                                {clock.m_nAdjustMinuteCount, clock.m_nAdjustMinute})
               ? 1
               : 0;
}

void RecordingSubsystem::PushPostSettings() {
    video_.SetPostSettings(config_.m_nPostEn, config_.m_nPostValue);
    video_.SetPreSettings(config_.m_nPreEn, config_.m_nPreValue);
}

int RecordingSubsystem::Init_RecordSchedule() {
    const int r = schedule_.Init_RecordSchedule();
    video_.UpdatePreEvent();
    return r;
}

void RecordingSubsystem::Update_RecordSchedule() {
    schedule_.Update_RecordSchedule();
    video_.UpdatePreEvent();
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
    if (config_.LoadConfigDocuments() < 0) log_.WriteLog("-5", 1);
    const std::string drives = storage_.EnabledDriveString();

    {
        core::MutexLock lock(storeMutex_);
        store_ = makeStore_ ? makeStore_() : nullptr;
    }
    if (!store_) {
        log_.WriteLog("Allocate memory failed at SandpiperNVR file system.", 1);
        return 0;
    }
    if (const int r = store_->FS_Open(1); r != 0) {
        // The start goes on (the cameras keep their sessions) without recording:
        // a store that did not open never sees a frame.
        char line[48];
        std::snprintf(line, sizeof(line), "FS_Open Error (%d).", r);
        log_.WriteLog(line, 1);
        return 1;
    }
    if (store_->FS_SetSaveDisk(drives.c_str(), 1) != 0) {
        log_.WriteLog("FS_SetSaveDisk Error.", 1);
        return 0;
    }
    video_.SetStore(store_.get());
    // Channels whose camera connected before the store was open.
    for (core::Channel& ch : s_.m_Channel) {
        if (ch.bCameraConnect.load() == 1 && ch.m_hFsCamera.load() == 0 &&
            ch.nChNo.load() == ch.Index() + 1)
            video_.OpenRecordChannel(ch.Record());
    }
    return 1;
}

int RecordingSubsystem::Unload_FileSystem() {
    if (!store_) return 1;
    // The write path lets go of the store before it closes.
    video_.SetStore(nullptr);
    for (core::Channel& ch : s_.m_Channel) {
        auto& handle = ch.m_hFsCamera;
        if (handle.load() == 0) continue;
        FS_HANDLE h = handle.load();
        store_->FS_CameraClose(&h);
        handle = 0;
    }
    if (store_->FS_IsOpen() == 1) store_->FS_Close();
    core::MutexLock lock(storeMutex_);
    store_.reset();
    return 1;
}

int RecordingSubsystem::DriveStats(std::vector<_FS_DRIVE_STATS_>& stats) {
    stats.clear();
    core::MutexLock lock(storeMutex_);
    if (!store_ || video_.Store() != store_.get()) return FS_ERR_NOT_OPEN;
    return store_->FS_GetDriveStats(&stats);
}

bool RecordingSubsystem::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (msg != core::WM_CAMERA_EVENT) return false;
    result = video_.OnCameraEvent(wParam, lParam);
    return true;
}

}  // namespace zeb::recording
