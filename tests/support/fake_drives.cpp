#include "support/fake_drives.h"

#include <filesystem>

namespace zeb::test {
namespace fs = std::filesystem;

void FakeDriveTable::AddDrive(char letter, const std::string& mountPath, std::uint64_t totalBytes,
                              std::uint64_t freeBytes, platform::DriveType type) {
    fs::create_directories(mountPath);
    std::lock_guard lock(mutex_);
    Drive& d = drives_[letter];
    d.info.letter = letter;
    d.info.type = type;
    d.info.totalBytes = totalBytes;
    d.info.freeBytes = freeBytes;
    d.info.label = std::string("Drive ") + letter;
    d.info.mountPath = mountPath;
    d.info.key = std::string("fake:") + letter;
}

void FakeDriveTable::SetQuota(char letter, std::uint64_t quotaBytes) {
    std::lock_guard lock(mutex_);
    drives_[letter].quota = quotaBytes;
    drives_[letter].info.totalBytes = quotaBytes;
}

void FakeDriveTable::SetFree(char letter, std::uint64_t freeBytes) {
    std::lock_guard lock(mutex_);
    drives_[letter].info.freeBytes = freeBytes;
}

void FakeDriveTable::SetPresent(char letter, bool present) {
    std::lock_guard lock(mutex_);
    drives_[letter].present = present;
}

void FakeDriveTable::SetFreeSpaceFails(char letter, bool fails) {
    std::lock_guard lock(mutex_);
    drives_[letter].freeFails = fails;
}

platform::DriveInfo FakeDriveTable::Current(const Drive& d) const {
    platform::DriveInfo info = d.info;
    if (d.quota != 0) {
        std::uint64_t used = 0;
        std::error_code ec;
        for (auto it = fs::recursive_directory_iterator(info.mountPath, ec);
             !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
            std::error_code sec;
            if (it->is_regular_file(sec)) used += it->file_size(sec);
        }
        info.freeBytes = used >= d.quota ? 0 : d.quota - used;
    }
    return info;
}

std::vector<platform::DriveInfo> FakeDriveTable::ListDrives() {
    std::lock_guard lock(mutex_);
    std::vector<platform::DriveInfo> out;
    for (const auto& [letter, d] : drives_) {
        if (d.present) out.push_back(Current(d));
    }
    return out;
}

std::optional<platform::DriveInfo> FakeDriveTable::FindDrive(char letter) {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(letter);
    if (it == drives_.end() || !it->second.present) return std::nullopt;
    return Current(it->second);
}

bool FakeDriveTable::FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(letter);
    if (it == drives_.end() || !it->second.present || it->second.freeFails) return false;
    platform::DriveInfo info = Current(it->second);
    *totalBytes = info.totalBytes;
    *freeBytes = info.freeBytes;
    return true;
}

std::string FakeDriveTable::RecordFolder(char letter) {
    std::lock_guard lock(mutex_);
    auto it = drives_.find(letter);
    if (it == drives_.end() || !it->second.present) return {};
    return it->second.info.mountPath + "/" + platform::kRecordFolderName;
}

}  // namespace zeb::test
