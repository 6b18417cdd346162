#include "folder_drives.h"

#include <sys/statvfs.h>

namespace zeb::bench {

std::vector<platform::DriveInfo> FolderDriveTable::ListDrives() {
    auto drive = FindDrive('C');
    return drive ? std::vector<platform::DriveInfo>{*drive} : std::vector<platform::DriveInfo>{};
}

std::optional<platform::DriveInfo> FolderDriveTable::FindDrive(char letter) {
    platform::DriveInfo info;
    if (!FreeSpace(letter, &info.totalBytes, &info.freeBytes)) return std::nullopt;
    info.letter = 'C';
    info.mountPath = folder_;
    info.key = "bench:" + folder_;
    return info;
}

bool FolderDriveTable::FreeSpace(char letter, std::uint64_t* totalBytes,
                                 std::uint64_t* freeBytes) {
    struct statvfs vfs {};
    if (letter != 'C' || statvfs(folder_.c_str(), &vfs) != 0) return false;
    *totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    *freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::string FolderDriveTable::RecordFolder(char letter) {
    return letter == 'C' ? folder_ + "/" + platform::kRecordFolderName : std::string{};
}

}  // namespace zeb::bench
