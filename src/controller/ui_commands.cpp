// Commands from the window: menu and tray items go through the window
// procedure like any WM_COMMAND; the button and the list have handlers here.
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
    if (destroyed_ || parts_.cameras == nullptr) return;
    parts_.cameras->OnChannelListDblClk(item);
}

}  // namespace zeb::controller
