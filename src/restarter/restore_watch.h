// The Restarter's watch of a restore on the real system: the hand-over files
// below "<ZEB NVR>", the recorder's process by the id the launcher started, the
// configuration's rollback and the daily log.
#pragma once

#include <string>

#include "contracts/log_sink.h"
#include "platform/process.h"
#include "platform/restore_handover.h"
#include "restarter/restarter_dlg.h"

namespace zeb::restarter {

class FileRestoreWatch final : public IRestoreWatch {
  public:
    // appDataPath: the application-data folder (platform::AppDataFolder()).
    FileRestoreWatch(std::string appDataPath, const platform::PosixLauncher& launcher,
                     logging::ILogSink& log);

    bool Pending() override;
    void BeforeStart() override;
    bool StartupEnded() override;
    bool RecorderExited() override;
    void StopRecorder(bool force) override;
    std::string RollBack() override;
    void Settle(const std::string& note) override;
    void Log(const std::string& line) override;

  private:
    std::string appDataPath_;
    platform::RestoreHandOver handOver_;
    const platform::PosixLauncher& launcher_;
    logging::ILogSink& log_;
};

}  // namespace zeb::restarter
