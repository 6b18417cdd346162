#include "restarter/restarter_dlg.h"

#include <filesystem>
#include <system_error>

namespace zeb::restarter {

CRestarterDlg::CRestarterDlg(platform::MessageLoop& loop, platform::IWindowDirectory& windows,
                             platform::IProgramLauncher& launcher, IRestarterView& view)
    : loop_(loop), windows_(windows), launcher_(launcher), view_(view) {}

BOOL CRestarterDlg::OnInitDialog() {
    loop_.SetHandler([this](UINT msg, WPARAM wParam, LPARAM) -> LRESULT {
        if (msg == WM_TIMER) OnTimer(static_cast<UINT>(wParam));
        return 0;
    });
    view_.SetStatusText("Initialize NVR...");
    loop_.SetTimer(kTimerProgress, kTimerPeriodMs);
    return 1;
}

void CRestarterDlg::OnTimer(UINT nIDEvent) {
    if (nIDEvent != kTimerProgress || m_bEnded) return;
    ++m_nTick;
    view_.SetProgress(m_nTick * 10);
    if (m_nTick % 10 != 0) return;
    ++m_nSeconds;
    m_nTick = 0;
    if (m_nSeconds < m_nWaitSeconds) return;
    if (windows_.WindowExists(kRecorderWindow)) {
        view_.SetStatusText("Finished Restarter");
        EndDialog(kResultFinished);
        return;
    }
    if (m_nSeconds >= kGiveUpSeconds) {
        view_.Report("the NVR window did not appear within " + std::to_string(kGiveUpSeconds) +
                     " seconds; giving up. Path=" + m_szPath);
        EndDialog(kResultTimedOut);
        return;
    }
    StartStep();
}

void CRestarterDlg::StartStep() {
    if (m_bStarted) return;
    view_.SetStatusText("Running NVR...");
    std::error_code ec;
    if (m_szPath.empty() || !std::filesystem::exists(m_szPath, ec)) {
        // Checked again every second; said once.
        if (!m_bReportedMissing) view_.Report("NVR is not exist. Path=" + m_szPath);
        m_bReportedMissing = true;
        return;
    }
    int rc = launcher_.StartProgram(m_szPath, {});
    // Start codes of 31 or more mean started.
    if (rc < 31) view_.Report("the NVR could not be started (" + std::to_string(rc) + ")");
    m_bStarted = 1;
}

void CRestarterDlg::EndDialog(int result) {
    loop_.KillTimer(kTimerProgress);
    m_bEnded = true;
    m_nResult = result;
    loop_.Quit();
}

int CRestarterDlg::DoModal() {
    OnInitDialog();
    loop_.Run();
    return m_nResult;
}

std::string CommandLineFromArgs(int argc, const char* const* argv) {
    std::string line;
    for (int i = 1; i < argc; ++i) {
        if (i > 1) line += ' ';
        line += argv[i];
    }
    return line;
}

std::string NormaliseCommandLine(std::string commandLine) {
    for (std::size_t i = 0; i + 1 < commandLine.size(); ++i)
        if (commandLine[i] == '\\') commandLine[i] = '/';
    return commandLine;
}

int RunRestarter(const std::string& commandLine, platform::MessageLoop& loop,
                 platform::IWindowDirectory& windows, platform::IProgramLauncher& launcher,
                 IRestarterView& view) {
    CRestarterDlg dlg(loop, windows, launcher, view);
    dlg.SetPath(NormaliseCommandLine(commandLine));
    dlg.SetWaitSeconds(kWaitSeconds);
    return dlg.DoModal();
}

}  // namespace zeb::restarter
