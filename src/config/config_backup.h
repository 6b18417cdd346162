// Configuration backup and restore, and the hand-over to the Restarter: the
// XML files of the configuration folder are copied to or from a folder the user
// picks; after a restore the Restarter brings the recorder back and the recorder
// exits. Every call runs on the controller's loop thread.
#pragma once

#include <functional>
#include <string>

#include "contracts/log_sink.h"
#include "core/services.h"
#include "core/window_ids.h"
#include "platform/message_loop.h"
#include "platform/process.h"

namespace zeb::config {

// Asks the user for a folder: (title, initial folder) -> the chosen folder, "" on cancel.
using FolderBrowser = std::function<std::string(const std::string&, const std::string&)>;

// The folder dialog of the two commands, over the face's folder browser.
class CFolderDlg {
  public:
    // flag 0 = with a button for a new folder (the face decides how it offers one).
    // An empty initial folder stands for the process's current folder.
    CFolderDlg(int flag, std::string initialFolder, FolderBrowser browse);
    void SetTitle(std::string title) { m_strTitle = std::move(title); }
    // 1 (OK) when a folder was chosen, 2 (cancel) otherwise.
    int DoModal();
    const std::string& GetSelectedFolder() const { return m_strSelected; }

  private:
    int m_nFlag;
    std::string m_strInitial;
    std::string m_strTitle;
    std::string m_strSelected;
    FolderBrowser browse_;
};

struct CopyResult {
    int copied = 0;
    bool ok = true;  // false: copying stopped at failedName
    std::string failedName;
};

// Copies every regular file of source whose name matches pattern into
// destination (both folders, ending in "/"), in name order, each file replaced
// whole (mode 0600). Stops at the first file that cannot be read or written.
CopyResult CopyXmlFiles(const std::string& source, const std::string& destination,
                        const std::string& pattern);

// Why the *.xml files of source (a folder ending in "/") may not replace the
// configuration, as a log text; "" when they may. Every file must load (no
// DOCTYPE, no entity reference, well-formed) and system.xml's settings must be
// ones a system command from the web server would take.
std::string RestoreRefusal(const std::string& source);

// Puts the configuration kept by the last restore ("<ZEB NVR>/previous/*.xml")
// back into the configuration folder: files the restore added are removed, the
// kept ones copied in whole. "" when done, else why not (as a log text).
std::string RollBackConfiguration(const std::string& appDataPath);

struct ConfigBackupDeps {
    logging::ILogSink& log;
    // The controller's window: the exit after a web restore is posted to it.
    platform::MessageLoop& loop;
    // Message boxes and the folder browser.
    core::IWindowFace& face;
    // Exits without asking, once the Restarter runs.
    std::function<void()> exitNoConfirm;
    platform::IProgramLauncher& launcher;
    // The recorder's program file as the platform reports it.
    std::string modulePath;
};

class ConfigBackup {
  public:
    // appDataPath: the application-data folder, read at each operation.
    ConfigBackup(const std::string& appDataPath, ConfigBackupDeps deps);

    void BackupConfiguration();
    // Ends the recorder (no confirmation) once the Restarter has been started.
    void RestoreConfiguration();
    // 1 the Restarter was started with the module path; 0 it is missing or did
    // not start (the recorder keeps running). confirm: wait for the user's OK;
    // otherwise the notice goes to the log.
    int RestartThroughRestarter(bool confirm = true);
    // "act=Restore&Folder=<%-encoded path>" from the web server: 601 restored, the
    // exit follows once the answer is out; -601 the folder is not the web server's
    // restore folder; -602 restored, but no Restarter could be started; -603 the
    // files were refused (RestoreRefusal) and nothing was replaced.
    int RestoreCommand(const std::string& text);

  private:
    std::string NvrFolder() const;
    std::string ConfigFolder() const;
    void CopyInto(const std::string& source, const std::string& destination);
    // Checks the files of source, keeps the configuration now in "<ZEB NVR>/previous/"
    // and copies them in, marking the restore pending for the Restarter
    // (platform/restore_handover.h); false (logged, nothing replaced) when refused.
    bool ApplyRestore(const std::string& source);
    void Notify(const std::string& text, bool box);
    // The face's folder browser; without a face every dialog counts as cancelled.
    FolderBrowser Browser();

    const std::string& appDataPath_;
    ConfigBackupDeps deps_;
};

}  // namespace zeb::config
