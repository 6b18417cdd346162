#include "platform/restore_handover.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/paths.h"

namespace zeb::platform {
namespace {

bool WriteText(const std::string& path, const std::string& text) {
    const std::size_t cut = path.find_last_of('/');
    if (cut != std::string::npos) CreateFolderPath(path.substr(0, cut));
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    const bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
    return close(fd) == 0 && ok;
}

bool Exists(const std::string& path) {
    return access(path.c_str(), F_OK) == 0;
}

}  // namespace

RestoreHandOver::RestoreHandOver(std::string nvrFolder) : nvrFolder_(std::move(nvrFolder)) {}

std::string RestoreHandOver::PreviousFolder() const {
    return nvrFolder_ + "/previous/";
}

bool RestoreHandOver::MarkPending() {
    return WriteText(PreviousFolder() + "restore-pending", "1\n");
}

void RestoreHandOver::ClearPending() {
    std::remove((PreviousFolder() + "restore-pending").c_str());
}

bool RestoreHandOver::Pending() const {
    return Exists(PreviousFolder() + "restore-pending");
}

bool RestoreHandOver::MarkStarted() {
    return WriteText(nvrFolder_ + "/started", "1\n");
}

void RestoreHandOver::ClearStarted() {
    std::remove((nvrFolder_ + "/started").c_str());
}

bool RestoreHandOver::Started() const {
    return Exists(nvrFolder_ + "/started");
}

bool RestoreHandOver::LeaveNote(const std::string& text) {
    return WriteText(PreviousFolder() + "rolled-back", text);
}

std::string RestoreHandOver::TakeNote() {
    const std::string path = PreviousFolder() + "rolled-back";
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::remove(path.c_str());
    return text.substr(0, 1024);
}

}  // namespace zeb::platform
