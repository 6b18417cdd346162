// The recording subsystem as the controller sees it: setup.ini, the drives and
// storage.xml, the schedule, the record store, and the video and event paths.
#pragma once

#include "controller/controller.h"
#include "recording/video_path.h"

namespace zeb::recording {

class RecordingSubsystem final : public controller::IRecording {
  public:
    RecordingSubsystem(controller::CSandpiperNVR_win32Dlg& dlg, platform::IClock& clock);

    int LoadSetupIni() override;
    // Storage and schedule are not built yet: their stages fail.
    int CreateStorageXML() override { return -1; }
    int Init_RecordSchedule() override;
    int Update_FixedDrvList() override { return 0; }
    void Update_RecordSchedule() override {}
    int Set_NVRFileSystem() override { return 0; }
    int Unload_FileSystem() override { return 0; }
    bool HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

    VideoPath& Video() { return video_; }

  private:
    controller::CSandpiperNVR_win32Dlg& dlg_;
    VideoPath video_;
};

}  // namespace zeb::recording
