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
    if (m_bWatching && m_nSeconds < kGiveUpSeconds) {
        WatchStep();
        return;
    }
    if (windows_.WindowExists(kRecorderWindow)) {
        Finish();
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
    m_bWatching = watch_ != nullptr && watch_->Pending();
    m_nWatchSeconds = 0;
    if (m_bWatching) watch_->BeforeStart();
    int rc = launcher_.StartProgram(m_szPath, {});
    // Start codes of 31 or more mean started.
    if (rc < 31) view_.Report("the NVR could not be started (" + std::to_string(rc) + ")");
    m_bStarted = 1;
}

void CRestarterDlg::WatchStep() {
    ++m_nWatchSeconds;
    if (watch_->StartupEnded()) {
        m_bWatching = false;
        watch_->Settle("");
        Finish();
        return;
    }
    if (m_nStopSeconds < 0) {
        if (watch_->RecorderExited()) {
            RollBackAndRestart("the NVR ended before the end of its start-up");
        } else if (m_nWatchSeconds >= kStartupDeadlineSeconds) {
            m_strStopReason = "the NVR did not reach the end of its start-up within " +
                              std::to_string(kStartupDeadlineSeconds) + " seconds";
            m_nStopSeconds = 0;
            windows_.PostDestroy(kRecorderWindow);
            watch_->StopRecorder(false);
        }
        return;
    }
    if (watch_->RecorderExited()) {
        RollBackAndRestart(m_strStopReason);
        return;
    }
    if (++m_nStopSeconds == kStopGraceSeconds) watch_->StopRecorder(true);
}

void CRestarterDlg::RollBackAndRestart(const std::string& reason) {
    m_bWatching = false;
    m_nStopSeconds = -1;
    m_bRolledBack = true;
    const std::string failed = watch_->RollBack();
    const std::string line =
        "restore rolled back: " + reason + (failed.empty() ? "" : " (" + failed + ")");
    watch_->Log(line);
    view_.Report(line);
    watch_->Settle(line);
    // Started once more, on the configuration from before the restore.
    m_bStarted = 0;
    StartStep();
}

void CRestarterDlg::Finish() {
    view_.SetStatusText("Finished Restarter");
    EndDialog(kResultFinished);
}

void CRestarterDlg::EndDialog(int result) {
    // A restore whose start was never watched (the old recorder still ran) is settled too.
    if (watch_ != nullptr && watch_->Pending()) watch_->Settle("");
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
                 IRestarterView& view, IRestoreWatch* watch) {
    CRestarterDlg dlg(loop, windows, launcher, view);
    dlg.SetRestoreWatch(watch);
    dlg.SetPath(NormaliseCommandLine(commandLine));
    dlg.SetWaitSeconds(kWaitSeconds);
    return dlg.DoModal();
}

}  // namespace zeb::restarter
