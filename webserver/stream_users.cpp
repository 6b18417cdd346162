#include "webserver/stream_users.h"

#include <openssl/evp.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>

#include "webserver/command_text.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

constexpr std::size_t kMaxFile = 1u << 20;

std::string Md5Hex(const std::string& text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr) != 1) return {};
    std::string hex;
    char two[3];
    for (unsigned int i = 0; i < size; ++i) {
        std::snprintf(two, sizeof two, "%02x", digest[i]);
        hex += two;
    }
    return hex;
}

bool HasControl(const std::string& text) {
    for (unsigned char c : text)
        if (c < 0x20 || c == 0x7F) return true;
    return false;
}

std::string NameOf(const std::string& line) {
    return line.substr(0, line.find(':'));
}

}  // namespace

std::string StreamUserLine(const std::string& user, const std::string& password) {
    return user + ":" + kStreamRealm + ":" + Md5Hex(user + ":" + kStreamRealm + ":" + password);
}

std::vector<std::string> StreamUsers::Lines() const {
    std::string content;
    std::vector<std::string> lines;
    if (!ReadRegularFile(path_, kMaxFile, &content)) return lines;
    for (std::string& line : Split(content, '\n'))
        if (line.find(':') != std::string::npos) lines.push_back(std::move(line));
    return lines;
}

StreamUsers::Result StreamUsers::Store(const std::vector<std::string>& lines) {
    const std::filesystem::path folder = std::filesystem::path(path_).parent_path();
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    chmod(folder.c_str(), 0700);
    std::string content;
    for (const std::string& line : lines) content += line + "\n";
    return WriteFileAtomic(path_, content) ? kOk : kNotWritten;
}

StreamUsers::Result StreamUsers::Set(const std::string& user, const std::string& password) {
    if (user.empty() || user.size() > kMaxName || user.find(':') != std::string::npos ||
        HasControl(user))
        return kBadName;
    if (password.empty() || password.size() > kMaxPassword) return kBadPassword;
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines = Lines();
    std::erase_if(lines, [&](const std::string& l) { return NameOf(l) == user; });
    lines.push_back(StreamUserLine(user, password));
    return Store(lines);
}

StreamUsers::Result StreamUsers::Remove(const std::string& user) {
    std::lock_guard lock(mutex_);
    std::vector<std::string> lines = Lines();
    if (std::erase_if(lines, [&](const std::string& l) { return NameOf(l) == user; }) == 0)
        return kUnknown;
    return Store(lines);
}

std::vector<std::string> StreamUsers::Names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const std::string& line : Lines()) names.push_back(NameOf(line));
    return names;
}

}  // namespace zeb::web
