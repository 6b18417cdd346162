#include "support/private_mount.h"

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace zeb::test {

bool MountPrivateTmpfs(const std::string& folder, std::uint64_t bytes, std::string& error) {
    // Private propagation: nothing mounted here reaches the namespace the test came from.
    if (unshare(CLONE_NEWNS) != 0 ||
        mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
        error = std::string("no mount namespace of its own: ") + std::strerror(errno);
        return false;
    }
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    const std::string options = "size=" + std::to_string(bytes / 1024) + "k,mode=0700";
    if (mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) != 0) {
        error = "tmpfs not mounted on " + folder + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

void UnmountPrivateTmpfs(const std::string& folder) {
    umount2(folder.c_str(), MNT_DETACH);
}

}  // namespace zeb::test
