// The controller: owner of the channel table and the shared state, composition
// root of the subsystems, and handler of every window message and timer.
// Every member function runs on the controller's loop thread unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/channel_table.h"
#include "controller/subsystems.h"
#include "logging/log_retention.h"
#include "logging/log_writer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/mm_timer.h"
#include "ui/list_model.h"
#include "ui/user_interface.h"

namespace zeb::controller {

struct ControllerDeps {
    platform::IClock& clock;
    platform::MessageLoop& loop;
    platform::ITimerService& mmTimers;
    Subsystems parts;
    // The per-user application-data folder and the program folder, as found by the platform.
    std::string appDataFolder;
    std::string programFolder;
};

// Commands of the window beside those in channel_table.h.
inline constexpr WPARAM ID_TRAY_SET_DEFAULT = 32773;
inline constexpr WPARAM ID_MENU_BACKUP = 32776;
inline constexpr WPARAM ID_MENU_RESTORE = 32777;
inline constexpr int IDC_NVR_SETUP = 1010;

class CSandpiperNVR_win32Dlg : public ControllerState {
  public:
    explicit CSandpiperNVR_win32Dlg(ControllerDeps deps);
    ~CSandpiperNVR_win32Dlg();
    CSandpiperNVR_win32Dlg(const CSandpiperNVR_win32Dlg&) = delete;
    CSandpiperNVR_win32Dlg& operator=(const CSandpiperNVR_win32Dlg&) = delete;

    // The subsystem components; set before OnInitDialog when not given at construction.
    void SetParts(Subsystems parts) { parts_ = parts; }

    // The face (Qt window or headless view); set before OnInitDialog.
    void SetUserInterface(ui::IUserInterface* ui) { ui_ = ui; }
    ui::IUserInterface* UserInterface() const { return ui_; }

    // Shows a message box without waiting for it (any thread); done runs on the
    // loop thread after the box has closed.
    void ShowMessageBoxAsync(std::string text, std::string caption, int type,
                             std::function<void()> done = {});

    // The one log sink. Any thread.
    void WriteLog(const std::string& message, int show);
    logging::ILogSink& Log() { return log_; }

    // Views. Any thread.
    ui::ListModel m_ListChannel;
    ui::ListModel m_ListLog;
    void SetChannelStatus(int index, int status);
    int FindChannelRow(int chNo);
    void UpdateConnectedCount();
    void SetChkReconnect(int index, int flag);
    void UpdateData();

    // Start-up and shut-down.
    BOOL OnInitDialog();
    int Start_NVR();
    int Init_NVR();
    int Start_FileSystem();
    int Set_ListControl_forMainDlg();
    int Get_ProgramExecutePath();
    int Start_NVRPostProcess();
    void OnExitProgram();
    int Unload_SandpiperNVR();
    int AllKillTimer();
    void OnDestroy();
    void StartLogCleanThread() { logClean_.StartLogCleanThread(); }
    bool LogCleanRunning() const { return logClean_.Running(); }

    // Timers.
    void OnTimer(UINT id);
    void OnScheduleClock();
    void OnMinuteCheck();
    void RebootCountdownTick();

    // The web command channel: recognise, dispatch, log and answer.
    LRESULT OnCopyData(COPYDATASTRUCT* cds);
    int DispatchWebCommand(int code, std::string text);

    // Commands of the window (ui_commands.cpp): a menu, tray or button id; the
    // "NVR setup" button; a double-click on a channel row.
    void OnWindowCommand(WPARAM id);
    void OnNvrSetup();
    void OnChannelListDblClk(int item);

    // Messages still queued when the window goes are dropped; an event message is
    // handed to the recording with m_bExiting set, which frees it without effect.
    void DiscardQueuedMessages();

    // The window procedure: every message of the loop comes here.
    LRESULT WindowProc(UINT msg, WPARAM wParam, LPARAM lParam);
    // True once the window has been destroyed (the dialog has ended).
    bool Destroyed() const { return destroyed_; }

    platform::MessageLoop& Loop() { return loop_; }
    const std::string& ProgramFolder() const { return programFolder_; }

  private:
    void ZeroFrameClocks();
    void OnMultimediaTimer();

    platform::IClock& clock_;
    platform::MessageLoop& loop_;
    platform::ITimerService& mmTimers_;
    Subsystems parts_;
    std::string appDataFolder_;
    std::string programFolder_;
    ui::IUserInterface* ui_ = nullptr;
    logging::LogWriter log_;
    logging::LogRetention logClean_;
    bool destroyed_ = false;
};

// The process-wide controller pointer: set by the constructor, used by callbacks
// and worker threads.
extern CSandpiperNVR_win32Dlg* g_pMainDlg;

}  // namespace zeb::controller
