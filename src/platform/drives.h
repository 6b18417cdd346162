// Drives by letter: mounted local filesystems that can hold recordings. C is the
// filesystem of the configuration root; other letters are given in order of first
// sight, kept in a small table file and never reused for another filesystem.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zeb::platform {

enum class DriveType { Fixed, Removable };

struct DriveInfo {
    char letter = 0;  // 'C'..'Z'
    DriveType type = DriveType::Fixed;
    std::uint64_t totalBytes = 0;
    std::uint64_t freeBytes = 0;  // available to this user
    std::string label;            // volume label, "" when none
    std::string mountPath;        // where the filesystem is mounted
    std::string key;              // identity of the filesystem (UUID or device)
};

// Name of the recordings folder on every drive.
inline constexpr const char* kRecordFolderName = "ZEB NVR Record";

class IDriveTable {
  public:
    virtual ~IDriveTable() = default;
    // Every present drive, in letter order, with its space now.
    virtual std::vector<DriveInfo> ListDrives() = 0;
    // One present drive; nullopt when the letter is unknown or its filesystem is absent.
    virtual std::optional<DriveInfo> FindDrive(char letter) = 0;
    // Capacity and free bytes of a present drive; false when absent or unreadable.
    virtual bool FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) = 0;
    // The recordings folder of a drive ("<mount>/ZEB NVR Record", for C below the
    // configuration root); "" when the drive is not present.
    virtual std::string RecordFolder(char letter) = 0;
};

struct LinuxDriveTableOptions {
    std::string configRoot;  // e.g. ~/.local/share/ZEB NVR
    std::string tableFile;   // default <configRoot>/drives.tab
    // Polled for changes when it is a proc file; another file is read on every call.
    std::string mountInfo = "/proc/self/mountinfo";
    std::string sysBlock = "/sys/block";
    std::string diskById = "/dev/disk";  // by-uuid and by-label links
    // A reader beside the recorder (the web server): drives the table does not know yet get
    // no letter, and the table file is never written. The recorder alone gives letters.
    bool readOnly = false;
};

// The drive table of this machine. Safe to use from several threads. The filesystems
// (identity, type, label: the walk of /sys and /dev/disk) are found again only when the
// mount table changed.
class LinuxDriveTable final : public IDriveTable {
  public:
    explicit LinuxDriveTable(LinuxDriveTableOptions options);
    ~LinuxDriveTable() override;
    LinuxDriveTable(const LinuxDriveTable&) = delete;
    LinuxDriveTable& operator=(const LinuxDriveTable&) = delete;
    std::vector<DriveInfo> ListDrives() override;
    std::optional<DriveInfo> FindDrive(char letter) override;
    bool FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) override;
    std::string RecordFolder(char letter) override;
    // Times the filesystems were found from a mount table (a new or changed one).
    std::uint64_t Walks();

  private:
    // The candidate drives of the mount table now (letters: 'C' or 0, no space figures).
    std::vector<DriveInfo> Filesystems();
    // The mount table's text when it may have changed; false when it cannot have.
    bool ReadMounts(std::string* text);

    LinuxDriveTableOptions options_;
    std::mutex tableMutex_;  // one reader-writer of the table file at a time
    std::mutex mountsMutex_;
    int mountsFd_ = -1;        // open proc mount table, polled for changes
    bool mountsRead_ = false;  // mountsText_ and filesystems_ hold a reading
    std::string mountsText_;
    std::vector<DriveInfo> filesystems_;
    std::vector<std::string> devices_;  // their device nodes
    std::uint64_t walks_ = 0;
};

// One line of /proc/self/mountinfo, the fields the drive table uses.
struct MountEntry {
    std::string majorMinor;
    std::string root;
    std::string mountPoint;
    std::string fsType;
    std::string source;
};
// Parses mountinfo text; malformed lines are skipped. Octal escapes (\040) are decoded.
std::vector<MountEntry> ParseMountInfo(const std::string& text);
// True for filesystems on local block devices (ext4, xfs, btrfs, vfat, ...).
bool IsLocalBlockFs(const std::string& fsType);

}  // namespace zeb::platform
