#include "restarter/restore_watch.h"

#include <signal.h>

#include <cerrno>

#include "config/config_backup.h"

namespace zeb::restarter {

FileRestoreWatch::FileRestoreWatch(std::string appDataPath, const platform::PosixLauncher& launcher,
                                   logging::ILogSink& log)
    : appDataPath_(std::move(appDataPath)),
      handOver_(appDataPath_ + "/ZEB NVR"),
      launcher_(launcher),
      log_(log) {}

bool FileRestoreWatch::Pending() {
    return !appDataPath_.empty() && handOver_.Pending();
}

void FileRestoreWatch::BeforeStart() {
    handOver_.ClearStarted();
}

bool FileRestoreWatch::StartupEnded() {
    return handOver_.Started();
}

bool FileRestoreWatch::RecorderExited() {
    // The launcher's waiter reaps the child, so an ended recorder's id is gone.
    const pid_t pid = launcher_.LastPid();
    return pid <= 0 || (kill(pid, 0) != 0 && errno == ESRCH);
}

void FileRestoreWatch::StopRecorder(bool force) {
    const pid_t pid = launcher_.LastPid();
    if (pid > 0) kill(pid, force ? SIGKILL : SIGTERM);
}

std::string FileRestoreWatch::RollBack() {
    return config::RollBackConfiguration(appDataPath_);
}

void FileRestoreWatch::Settle(const std::string& note) {
    handOver_.ClearPending();
    if (!note.empty()) handOver_.LeaveNote(note);
}

void FileRestoreWatch::Log(const std::string& line) {
    log_.WriteLog(line, 0);
}

}  // namespace zeb::restarter
