// Commands from the window: menu and tray items go through the window
// procedure like any WM_COMMAND; the button and the list have handlers here.
#include <cstdio>

#include "controller/controller.h"

namespace zeb::controller {

void CSandpiperNVR_win32Dlg::OnWindowCommand(WPARAM id) {
    if (id == static_cast<WPARAM>(IDC_NVR_SETUP)) {
        OnNvrSetup();
        return;
    }
    WindowProc(WM_COMMAND, id, 0);
}

void CSandpiperNVR_win32Dlg::OnNvrSetup() {
    if (destroyed_ || parts_.companions == nullptr) return;
    parts_.companions->OpenWebSetup();
}

void CSandpiperNVR_win32Dlg::OnChannelListDblClk(int item) {
    if (item < 0 || item >= kChannelCount) return;
    const ChannelRecord& ch = m_Channel[static_cast<std::size_t>(item)];
    char text[192];
    std::snprintf(text, sizeof(text),
                  "#%02d : bCameraToken=%d, bCameraOpen=%d, bCameraConnect=%d, bChkReconnect=%d, "
                  "bTryConnect=%d, m_pNetOpen=%s\n",
                  item + 1, ch.bCameraToken.load(), ch.bCameraOpen.load(), ch.bCameraConnect.load(),
                  ch.bChkReconnect.load(), ch.bTryConnect.load(),
                  m_pNetOpen[static_cast<std::size_t>(item)] != nullptr ? "vaild object" : "NULL");
    WriteLog(text, 1);
}

}  // namespace zeb::controller
