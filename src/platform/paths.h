// Folders of the platform: the per-user application-data folder, the per-user
// runtime folder for window endpoints and locks, and the running program's path.
#pragma once

#include <string>

namespace zeb::platform {

// $XDG_DATA_HOME, else $HOME/.local/share; no trailing slash. Empty if neither is known.
std::string AppDataFolder();
// $XDG_RUNTIME_DIR/zeb-nvr, else <AppDataFolder>/ZEB NVR/run; created with mode 0700.
// Empty when it cannot be created or is not owned by this user with mode 0700.
std::string RuntimeFolder();
// Full path of the running executable (/proc/self/exe).
std::string ModulePath();
// The module path cut before its last '/'.
std::string ProgramFolder();
// Creates every folder level of path (mode 0700 for new ones); errors ignored.
void CreateFolderPath(const std::string& path);

}  // namespace zeb::platform
