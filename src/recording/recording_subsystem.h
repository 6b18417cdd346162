// The recording subsystem as the controller sees it: setup.ini, the drives and
// storage.xml, the schedule, the record store, and the video and event paths.
// Every operation but the video path runs on the controller's window thread.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "config/silverlight_menu.h"
#include "core/subsystems.h"
#include "core/thread_annotations.h"
#include "platform/drives.h"
#include "recording/schedule.h"
#include "recording/storage.h"
#include "recording/video_path.h"

namespace zeb::recording {

// Makes a record store object (closed); null when it cannot be made.
using StoreFactory = std::function<std::unique_ptr<CFsControl>()>;

struct RecordingDeps {
    core::SharedState& state;
    core::IChannelStatusSink& status;
    core::IWindowFace& face;
    ui::ListModel& channelList;
    logging::ILogSink& log;
    // The window thread: the event messages come back through it.
    platform::MessageLoop& loop;
    platform::IClock& clock;
    CSilverlightMenu& config;
    platform::IDriveTable& drives;
    StoreFactory makeStore;
    // Waits on the window thread; empty: the thread sleeps.
    std::function<void(int ms)> sleepMs;
};

class RecordingSubsystem final : public core::IRecording {
  public:
    explicit RecordingSubsystem(RecordingDeps deps);
    // Closes a store still open (an unload that never ran).
    ~RecordingSubsystem() override;
    RecordingSubsystem(const RecordingSubsystem&) = delete;
    RecordingSubsystem& operator=(const RecordingSubsystem&) = delete;

    int LoadSetupIni() override;
    int CreateStorageXML() override { return storage_.CreateStorageXML(); }
    int Init_RecordSchedule() override;
    int Update_FixedDrvList() override { return storage_.Update_FixedDrvList(); }
    void Update_RecordSchedule() override;
    // Opens the store on the enabled drives and the channels already connected.
    int Set_NVRFileSystem() override;
    // Closes every channel and the store. The camera sessions are unloaded first.
    int Unload_FileSystem() override;
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    // The web commands "act=Storage" and "act=Schedule".
    int StorageCommand(const std::string& text) override { return storage_.StorageCommand(text); }
    int ScheduleCommand(const std::string& text) override;

    VideoPath& Video() { return video_; }
    StorageFiles& Storage() { return storage_; }
    RecordSchedule& Schedule() { return schedule_; }
    // The store in use (m_pFsControl), null while none is open.
    CFsControl* Store() const { return store_.get(); }
    // The drive figures of the store the write path uses (FS_GetDriveStats); FS_ERR_NOT_OPEN
    // while none is. Any thread: the store does not go while this runs.
    int DriveStats(std::vector<_FS_DRIVE_STATS_>& stats) EXCLUDES(storeMutex_);

  private:
    // The event settings of g_Config to the write path (post and pre-event times).
    void PushPostSettings();

    core::SharedState& s_;
    logging::ILogSink& log_;
    CSilverlightMenu& config_;
    StoreFactory makeStore_;
    VideoPath video_;
    StorageFiles storage_;
    RecordSchedule schedule_;
    std::unique_ptr<CFsControl> store_;
    // Held while store_ is made or destroyed, and by DriveStats on other threads.
    core::Mutex storeMutex_;
};

}  // namespace zeb::recording
