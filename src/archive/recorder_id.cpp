#include "archive/recorder_id.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "platform/small_file.h"

namespace zeb::archive {
namespace {

std::string NewUuid() {
    std::random_device rd;
    unsigned char b[16];
    for (int i = 0; i < 16; i += 4) {
        const unsigned v = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<unsigned char>(v >> (8 * k));
    }
    b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    char text[37];
    std::snprintf(text, sizeof text,
                  "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0],
                  b[1], b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13],
                  b[14], b[15]);
    return text;
}

std::string ReadId(const std::string& path) {
    std::string text;
    if (!platform::ReadSmallFile(path, 256, text)) return {};
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    return ValidRecorderId(text) ? text : std::string();
}

}  // namespace

bool ValidRecorderId(const std::string& id) {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const char c = id[i];
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash ? c != '-' : !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

std::string RecorderId(const std::string& folder) {
    const std::string path = folder + "/" + kRecorderIdFileName;
    if (std::string id = ReadId(path); !id.empty()) return id;
    // Written beside and linked into place: a reader never sees half an id, and of two
    // writers the first link wins.
    const std::string id = NewUuid();
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return {};
    const std::string line = id + "\n";
    const bool written =
        ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size()) &&
        ::fsync(fd) == 0;
    ::close(fd);
    if (written) (void)::link(tmp.c_str(), path.c_str());
    ::unlink(tmp.c_str());
    return ReadId(path);
}

}  // namespace zeb::archive
