// Start-up and shut-down of the controller: the stages in their fixed order,
// each failure logged by name, and the unload in order.
#include "controller/controller.h"

#include "platform/restore_handover.h"

namespace zeb::controller {

namespace {

const char* const kAboutItemText = "About ZEB NVR...";

}  // namespace

BOOL CSandpiperNVR_win32Dlg::OnInitDialog() {
    if (ui_ != nullptr) {
        ui_->AddAboutMenuItem(kAboutItemText);
        ui_->SetWindowTitle("ZEB NVR");
    }
    m_strAppDataPath = appDataFolder_;
    log_.SetAppDataPath(m_strAppDataPath);
    if (parts_.config != nullptr) parts_.config->SetConfigRoot(m_strAppDataPath);
    StartLogCleanThread();
    if (Start_NVR() != 0) {
        ZeroFrameClocks();
        MarkStartupEnd();
        return 1;
    }
    WriteLog("Start ZEB NVR failed.", 1);
    // Still the end of start-up: the recorder stays up and takes commands to fix its settings.
    MarkStartupEnd();
    return 0;
}

void CSandpiperNVR_win32Dlg::MarkStartupEnd() {
    if (m_strAppDataPath.empty()) return;
    // A Restarter watching a restore waits for this mark; without it the restore is undone.
    platform::RestoreHandOver handOver(m_strAppDataPath + "/ZEB NVR");
    handOver.MarkStarted();
    if (const std::string note = handOver.TakeNote(); !note.empty())
        WriteLog("Started after a " + note, 1);
}

int CSandpiperNVR_win32Dlg::Start_NVR() {
    if (parts_.recording->LoadSetupIni() == 0) {
        WriteLog("Init. setup.ini Load failed.", 1);
        return 0;
    }
    if (parts_.cameras->Init_CameraDB() == 0) {
        WriteLog("Init. CameraDB failed.", 1);
        return 0;
    }
    if (Init_NVR() == 0) {
        WriteLog("Init. NVR failed.", 1);
        return 0;
    }
    if (Start_FileSystem() == 0) {
        WriteLog("Start NVR file system failed.", 1);
        return 0;
    }
    const core::DdnsSettings ddns = parts_.config->GetDdnsSettings();
    if (ddns.enabled) {
        parts_.config->StartDDNS(ddns);
    } else {
        parts_.config->StopDDNS();
    }
    return 1;
}

int CSandpiperNVR_win32Dlg::Init_NVR() {
    auto failed = [this](const char* message) {
        WriteLog(message, 1);
        return 0;
    };
    if (Set_ListControl_forMainDlg() == 0)
        return failed("1-1) Set_ListControl_forMainDlg() failed.");
    if (Get_ProgramExecutePath() == 0) return failed("1-2) Get_ProgramExecutePath() failed.");
    if (parts_.recording->CreateStorageXML() < 0)
        return failed("1-3-1) CreateStorageXML() failed.");
    if (parts_.config->Init_UPnPDevice_forSearch() == 0)
        return failed("1-4) Init_UPnPDevice_forSearch() failed.");
    if (parts_.recording->Init_RecordSchedule() == 0)
        return failed("1-5) Init_RecordSchedule() failed");
    if (parts_.cameras->Init_NVRCameraList() == 0)
        return failed("1-6) Init_NVRCameraList() failed.");
    if (parts_.cameras->Init_StreamingData() == 0)
        return failed("1-7) Init_StreamingData() failed.");
    if (parts_.cameras->Init_ZEBCameraSDK() == 0) return failed("1-8) Init_ZEBCameraSDK() failed.");
    if (parts_.recording->Update_FixedDrvList() == 0)
        return failed("1-9) Update_FixedDrvList() failed.");
    if (parts_.config->Update_SystemXML() == 0) return failed("1-10) Update_SystemXML() failed.");

    m_bRebootFS = 0;
    m_nRebootCount = 15;
    loop_.SetTimer(TIMER_REBOOT_COUNTDOWN, 1000);
    loop_.SetTimer(TIMER_SCHEDULE_CLOCK, 1000);
    loop_.SetTimer(TIMER_MINUTE_CHECK, 60000);

    parts_.cameras->Load_NVRCameraList();
    parts_.config->ReadSystemSettings();
    // The companions find the live feed listening when they start.
    if (parts_.live != nullptr) parts_.live->Open_LiveFeed();
    if (parts_.metrics != nullptr) parts_.metrics->Open_Metrics();
    if (parts_.companions->Run_SandpiperWebServer() == 0)
        return failed("1-10) Run_SandpiperWebServer() failed.");
    if (parts_.companions->Set_LocalIPAddress_forSilverLight() == 0)
        return failed("1-11) Set_LocalIPAddress_forSilverLight() failed.");
    parts_.companions->Run_NVRStreamRelay();
    loop_.SetTimer(TIMER_COMPANION_WATCH, 10000);
    parts_.companions->Run_Plover();
    parts_.companions->Log_ModuleVersions();
    return 1;
}

int CSandpiperNVR_win32Dlg::Set_ListControl_forMainDlg() {
    if (m_ListChannel.GetColumnCount() == 0) {
        static const struct {
            const char* header;
            int width;
        } kColumns[] = {{"ChNo", 50},        {"Name", 130},      {"Address", 130},
                        {"Description", 80}, {"C. Status", 140}, {"R. Status", 80},
                        {"Schedule", 80},    {"Receive", 80}};
        int index = 0;
        for (const auto& c : kColumns) m_ListChannel.InsertColumn(index++, c.header, c.width);
    }
    if (m_ListLog.GetColumnCount() == 0) m_ListLog.InsertColumn(0, "Log", 750);
    return 1;
}

int CSandpiperNVR_win32Dlg::Get_ProgramExecutePath() {
    if (parts_.config != nullptr) parts_.config->SetProgramPath(programFolder_);
    return 1;
}

int CSandpiperNVR_win32Dlg::Start_FileSystem() {
    if (parts_.cameras->Connect_usingNVRCameraList() == 0) {
        WriteLog("Connect_usingNVRCameraList() failed.", 1);
        return 0;
    }
    if (parts_.recording->Set_NVRFileSystem() == 0) {
        WriteLog("Set_NVRFileSystem() failed.", 1);
        return 0;
    }
    if (Start_NVRPostProcess() == 0) {
        WriteLog("Start_NVRPostProcess() failed.", 1);
        return 0;
    }
    return 1;
}

int CSandpiperNVR_win32Dlg::Start_NVRPostProcess() {
    parts_.cameras->StartReconnectThread();
    // Exactly one periodic refresh runs: a timer from an earlier start is stopped first.
    if (m_nMMTimerId != 0) {
        mmTimers_.Stop(m_nMMTimerId);
        m_nMMTimerId = 0;
    }
    m_nMMTimerId = mmTimers_.Start(1000, [this] { OnMultimediaTimer(); });
    return 1;
}

void CSandpiperNVR_win32Dlg::OnMultimediaTimer() {
    if (m_bExiting.load() != 0) return;
    parts_.cameras->OnReceiveRefresh();
}

void CSandpiperNVR_win32Dlg::OnExitProgram() {
    if (destroyed_ || m_bExiting.load() != 0) return;
    if (m_bExitNoConfirm == 0 && ui_ != nullptr &&
        ui_->MessageBox("Exit Program ?", "ZEB NVR", ui::MB_OKCANCEL | ui::MB_ICONQUESTION) ==
            ui::IDCANCEL)
        return;
    m_bExiting.store(1);
    if (Unload_SandpiperNVR() == 0) WriteLog("Unload_SandpiperNVR() failed.", 1);
    OnDestroy();
}

int CSandpiperNVR_win32Dlg::Unload_SandpiperNVR() {
    if (AllKillTimer() == 0) WriteLog("AllKillTimer() failed.", 1);
    if (parts_.metrics != nullptr) parts_.metrics->Close_Metrics();
    if (parts_.companions->Unload_SandpiperWebServer() == 0)
        WriteLog("Unload_SandpiperWebServer() failed.", 1);
    if (parts_.companions->Unload_NVRStreamRelay() == 0)
        WriteLog("Unload_NVRStreamRelay() failed.", 1);
    parts_.companions->Unload_Plover();
    if (parts_.live != nullptr) parts_.live->Close_LiveFeed();
    if (parts_.cameras->Unload_ZEBCameraSDK() == 0) WriteLog("Unload_ZEBCameraSDK() failed.", 1);
    parts_.recording->Unload_FileSystem();
    if (parts_.config->Unload_SearchUPnPDeviceList() == 0) {
        WriteLog("Unload_SearchUPnPDeviceList() failed.", 1);
        return 0;
    }
    // The clean-up thread logs through the window's list: wait while dispatching.
    loop_.WaitDispatching([this] { return !logClean_.Running(); });
    logClean_.ForgetFinished();
    return 1;
}

int CSandpiperNVR_win32Dlg::AllKillTimer() {
    loop_.KillTimer(TIMER_SCHEDULE_CLOCK);
    loop_.KillTimer(TIMER_RECONNECT);
    loop_.KillTimer(TIMER_REBOOT_COUNTDOWN);
    if (m_nMMTimerId != 0) {
        mmTimers_.Stop(m_nMMTimerId);
        m_nMMTimerId = 0;
    }
    loop_.KillTimer(TIMER_MINUTE_CHECK);
    return 1;
}

void CSandpiperNVR_win32Dlg::OnDestroy() {
    if (destroyed_) return;
    destroyed_ = true;
    loop_.KillTimer(TIMER_COMPANION_WATCH);
    loop_.KillTimer(TIMER_DDNS_REFRESH);
    if (ui_ != nullptr) ui_->DestroyWindow();
    // A clean-up still running (unload ended early) finishes before the controller goes.
    loop_.WaitDispatching([this] { return !logClean_.Running(); });
    logClean_.ForgetFinished();
    DiscardQueuedMessages();
    loop_.Quit();
}

}  // namespace zeb::controller
