// The recording drives and storage.xml: the check and creation of the file at
// start-up, the drive list rewritten from the drives present, and the
// "act=Storage" command. Every operation runs on the controller's window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "config/silverlight_menu.h"
#include "config/storage_file.h"
#include "contracts/log_sink.h"
#include "core/services.h"
#include "core/shared_state.h"
#include "core/window_ids.h"
#include "platform/drives.h"

namespace zeb::recording {

// Letters up to this one are examined when the drive list is rewritten.
inline constexpr char kLastFixedDriveLetter = 'P';

// The values of the last storage commands; a key missing from a command keeps
// the value of the last command that carried it.
struct StorageCommandRecord {
    std::string drvName;  // one letter per entry
    std::string drvEn;    // one "0"/"1" per entry
    int diskRecycleEn = 0;
    bool diskRecycleReceived = false;
};

struct StorageDeps {
    // m_bRebootFS and the recording drives line.
    core::SharedState& state;
    core::IChannelStatusSink& status;
    // The Record Drive dialog and the warning box.
    core::IWindowFace& face;
    logging::ILogSink& log;
    CSilverlightMenu& config;
    platform::IDriveTable& drives;
    // Waits ms milliseconds on the window thread; empty: the thread sleeps.
    std::function<void(int ms)> sleepMs;
};

class StorageFiles {
  public:
    explicit StorageFiles(StorageDeps deps);

    // 0 usable; -1 missing, -2 does not load, -3 no storage entry, -4 none enabled.
    int CheckStorageXML();
    // Unless the file is usable, asks with the Record Drive dialog (without a face:
    // chooses as the dialog would be answered) and writes a new storage.xml: 0 (also
    // when the file cannot be written), -1 when the dialog was cancelled.
    int CreateStorageXML();
    // Rewrites the entries from the fixed drives present: 1 saved, 0 failed.
    int Update_FixedDrvList();
    // "act=Storage": 201, a negative save code, or 0 for a bad command.
    int StorageCommand(const std::string& payload);

    // The recording drives of the working storage document, letters run together.
    std::string EnabledDriveString() const;
    const StorageCommandRecord& LastCommand() const { return command_; }

  private:
    void WriteLog(const std::string& line) { deps_.log.WriteLog(line, 1); }
    bool ChooseDrives(std::vector<config::StorageDrive>& out);

    StorageDeps deps_;
    StorageCommandRecord command_;
};

}  // namespace zeb::recording
