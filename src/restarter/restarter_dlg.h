// The Restarter: waits five seconds, then checks once a second for the
// recorder's main window; starts the recorder (once) while the window is
// missing and ends as soon as it exists, or after five minutes without it.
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

class CRestarterDlg {
  public:
    CRestarterDlg(platform::MessageLoop& loop, platform::IWindowDirectory& windows,
                  platform::IProgramLauncher& launcher, IRestarterView& view);

    void SetPath(std::string path) { m_szPath = std::move(path); }
    void SetWaitSeconds(int seconds) { m_nWaitSeconds = seconds; }

    // Sets the text, starts timer 1 and takes the loop's messages.
    BOOL OnInitDialog();
    void OnTimer(UINT nIDEvent);

    // OnInitDialog, then the loop until the dialog ends; the dialog's result.
    int DoModal();
    bool Ended() const { return m_bEnded; }
    int Result() const { return m_nResult; }

    int Seconds() const { return m_nSeconds; }
    bool Started() const { return m_bStarted != 0; }

  private:
    void StartStep();
    void EndDialog(int result);

    platform::MessageLoop& loop_;
    platform::IWindowDirectory& windows_;
    platform::IProgramLauncher& launcher_;
    IRestarterView& view_;

    int m_nTick = 0;
    int m_nSeconds = 0;
    std::string m_szPath;
    int m_nWaitSeconds = kWaitSeconds;
    int m_bStarted = 0;
    bool m_bReportedMissing = false;
    bool m_bEnded = false;
    int m_nResult = kResultFinished;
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
                 IRestarterView& view);

}  // namespace zeb::restarter
