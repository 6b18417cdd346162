// The stream relay's users: "<nvr folder>/StreamRelay/users", one line per user in htdigest
// form, "user:ZEB NVR:<md5 hex of user:ZEB NVR:password>", which RTSP Digest checks
// against. Owner-only (0600), written through a temporary file and a rename. Passwords are
// never kept or returned.
#pragma once

#include <mutex>
#include <string>
#include <vector>

namespace zeb::web {

inline constexpr char kStreamRealm[] = "ZEB NVR";

// The htdigest line of a user.
std::string StreamUserLine(const std::string& user, const std::string& password);

class StreamUsers {
  public:
    enum Result { kOk = 0, kBadName = -1, kBadPassword = -2, kNotWritten = -3, kUnknown = -4 };
    static constexpr std::size_t kMaxName = 64;
    static constexpr std::size_t kMaxPassword = 256;

    explicit StreamUsers(std::string path) : path_(std::move(path)) {}

    // Adds the user or gives it a new password.
    Result Set(const std::string& user, const std::string& password);
    Result Remove(const std::string& user);
    std::vector<std::string> Names() const;
    const std::string& Path() const { return path_; }

  private:
    std::vector<std::string> Lines() const;
    Result Store(const std::vector<std::string>& lines);

    std::string path_;
    mutable std::mutex mutex_;
};

}  // namespace zeb::web
