// A drive table of folders: each letter is a folder standing in for a mounted drive.
// Free space is either a set figure or a quota minus the bytes below the folder.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "platform/drives.h"

namespace zeb::test {

class FakeDriveTable final : public platform::IDriveTable {
  public:
    // Adds a present drive whose mount folder is mountPath (created).
    void AddDrive(char letter, const std::string& mountPath, std::uint64_t totalBytes = 1ull << 40,
                  std::uint64_t freeBytes = 1ull << 39,
                  platform::DriveType type = platform::DriveType::Fixed);
    // Free space becomes quotaBytes minus the bytes of all files below the mount folder.
    void SetQuota(char letter, std::uint64_t quotaBytes);
    void SetFree(char letter, std::uint64_t freeBytes);
    void SetPresent(char letter, bool present);
    // FreeSpace fails (as an unreadable drive does) while set.
    void SetFreeSpaceFails(char letter, bool fails);

    std::vector<platform::DriveInfo> ListDrives() override;
    std::optional<platform::DriveInfo> FindDrive(char letter) override;
    bool FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) override;
    std::string RecordFolder(char letter) override;

  private:
    struct Drive {
        platform::DriveInfo info;
        bool present = true;
        bool freeFails = false;
        std::uint64_t quota = 0;  // 0: use info.freeBytes
    };
    platform::DriveInfo Current(const Drive& d) const;

    std::mutex mutex_;
    std::map<char, Drive> drives_;
};

}  // namespace zeb::test
