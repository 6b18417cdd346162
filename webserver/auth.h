// Login for the web interface: the administrator password (a salted PBKDF2
// hash in an owner-only file), login sessions with expiry, limits on
// password attempts and the audit log.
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

// Password checks (logins, setup codes, current passwords) are limited per
// client address, for the account and in flight overall. Begin counts an
// attempt as failed before the slow check; a success clears the counts of its
// address and of the account. Past the free attempts each further one waits a
// delay that doubles from kFirstDelayMs up to a cap; there is no longer lockout,
// so the owner's correct password goes through once that delay has passed.
class LoginLimiter {
  public:
    static constexpr int kFreePerClient = 5;
    static constexpr int kFreePerAccount = 10;
    static constexpr std::int64_t kFirstDelayMs = 1000;
    static constexpr std::int64_t kMaxClientDelayMs = 60 * 1000;
    static constexpr std::int64_t kMaxAccountDelayMs = 30 * 1000;
    static constexpr int kMaxInFlight = 4;
    static constexpr std::int64_t kBusyDelayMs = 1000;
    static constexpr std::int64_t kForgetMs = 60 * 60 * 1000;
    static constexpr std::size_t kMaxClients = 1024;

    explicit LoginLimiter(platform::IClock& clock) : clock_(clock) {}

    // 0 when the attempt is counted and may be checked now (then call End),
    // else the milliseconds to wait; a refused attempt is not counted.
    std::int64_t Begin(const std::string& client);
    void End(const std::string& client, bool success);

  private:
    struct Entry {
        int attempts = 0;
        std::int64_t nextMs = 0;
        std::int64_t lastMs = 0;
    };
    static std::int64_t Delay(int attempts, int free, std::int64_t capMs);
    void Forget(std::int64_t now);

    platform::IClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> clients_;
    Entry account_;
    int inFlight_ = 0;
};

// Security events in their own file, rotated by size: "<file>", "<file>.1", ...
// Each line: "<UTC time> <source address> <event>".
class AuditLog {
  public:
    static constexpr std::size_t kMaxBytes = 1u << 20;
    static constexpr int kFiles = 3;

    AuditLog(std::string file, platform::IClock& clock) : file_(std::move(file)), clock_(clock) {}
    void Write(const std::string& source, const std::string& event);

  private:
    std::string file_;
    platform::IClock& clock_;
    std::mutex mutex_;
};

}  // namespace zeb::web
