#include <fcntl.h>
#include <linux/magic.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "platform/drives.h"

namespace zeb::platform {
namespace fs = std::filesystem;

namespace {

int DigitValue(char c, int base) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                   : 99;
    return v < base ? v : -1;
}

// Decodes escapes of a byte: "\ooo" (octal, mountinfo) or "\xHH" (hex, udev link names).
std::string DecodeEscapes(const std::string& s, bool hex) {
    std::string out;
    const int base = hex ? 16 : 8, first = hex ? 2 : 1, digits = hex ? 2 : 3;
    for (std::size_t i = 0; i < s.size(); ++i) {
        int value = -1;
        if (s[i] == '\\' && i + 3 < s.size() && (!hex || s[i + 1] == 'x')) {
            value = 0;
            for (int k = 0; k < digits && value >= 0; ++k) {
                int d = DigitValue(s[i + static_cast<std::size_t>(first + k)], base);
                value = d < 0 ? -1 : value * base + d;
            }
        }
        if (value >= 0 && value < 256) {
            out.push_back(static_cast<char>(value));
            i += 3;
        } else {
            out.push_back(s[i]);
        }
    }
    return out;
}

std::string Canonical(const std::string& path) {
    std::error_code ec;
    fs::path p = fs::canonical(path, ec);
    return ec ? std::string() : p.string();
}

// Name of the link in dir whose target is device (canonical), "" when none.
std::string LinkNameFor(const std::string& dir, const std::string& device) {
    if (device.empty()) return {};
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec)) {
        if (Canonical(entry.path().string()) == device) return entry.path().filename().string();
    }
    return {};
}

std::string MajorMinorOf(const std::string& path) {
    fs::path p = path;
    struct stat st {};
    while (stat(p.c_str(), &st) != 0) {
        if (!p.has_parent_path() || p.parent_path() == p) return {};
        p = p.parent_path();
    }
    return std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
}

bool ReadsOne(const std::string& file) {
    std::ifstream in(file);
    int v = 0;
    return (in >> v) && v == 1;
}

bool IsRemovable(const std::string& sysBlock, const std::string& majorMinor) {
    std::string dev = Canonical(sysBlock + "/../dev/block/" + majorMinor);
    if (dev.empty()) return false;
    return ReadsOne(dev + "/removable") || ReadsOne(dev + "/../removable");
}

std::map<std::string, char> LoadTable(const std::string& file) {
    std::map<std::string, char> table;
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() < 3 || line[1] != ' ' || line[0] < 'D' || line[0] > 'Z') continue;
        table[line.substr(2)] = line[0];
    }
    return table;
}

void SaveTable(const std::string& file, const std::map<std::string, char>& table) {
    std::error_code ec;
    fs::create_directories(fs::path(file).parent_path(), ec);
    std::string tmp = file + "." + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        for (const auto& [key, letter] : table) out << letter << ' ' << key << '\n';
        if (!out) return;
    }
    fs::rename(tmp, file, ec);
}

}  // namespace

std::vector<MountEntry> ParseMountInfo(const std::string& text) {
    std::vector<MountEntry> out;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream f(line);
        std::vector<std::string> w;
        for (std::string t; f >> t;) w.push_back(t);
        auto dash = std::find(w.begin(), w.end(), "-");
        if (w.size() < 6 || dash == w.end() || w.end() - dash < 3 || dash - w.begin() < 6) continue;
        MountEntry e;
        e.majorMinor = w[2];
        e.root = DecodeEscapes(w[3], false);
        e.mountPoint = DecodeEscapes(w[4], false);
        e.fsType = *(dash + 1);
        e.source = DecodeEscapes(*(dash + 2), false);
        out.push_back(std::move(e));
    }
    return out;
}

bool IsLocalBlockFs(const std::string& fsType) {
    static const char* const kTypes[] = {"ext2", "ext3",   "ext4",     "xfs",     "btrfs",
                                         "f2fs", "vfat",   "exfat",    "ntfs",    "ntfs3",
                                         "jfs",  "nilfs2", "reiserfs", "fuseblk", "hfsplus"};
    return std::any_of(std::begin(kTypes), std::end(kTypes),
                       [&](const char* t) { return fsType == t; });
}

LinuxDriveTable::LinuxDriveTable(LinuxDriveTableOptions options) : options_(std::move(options)) {
    if (options_.tableFile.empty()) options_.tableFile = options_.configRoot + "/drives.tab";
}

LinuxDriveTable::~LinuxDriveTable() {
    if (mountsFd_ >= 0) ::close(mountsFd_);
}

std::uint64_t LinuxDriveTable::Walks() {
    std::lock_guard lock(mountsMutex_);
    return walks_;
}

bool LinuxDriveTable::ReadMounts(std::string* text) {
    if (mountsFd_ < 0 && !mountsRead_) {
        const int fd = ::open(options_.mountInfo.c_str(), O_RDONLY | O_CLOEXEC);
        struct statfs sfs {};
        if (fd >= 0 && ::fstatfs(fd, &sfs) == 0 && sfs.f_type == PROC_SUPER_MAGIC) {
            mountsFd_ = fd;
        } else if (fd >= 0) {
            ::close(fd);
        }
    }
    if (mountsFd_ >= 0) {
        // A proc mount table reports a mount or unmount since the last poll as
        // POLLPRI|POLLERR (the poll itself takes the change in).
        if (mountsRead_) {
            pollfd p{mountsFd_, POLLPRI, 0};
            const int r = ::poll(&p, 1, 0);
            if (r == 0 || (r > 0 && (p.revents & (POLLPRI | POLLERR)) == 0)) return false;
        }
        text->clear();
        char buf[8192];
        ssize_t n = ::lseek(mountsFd_, 0, SEEK_SET) == 0 ? 1 : -1;
        while (n > 0 && (n = ::read(mountsFd_, buf, sizeof buf)) > 0) {
            text->append(buf, static_cast<std::size_t>(n));
        }
        if (n == 0) return true;
    }
    std::ifstream in(options_.mountInfo);
    std::stringstream all;
    all << in.rdbuf();
    *text = all.str();
    return true;
}

std::vector<DriveInfo> LinuxDriveTable::Filesystems() {
    std::lock_guard lock(mountsMutex_);
    std::string text;
    const bool reread = ReadMounts(&text);
    // A device node gone (a drive pulled out before its filesystem is unmounted) changes the
    // filesystem's identity as a new walk finds it.
    const bool devicesThere = std::all_of(devices_.begin(), devices_.end(), [](const auto& dev) {
        return ::access(dev.c_str(), F_OK) == 0;
    });
    if (mountsRead_ && (!reread || text == mountsText_) && devicesThere) return filesystems_;
    if (reread) mountsText_ = std::move(text);
    mountsRead_ = true;
    ++walks_;
    devices_.clear();
    const std::string configDev = MajorMinorOf(options_.configRoot);

    // One candidate per filesystem, keyed by its identity; the mount of its root wins.
    std::map<std::string, DriveInfo> byKey;
    std::map<std::string, std::string> rootOf;
    for (const MountEntry& m : ParseMountInfo(mountsText_)) {
        bool isConfig = m.majorMinor == configDev;
        bool isRoot = m.mountPoint == "/";
        if (!isConfig && !isRoot && !IsLocalBlockFs(m.fsType)) continue;
        std::string device = m.source.rfind("/dev/", 0) == 0 ? Canonical(m.source) : std::string();
        if (!device.empty()) devices_.push_back(device);
        std::string uuid = LinkNameFor(options_.diskById + "/by-uuid", device);
        std::string key = uuid.empty() ? "dev:" + m.majorMinor : "uuid:" + uuid;
        auto it = byKey.find(key);
        if (it != byKey.end()) {
            bool better =
                (m.root == "/" && rootOf[key] != "/") ||
                (m.root == rootOf[key] && m.mountPoint.size() < it->second.mountPath.size());
            if (!better) continue;
        }
        DriveInfo d;
        d.letter = isConfig ? 'C' : 0;
        d.type =
            IsRemovable(options_.sysBlock, m.majorMinor) ? DriveType::Removable : DriveType::Fixed;
        d.label = DecodeEscapes(LinkNameFor(options_.diskById + "/by-label", device), true);
        d.mountPath = m.mountPoint;
        d.key = key;
        byKey[key] = d;
        rootOf[key] = m.root;
    }
    filesystems_.clear();
    for (auto& entry : byKey) filesystems_.push_back(std::move(entry.second));
    return filesystems_;
}

std::vector<DriveInfo> LinuxDriveTable::ListDrives() {
    std::vector<DriveInfo> filesystems = Filesystems();
    std::lock_guard lock(tableMutex_);
    std::map<std::string, char> table = LoadTable(options_.tableFile);
    bool changed = false;
    std::vector<DriveInfo> drives;
    for (DriveInfo& d : filesystems) {
        const std::string& key = d.key;
        if (d.letter != 'C') {
            auto it = table.find(key);
            if (it == table.end()) {
                if (options_.readOnly) continue;
                char next = 'D';
                for (const auto& entry : table) next = std::max<char>(next, entry.second + 1);
                if (next > 'Z') continue;  // letters are never reused
                it = table.emplace(key, next).first;
                changed = true;
            }
            d.letter = it->second;
        }
        struct statvfs vfs {};
        if (statvfs(d.mountPath.c_str(), &vfs) == 0) {
            d.totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
            d.freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
        }
        drives.push_back(d);
    }
    if (changed) SaveTable(options_.tableFile, table);
    std::sort(drives.begin(), drives.end(),
              [](const DriveInfo& a, const DriveInfo& b) { return a.letter < b.letter; });
    return drives;
}

std::optional<DriveInfo> LinuxDriveTable::FindDrive(char letter) {
    for (DriveInfo& d : ListDrives()) {
        if (d.letter == letter) return d;
    }
    return std::nullopt;
}

bool LinuxDriveTable::FreeSpace(char letter, std::uint64_t* totalBytes, std::uint64_t* freeBytes) {
    std::string folder = RecordFolder(letter);
    if (folder.empty()) return false;
    std::string probe =
        letter == 'C' ? options_.configRoot : fs::path(folder).parent_path().string();
    struct statvfs vfs {};
    if (statvfs(probe.c_str(), &vfs) != 0) return false;
    *totalBytes = static_cast<std::uint64_t>(vfs.f_blocks) * vfs.f_frsize;
    *freeBytes = static_cast<std::uint64_t>(vfs.f_bavail) * vfs.f_frsize;
    return true;
}

std::string LinuxDriveTable::RecordFolder(char letter) {
    if (letter == 'C') return options_.configRoot + "/" + kRecordFolderName;
    std::optional<DriveInfo> d = FindDrive(letter);
    if (!d) return {};
    std::string base = d->mountPath == "/" ? std::string() : d->mountPath;
    return base + "/" + kRecordFolderName;
}

}  // namespace zeb::platform
