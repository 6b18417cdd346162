// The Restarter: waits five seconds, then checks once a second for the
// recorder's main window; starts the recorder (once) while the window is
// missing and ends as soon as it exists, or after five minutes without it.
// After a restore (IRestoreWatch) the start is watched: when the recorder ends
// or has not reached the end of its start-up within a minute, the configuration
// from before the restore is put back and the recorder started once more.
// Runs on one message loop; everything here is called on that loop's thread.
#pragma once

#include <string>

#include "platform/message_loop.h"
#include "platform/process.h"
#include "platform/window_endpoint.h"

namespace zeb::restarter {

// The recorder's main window (a dialog titled "ZEB NVR").
inline constexpr const char* kRecorderWindow = "ZEB NVR";
inline constexpr UINT kTimerProgress = 1;
inline constexpr UINT kTimerPeriodMs = 100;
inline constexpr int kWaitSeconds = 5;
// Added: the wait for the recorder's window ends after this many seconds.
inline constexpr int kGiveUpSeconds = 300;

// The start after a restore must reach the end of start-up within this many seconds.
inline constexpr int kStartupDeadlineSeconds = 60;
// A recorder asked to stop is killed when it is still there after this many seconds.
inline constexpr int kStopGraceSeconds = 10;

// Dialog results (the program's exit code).
inline constexpr int kResultFinished = 0;
inline constexpr int kResultTimedOut = 1;

// What the dialog shows: the static text (control 1001), the progress bar
// (control 1000, 0..100), and lines for the program's diagnostic output.
class IRestarterView {
  public:
    virtual ~IRestarterView() = default;
    virtual void SetStatusText(const std::string& text) = 0;
    virtual void SetProgress(int position) = 0;
    virtual void Report(const std::string& line) = 0;
};

// What the Restarter watches after a restore, and how it undoes one.
class IRestoreWatch {
  public:
    virtual ~IRestoreWatch() = default;
    // A restore handed the recorder over and its start is still to be confirmed.
    virtual bool Pending() = 0;
    // Forgets the start-up mark of an earlier run; called before each start.
    virtual void BeforeStart() = 0;
    // The recorder started last has reported the end of its start-up.
    virtual bool StartupEnded() = 0;
    // The recorder started last has ended (or never ran).
    virtual bool RecorderExited() = 0;
    // Asks the recorder started last to end; force: kill it.
    virtual void StopRecorder(bool force) = 0;
    // Puts the configuration from before the restore back: "" done, else why not.
    virtual std::string RollBack() = 0;
    // The restore is settled (no longer pending); a note not empty is left for the
    // recorder to log at the end of its next start-up.
    virtual void Settle(const std::string& note) = 0;
    // A line of the daily log.
    virtual void Log(const std::string& line) = 0;
};

class CRestarterDlg {
  public:
    CRestarterDlg(platform::MessageLoop& loop, platform::IWindowDirectory& windows,
                  platform::IProgramLauncher& launcher, IRestarterView& view);

    void SetPath(std::string path) { m_szPath = std::move(path); }
    void SetWaitSeconds(int seconds) { m_nWaitSeconds = seconds; }
    // Without a watch (nullptr) no start is watched.
    void SetRestoreWatch(IRestoreWatch* watch) { watch_ = watch; }

    // Sets the text, starts timer 1 and takes the loop's messages.
    BOOL OnInitDialog();
    void OnTimer(UINT nIDEvent);

    // OnInitDialog, then the loop until the dialog ends; the dialog's result.
    int DoModal();
    bool Ended() const { return m_bEnded; }
    int Result() const { return m_nResult; }

    int Seconds() const { return m_nSeconds; }
    bool Started() const { return m_bStarted != 0; }
    bool RolledBack() const { return m_bRolledBack; }

  private:
    void StartStep();
    // One second of watching the start after a restore.
    void WatchStep();
    void RollBackAndRestart(const std::string& reason);
    void Finish();
    void EndDialog(int result);

    platform::MessageLoop& loop_;
    platform::IWindowDirectory& windows_;
    platform::IProgramLauncher& launcher_;
    IRestarterView& view_;
    IRestoreWatch* watch_ = nullptr;

    int m_nTick = 0;
    int m_nSeconds = 0;
    std::string m_szPath;
    int m_nWaitSeconds = kWaitSeconds;
    int m_bStarted = 0;
    bool m_bReportedMissing = false;
    bool m_bEnded = false;
    int m_nResult = kResultFinished;
    bool m_bWatching = false;  // the start after a restore is watched
    int m_nWatchSeconds = 0;   // since that start
    int m_nStopSeconds = -1;   // since the stop request; -1: none
    std::string m_strStopReason;
    bool m_bRolledBack = false;
};

// The command line from the program's arguments: the words after the program
// name joined by single blanks, so an unquoted path with blanks arrives whole.
std::string CommandLineFromArgs(int argc, const char* const* argv);
// Every backslash becomes a slash, except in the last character.
std::string NormaliseCommandLine(std::string commandLine);

// The application start: the command line is the recorder's path. Returns the
// program's exit code.
int RunRestarter(const std::string& commandLine, platform::MessageLoop& loop,
                 platform::IWindowDirectory& windows, platform::IProgramLauncher& launcher,
                 IRestarterView& view, IRestoreWatch* watch = nullptr);

}  // namespace zeb::restarter
