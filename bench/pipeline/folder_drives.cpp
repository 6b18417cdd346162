#include "folder_drives.h"

#include <sys/statvfs.h>

namespace zeb::bench {

std::string FolderDriveTable::Letters() const {
    std::string letters;
    for (std::size_t i = 0; i < folders_.size(); ++i) letters += static_cast<char>('C' + i);
    return letters;
}

const std::string* FolderDriveTable::Folder(char letter) const {
    const auto i = static_cast<std::size_t>(letter - 'C');
    return letter >= 'C' && i < folders_.size() ? &folders_[i] : nullptr;
}

std::vector<platform::DriveInfo> FolderDriveTable::ListDrives() {
    std::vector<platform::DriveInfo> drives;
    for (char letter : Letters()) {
        if (auto drive = FindDrive(letter)) drives.push_back(*drive);
    }
    return drives;
}

std::optional<platform::DriveInfo> FolderDriveTable::FindDrive(char letter) {
    platform::DriveInfo info;
    if (!FreeSpace(letter, &info.totalBytes, &info.freeBytes)) return std::nullopt;
    info.letter = letter;
    info.mountPath = *Folder(letter);
    info.key = "bench:" + info.mountPath;
    return info;
}

bool FolderDriveTable::FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) {
    const std::string* folder = Folder(letter);
    struct statvfs vfs {};
    if (folder == nullptr || statvfs(folder->c_str(), &vfs) != 0) return false;
    *totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    *freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::string FolderDriveTable::RecordFolder(char letter) {
    const std::string* folder = Folder(letter);
    return folder != nullptr ? *folder + "/" + platform::kRecordFolderName : std::string{};
}

}  // namespace zeb::bench
