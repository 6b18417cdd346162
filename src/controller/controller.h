// The controller: owner of the channel table and the shared state, composition
// root of the subsystems, and handler of every window message and timer.
// Every member function runs on the controller's loop thread unless it says otherwise.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "controller/controller_state.h"
#include "core/services.h"
#include "logging/log_retention.h"
#include "logging/log_writer.h"
#include "platform/clock.h"
#include "platform/message_loop.h"
#include "platform/mm_timer.h"
#include "ui/list_model.h"
#include "ui/user_interface.h"

namespace zeb::controller {

// What the controller offers the components it is built with: the shared state
// and the small interfaces it implements. Each component takes only what it uses.
struct ComponentServices {
    core::SharedState& state;
    core::IChannelStatusSink& status;
    core::IWindowFace& face;
    ui::ListModel& channelList;
    ui::ListModel& logList;
    logging::ILogSink& log;
    platform::MessageLoop& loop;
    platform::IClock& clock;
    // Exits without asking (a restore that hands over to the Restarter).
    std::function<void()> exitNoConfirm;
};

// Owns the components made for one controller; destroyed before its state.
struct PartsHolder {
    virtual ~PartsHolder() = default;
    core::Subsystems parts;
};
using PartsFactory = std::function<std::unique_ptr<PartsHolder>(const ComponentServices&)>;

struct ControllerDeps {
    platform::IClock& clock;
    platform::MessageLoop& loop;
    platform::ITimerService& mmTimers;
    // The components: made by makeParts once the state exists, else these.
    core::Subsystems parts;
    // The per-user application-data folder and the program folder, as found by the platform.
    std::string appDataFolder;
    std::string programFolder;
    PartsFactory makeParts = {};
};

class CSandpiperNVR_win32Dlg final : public ControllerState,
                                     public core::IChannelStatusSink,
                                     public core::IWindowFace {
  public:
    explicit CSandpiperNVR_win32Dlg(ControllerDeps deps);
    ~CSandpiperNVR_win32Dlg() override;
    CSandpiperNVR_win32Dlg(const CSandpiperNVR_win32Dlg&) = delete;
    CSandpiperNVR_win32Dlg& operator=(const CSandpiperNVR_win32Dlg&) = delete;

    // Replaces the components (tests that build them after the controller); before OnInitDialog.
    void SetParts(core::Subsystems parts) { parts_ = parts; }
    // The services the components are built with.
    ComponentServices Services();

    // The face (Qt window or headless view); set before OnInitDialog.
    void SetUserInterface(ui::IUserInterface* ui) { ui_ = ui; }
    ui::IUserInterface* UserInterface() const override { return ui_; }

    // core::IWindowFace
    void ShowMessageBoxAsync(std::string text, std::string caption, int type,
                             std::function<void()> done = {}) override;

    // The one log sink. Any thread.
    void WriteLog(const std::string& message, int show);
    logging::ILogSink& Log() { return log_; }

    // Views. Any thread.
    ui::ListModel m_ListChannel;
    ui::ListModel m_ListLog;
    // core::IChannelStatusSink
    void SetChannelStatus(int index, int status) override;
    int FindChannelRow(int chNo) override;
    void UpdateConnectedCount() override;
    void UpdateData() override;
    void SetChkReconnect(int index, int flag) { m_Channel.SetChkReconnect(index, flag); }

    // Start-up and shut-down.
    BOOL OnInitDialog();
    int Start_NVR();
    // The end of start-up: writes the mark a Restarter watching a restore waits for, and logs
    // the note of a restore it rolled back.
    void MarkStartupEnd();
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
    // "NVR setup" button; a double-click on a channel row (the camera sessions log it).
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
    // Made by ControllerDeps::makeParts; destroyed first (see the destructor).
    std::unique_ptr<PartsHolder> ownParts_;
    core::Subsystems parts_;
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
