// A drive table of folders: C, D, ... in the order given (the store goes into
// each one's "ZEB NVR Record" subfolder), each sized by the filesystem it is on.
#pragma once

#include <string>
#include <vector>

#include "platform/drives.h"

namespace zeb::bench {

class FolderDriveTable final : public platform::IDriveTable {
  public:
    explicit FolderDriveTable(std::vector<std::string> folders) : folders_(std::move(folders)) {}
    // "CD..": one letter per folder.
    std::string Letters() const;
    std::vector<platform::DriveInfo> ListDrives() override;
    std::optional<platform::DriveInfo> FindDrive(char letter) override;
    bool FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) override;
    std::string RecordFolder(char letter) override;

  private:
    // The folder of a letter, or null.
    const std::string* Folder(char letter) const;

    std::vector<std::string> folders_;
};

}  // namespace zeb::bench
