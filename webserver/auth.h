// Login for the web interface: the administrator password (a salted PBKDF2
// hash in an owner-only file), login sessions with expiry, and a limit on
// failed login attempts.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "platform/clock.h"

namespace zeb::web {

// Random bytes as lower-case hex (2 * bytes characters); empty on failure.
std::string RandomHex(std::size_t bytes);
// Comparison whose time does not depend on where the texts differ.
bool SameSecret(const std::string& a, const std::string& b);

inline constexpr std::size_t kMinPasswordLength = 8;
inline constexpr std::size_t kMaxPasswordLength = 256;

class PasswordStore {
  public:
    // file: "…/admin.pw"; iterations of PBKDF2-HMAC-SHA256 for new hashes.
    PasswordStore(std::string file, int iterations);

    bool IsSet() const;
    // 0 set; -1 too short or too long; -2 already set (when firstUseOnly); -3 write failed.
    int Set(const std::string& password, bool firstUseOnly);
    bool Verify(const std::string& password) const;

  private:
    std::string file_;
    int iterations_;
    mutable std::mutex mutex_;
};

struct Session {
    std::string token;
    std::string csrf;
    std::int64_t createdMs = 0;
    std::int64_t lastUseMs = 0;
};

class SessionTable {
  public:
    static constexpr std::int64_t kIdleMs = 30 * 60 * 1000;
    static constexpr std::int64_t kMaxAgeMs = 12 * 60 * 60 * 1000;
    static constexpr std::size_t kMaxSessions = 64;

    explicit SessionTable(platform::IClock& clock) : clock_(clock) {}

    // A new session; the oldest is dropped when the table is full.
    Session Create();
    // The live session of a token (its idle time restarts), or nullopt.
    std::optional<Session> Find(const std::string& token);
    void Remove(const std::string& token);
    void Clear();

  private:
    bool Expired(const Session& s, std::int64_t now) const;
    platform::IClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

// Failed logins per client address: after kFreeFailures, each further failure
// locks the address out for a time that doubles up to kMaxLockMs.
class LoginLimiter {
  public:
    static constexpr int kFreeFailures = 5;
    static constexpr std::int64_t kFirstLockMs = 30 * 1000;
    static constexpr std::int64_t kMaxLockMs = 15 * 60 * 1000;
    static constexpr std::size_t kMaxClients = 1024;

    explicit LoginLimiter(platform::IClock& clock) : clock_(clock) {}

    // 0 when a login attempt is allowed now, else the milliseconds to wait.
    std::int64_t WaitMs(const std::string& client);
    void Failure(const std::string& client);
    void Success(const std::string& client);

  private:
    struct Entry {
        int failures = 0;
        std::int64_t lockedUntilMs = 0;
        std::int64_t lastMs = 0;
    };
    platform::IClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> clients_;
};

}  // namespace zeb::web
