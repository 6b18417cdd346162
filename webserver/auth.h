// Login for the web interface: salted PBKDF2 password hashes (the first
// administrator's own file of older installs), login sessions with their account and
// role, limits on password attempts and the audit log.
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

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>" of a password with a new random salt;
// empty on failure.
std::string MakePasswordHash(const std::string& password, int iterations);
// Whether password matches a line made by MakePasswordHash (constant-time comparison).
bool CheckPasswordHash(const std::string& password, const std::string& stored);

// What an account may do: a viewer watches live and recorded video and reads events and
// status; an administrator also changes every setting and the accounts.
enum class Role { Viewer, Admin };
const char* RoleName(Role role);  // "viewer", "admin"
std::optional<Role> ParseRole(const std::string& text);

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
    std::string user;
    Role role = Role::Viewer;
};

class SessionTable {
  public:
    static constexpr std::int64_t kIdleMs = 30 * 60 * 1000;
    static constexpr std::int64_t kMaxAgeMs = 12 * 60 * 60 * 1000;
    static constexpr std::size_t kMaxSessions = 64;

    explicit SessionTable(platform::IClock& clock) : clock_(clock) {}

    // A new session of an account; the oldest is dropped when the table is full.
    Session Create(const std::string& user = {}, Role role = Role::Viewer);
    // The live session of a token (its idle time restarts), or nullopt.
    std::optional<Session> Find(const std::string& token);
    void Remove(const std::string& token);
    // Ends every session of an account (removed, its role or password changed).
    void RemoveUser(const std::string& user);
    void Clear();

  private:
    bool Expired(const Session& s, std::int64_t now) const;
    platform::IClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Session> sessions_;
};

// Password checks (logins, setup codes, current passwords) are limited per
// client address, per account, over all accounts and in flight. Begin counts an
// attempt as failed for its address and account before the slow check; a success
// clears the counts of its address and of its account. The count over all accounts
// takes only failures (when they end), so no account of one's own clears it. Past the
// free attempts each further one waits a delay that doubles from kFirstDelayMs up to a
// cap; there is no longer lockout, so the owner's correct password goes through once
// that delay has passed.
class LoginLimiter {
  public:
    static constexpr int kFreePerClient = 5;
    static constexpr int kFreePerAccount = 10;
    static constexpr std::int64_t kFirstDelayMs = 1000;
    static constexpr std::int64_t kMaxClientDelayMs = 60 * 1000;
    static constexpr std::int64_t kMaxAccountDelayMs = 30 * 1000;
    static constexpr int kFreeOverall = 30;
    static constexpr std::int64_t kMaxOverallDelayMs = 10 * 1000;
    static constexpr int kMaxInFlight = 4;
    static constexpr std::int64_t kBusyDelayMs = 1000;
    static constexpr std::int64_t kForgetMs = 60 * 60 * 1000;
    static constexpr std::size_t kMaxClients = 1024;

    explicit LoginLimiter(platform::IClock& clock) : clock_(clock) {}

    // 0 when the attempt is counted and may be checked now (then call End with the same
    // client and account), else the milliseconds to wait; a refused attempt is not counted.
    std::int64_t Begin(const std::string& client, const std::string& account = {});
    void End(const std::string& client, bool success, const std::string& account = {});

  private:
    struct Entry {
        int attempts = 0;
        std::int64_t nextMs = 0;
        std::int64_t lastMs = 0;
    };
    static std::int64_t Delay(int attempts, int free, std::int64_t capMs);
    static void Count(Entry& e, std::int64_t now, int free, std::int64_t capMs);
    static void Forget(std::map<std::string, Entry>& entries, std::int64_t now);

    platform::IClock& clock_;
    std::mutex mutex_;
    std::map<std::string, Entry> clients_;
    std::map<std::string, Entry> accounts_;
    Entry overall_;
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
