#include "controller/controller.h"

#include <cstdio>

namespace zeb::controller {

CSandpiperNVR_win32Dlg* g_pMainDlg = nullptr;

namespace {

const char* StatusText(int status) {
    switch (status) {
        case CH_STATUS_INITIALIZED:
            return "Initialized";
        case CH_STATUS_TRY_CONNECT:
            return "Try connect";
        case CH_STATUS_DISCONNECTED:
            return "Disconnected";
        case CH_STATUS_RECORDING:
            return "Recording";
        case CH_STATUS_CONNECTED:
            return "Connected";
        case CH_STATUS_CAM_OPEN:
            return "CAM open succeed";
        case CH_STATUS_NOT_RECORDING:
            return "Not recording";
        case CH_STATUS_WAITING:
            return "Waiting";
        default:
            return "";
    }
}

int StatusColumn(int status) {
    switch (status) {
        case CH_STATUS_INITIALIZED:
        case CH_STATUS_TRY_CONNECT:
        case CH_STATUS_DISCONNECTED:
        case CH_STATUS_CONNECTED:
        case CH_STATUS_CAM_OPEN:
            return COL_CSTATUS;
        case CH_STATUS_RECORDING:
        case CH_STATUS_NOT_RECORDING:
        case CH_STATUS_WAITING:
            return COL_RSTATUS;
        default:
            return status;
    }
}

}  // namespace

CSandpiperNVR_win32Dlg::CSandpiperNVR_win32Dlg(ControllerDeps deps)
    : clock_(deps.clock),
      loop_(deps.loop),
      mmTimers_(deps.mmTimers),
      parts_(deps.parts),
      appDataFolder_(std::move(deps.appDataFolder)),
      programFolder_(std::move(deps.programFolder)),
      log_(deps.clock, &m_ListLog),
      logClean_(
          deps.clock, log_, [this] { return log_.LogFolder(); }, m_nLogKeepDays) {
    m_nLogKeepDays = 30;
    m_Channel.SetArrivalClock(&clock_);
    m_stLastTimerUtc = platform::NowUtc(clock_);
    m_stLastTimerLocal = platform::NowLocal(clock_);
    g_pMainDlg = this;
    // The state exists: the components are built on it, then the controller takes them.
    if (deps.makeParts) {
        ownParts_ = deps.makeParts(Services());
        if (ownParts_) parts_ = ownParts_->parts;
    }
    loop_.SetHandler([this](UINT msg, WPARAM w, LPARAM l) { return WindowProc(msg, w, l); });
}

CSandpiperNVR_win32Dlg::~CSandpiperNVR_win32Dlg() {
    loop_.SetHandler(nullptr);
    // The refresh calls into the cameras: it stops before they go.
    if (m_nMMTimerId != 0) mmTimers_.Stop(m_nMMTimerId);
    m_nMMTimerId = 0;
    ownParts_.reset();
    if (g_pMainDlg == this) g_pMainDlg = nullptr;
}

ComponentServices CSandpiperNVR_win32Dlg::Services() {
    return ComponentServices{
        *this, *this, *this, m_ListChannel, m_ListLog, log_, loop_, clock_, [this] {
            m_bExitNoConfirm = 1;
            OnExitProgram();
        }};
}

void CSandpiperNVR_win32Dlg::WriteLog(const std::string& message, int show) {
    log_.WriteLog(message, show);
}

void CSandpiperNVR_win32Dlg::ShowMessageBoxAsync(std::string text, std::string caption, int type,
                                                 std::function<void()> done) {
    loop_.Post(
        [this, text = std::move(text), caption = std::move(caption), type, done = std::move(done)] {
            if (ui_ != nullptr && !destroyed_) ui_->MessageBox(text, caption, type);
            if (done) done();
        });
}

int CSandpiperNVR_win32Dlg::FindChannelRow(int chNo) {
    const std::string key = std::to_string(chNo);
    int count = m_ListChannel.GetItemCount();
    for (int row = 0; row < count; ++row) {
        if (m_ListChannel.GetItemText(row, COL_CHNO) == key) return row;
    }
    return count;
}

void CSandpiperNVR_win32Dlg::SetChannelStatus(int index, int status) {
    const int row = FindChannelRow(index + 1);
    m_ListChannel.SetItemText(row, StatusColumn(status), StatusText(status));
    if (status == CH_STATUS_DISCONNECTED) m_ListChannel.SetItemText(row, COL_RSTATUS, "");
    if (status == CH_STATUS_RECORDING) m_ListChannel.SetItemText(row, COL_CSTATUS, "Connected");
}

void CSandpiperNVR_win32Dlg::UpdateConnectedCount() {
    int total = 0, connected = 0;
    for (const auto& ch : m_Channel) {
        if (ch.bCameraToken.load() == 1) ++total;
        if (ch.bCameraConnect.load() == 1) ++connected;
    }
    m_nCameraTotal = total;
    m_nCameraConnected = connected;
    char text[64];
    std::snprintf(text, sizeof(text), "- Connected IP Camera: %d/%d", connected, total);
    m_strConnection = text;
    UpdateData();
}

void CSandpiperNVR_win32Dlg::UpdateData() {
    if (ui_ != nullptr) ui_->UpdateBoundTexts(m_strConnection, m_strRecordDrive);
}

// Runs after the camera threads started: each channel under its own lock.
void CSandpiperNVR_win32Dlg::ZeroFrameClocks() {
    for (Channel& ch : m_Channel) ch.ResetFrameClock();
}

void CSandpiperNVR_win32Dlg::DiscardQueuedMessages() {
    m_bExiting.store(1);
    loop_.DropPostedMessages([this](UINT msg, WPARAM wParam, LPARAM lParam) {
        // Only the event messages own what they point to; the others are dropped.
        LRESULT result = 0;
        if (msg == WM_CAMERA_EVENT && parts_.recording != nullptr)
            parts_.recording->HandleMessage(msg, wParam, lParam, result);
    });
}

LRESULT CSandpiperNVR_win32Dlg::WindowProc(UINT msg, WPARAM wParam, LPARAM lParam) {
    loop_.AssertOnLoopThread("WindowProc");
    if (destroyed_) return 0;
    LRESULT result = 0;
    switch (msg) {
        case WM_TIMER:
            OnTimer(static_cast<UINT>(wParam));
            return 0;
        case WM_COMMAND:
            if (wParam != ID_TRAY_EXIT && wParam != ID_MENU_EXIT) break;  // the subsystems' menus
            OnExitProgram();
            return 0;
        case WM_NVR_TERMINATE:
            m_bExitNoConfirm = 1;
            OnExitProgram();
            return 0;
        case WM_CLOSE:
            // The close box minimises; it never ends the program.
            m_bMinimized = 1;
            return 0;
        case WM_COPYDATA: {
            auto* cds = reinterpret_cast<COPYDATASTRUCT*>(lParam);
            return cds != nullptr ? OnCopyData(cds) : 0;
        }
        case WM_CAMERA_EVENT:
            if (parts_.recording != nullptr)
                parts_.recording->HandleMessage(msg, wParam, lParam, result);
            return result;
        default:
            break;
    }
    if (parts_.cameras != nullptr && parts_.cameras->HandleMessage(msg, wParam, lParam, result))
        return result;
    if (parts_.config != nullptr && parts_.config->HandleMessage(msg, wParam, lParam, result))
        return result;
    return 0;
}

}  // namespace zeb::controller
