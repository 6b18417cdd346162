// A drive table of one drive C: a folder (the store goes into its
// "ZEB NVR Record" subfolder), sized by the filesystem it lives on.
#pragma once

#include <string>

#include "platform/drives.h"

namespace zeb::bench {

class FolderDriveTable final : public platform::IDriveTable {
  public:
    explicit FolderDriveTable(std::string folder) : folder_(std::move(folder)) {}
    std::vector<platform::DriveInfo> ListDrives() override;
    std::optional<platform::DriveInfo> FindDrive(char letter) override;
    bool FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) override;
    std::string RecordFolder(char letter) override;

  private:
    std::string folder_;
};

}  // namespace zeb::bench
