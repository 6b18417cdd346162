#include "config/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace zeb::config {

namespace {

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    bool CloseChecked() {
        int fd = fd_;
        fd_ = -1;
        return close(fd) == 0;
    }

  private:
    int fd_;
};

bool WriteAll(int fd, const std::string& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

std::string FolderOf(const std::string& path) {
    auto pos = path.rfind('/');
    if (pos == std::string::npos) return ".";
    return pos == 0 ? std::string("/") : path.substr(0, pos);
}

void SyncFolder(const std::string& folder) {
    Fd dir(open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.get() >= 0) fsync(dir.get());
}

}  // namespace

ReadResult ReadWholeFile(const std::string& path, std::string& out, std::size_t maxBytes) {
    out.clear();
    Fd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0)
        return errno == ENOENT || errno == ENOTDIR ? ReadResult::kMissing : ReadResult::kError;
    struct stat st {};
    if (fstat(fd.get(), &st) != 0) return ReadResult::kError;
    if (!S_ISREG(st.st_mode)) return ReadResult::kNotRegular;
    if (static_cast<unsigned long long>(st.st_size) > maxBytes) return ReadResult::kTooBig;
    out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[65536];
    for (;;) {
        ssize_t n = read(fd.get(), buf, sizeof(buf));
        if (n < 0) {
            if (errno == EINTR) continue;
            out.clear();
            return ReadResult::kError;
        }
        if (n == 0) break;
        // The file may grow while it is read: the cap holds for what is read.
        if (out.size() + static_cast<std::size_t>(n) > maxBytes) {
            out.clear();
            return ReadResult::kTooBig;
        }
        out.append(buf, static_cast<std::size_t>(n));
    }
    return ReadResult::kOk;
}

bool WriteFileAtomic(const std::string& path, const std::string& data, bool noReplace) {
    if (path.empty() || path.back() == '/') return false;
    std::string tmp = path + ".tmp-XXXXXX";
    Fd fd(mkostemp(tmp.data(), O_CLOEXEC));  // mode 0600
    if (fd.get() < 0) return false;
    bool ok = WriteAll(fd.get(), data) && fchmod(fd.get(), 0600) == 0 && fsync(fd.get()) == 0;
    ok = fd.CloseChecked() && ok;
    if (ok) {
        if (noReplace) {
            ok = link(tmp.c_str(), path.c_str()) == 0;
        } else {
            ok = rename(tmp.c_str(), path.c_str()) == 0;
        }
    }
    // After a rename the temporary name is gone; after a link or a failure it is removed.
    if (!ok || noReplace) unlink(tmp.c_str());
    if (ok) SyncFolder(FolderOf(path));
    return ok;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

}  // namespace zeb::config
