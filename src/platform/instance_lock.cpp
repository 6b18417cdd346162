#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace zeb::platform {

InstanceLock::~InstanceLock() {
    Release();
}

namespace {

long ReadPid(int fd) {
    char buf[32] = {};
    const ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0) return 0;
    char* end = nullptr;
    const long pid = std::strtol(buf, &end, 10);
    return end != buf && (*end == '\n' || *end == '\0') && pid > 0 ? pid : 0;
}

}  // namespace

bool InstanceLock::TryAcquire(const std::string& folder, const std::string& name) {
    Release();
    holderPid_ = 0;
    std::string path = folder + "/" + name + ".lock";
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return false;
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        holderPid_ = ReadPid(fd);
        close(fd);
        return false;
    }
    // The file stays while nobody holds it: its old content is replaced.
    const std::string pid = std::to_string(getpid()) + "\n";
    // The lock holds also when the id cannot be written; a second start then names no process.
    if (ftruncate(fd, 0) == 0) {
        const ssize_t written = pwrite(fd, pid.data(), pid.size(), 0);
        static_cast<void>(written);
    }
    fd_ = fd;
    return true;
}

void InstanceLock::Release() {
    if (fd_ >= 0) {
        close(fd_);
        fd_ = -1;
    }
}

}  // namespace zeb::platform
