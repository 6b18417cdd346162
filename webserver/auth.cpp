#include "webserver/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include "webserver/command_text.h"
#include "webserver/web_files.h"

namespace zeb::web {
namespace {

constexpr std::size_t kSaltBytes = 16;
constexpr std::size_t kHashBytes = 32;
constexpr const char* kScheme = "pbkdf2-sha256";

std::string ToHex(const unsigned char* data, std::size_t n) {
    static const char kHex[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += kHex[data[i] >> 4];
        out += kHex[data[i] & 15];
    }
    return out;
}

bool FromHex(const std::string& hex, std::vector<unsigned char>* out) {
    if (hex.size() % 2 != 0) return false;
    out->clear();
    for (std::size_t i = 0; i < hex.size(); i += 2) {
        auto nibble = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            return -1;
        };
        int hi = nibble(hex[i]), lo = nibble(hex[i + 1]);
        if (hi < 0 || lo < 0) return false;
        out->push_back(static_cast<unsigned char>(hi * 16 + lo));
    }
    return true;
}

bool Derive(const std::string& password, const std::vector<unsigned char>& salt, int iterations,
            unsigned char* hash) {
    return PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt.data(),
                             static_cast<int>(salt.size()), iterations, EVP_sha256(), kHashBytes,
                             hash) == 1;
}

// "pbkdf2-sha256$<iterations>$<salt hex>$<hash hex>"
struct StoredHash {
    int iterations = 0;
    std::vector<unsigned char> salt, hash;
};

std::optional<StoredHash> ParseStored(const std::string& line) {
    std::vector<std::string> parts = Split(line, '$');
    StoredHash h;
    if (parts.size() != 4 || parts[0] != kScheme) return std::nullopt;
    std::optional<int> iterations = ParseInt(parts[1], 1, 100000000);
    if (!iterations) return std::nullopt;
    h.iterations = *iterations;
    if (!FromHex(parts[2], &h.salt) || !FromHex(parts[3], &h.hash) || h.hash.size() != kHashBytes)
        return std::nullopt;
    return h;
}

}  // namespace

std::string RandomHex(std::size_t bytes) {
    std::vector<unsigned char> buf(bytes);
    if (RAND_bytes(buf.data(), static_cast<int>(buf.size())) != 1) return {};
    return ToHex(buf.data(), buf.size());
}

bool SameSecret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

PasswordStore::PasswordStore(std::string file, int iterations)
    : file_(std::move(file)), iterations_(iterations) {}

bool PasswordStore::IsSet() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::string content;
    return ReadRegularFile(file_, 4096, &content) && !content.empty();
}

int PasswordStore::Set(const std::string& password, bool firstUseOnly) {
    if (password.size() < kMinPasswordLength || password.size() > kMaxPasswordLength) return -1;
    std::lock_guard<std::mutex> lock(mutex_);
    std::string content;
    if (firstUseOnly && ReadRegularFile(file_, 4096, &content) && !content.empty()) return -2;
    std::string line = MakePasswordHash(password, iterations_);
    if (line.empty()) return -3;
    return WriteFileAtomic(file_, line + "\n") ? 0 : -3;
}

bool PasswordStore::Verify(const std::string& password) const {
    std::string content;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ReadRegularFile(file_, 4096, &content)) return false;
    }
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.pop_back();
    return CheckPasswordHash(password, content);
}

std::string MakePasswordHash(const std::string& password, int iterations) {
    std::vector<unsigned char> salt(kSaltBytes);
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        !Derive(password, salt, iterations, hash))
        return {};
    return std::string(kScheme) + "$" + std::to_string(iterations) + "$" +
           ToHex(salt.data(), salt.size()) + "$" + ToHex(hash, kHashBytes);
}

bool CheckPasswordHash(const std::string& password, const std::string& line) {
    if (password.size() > kMaxPasswordLength) return false;
    std::optional<StoredHash> stored = ParseStored(line);
    if (!stored) return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, stored->salt, stored->iterations, hash)) return false;
    return CRYPTO_memcmp(hash, stored->hash.data(), kHashBytes) == 0;
}

const char* RoleName(Role role) {
    return role == Role::Admin ? "admin" : "viewer";
}

std::optional<Role> ParseRole(const std::string& text) {
    if (text == "admin") return Role::Admin;
    if (text == "viewer") return Role::Viewer;
    return std::nullopt;
}

Session SessionTable::Create(const std::string& user, Role role) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t now = clock_.MonotonicMs();
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = Expired(it->second, now) ? sessions_.erase(it) : ++it;
    if (sessions_.size() >= kMaxSessions) {
        auto oldest = std::min_element(
            sessions_.begin(), sessions_.end(),
            [](const auto& a, const auto& b) { return a.second.lastUseMs < b.second.lastUseMs; });
        sessions_.erase(oldest);
    }
    Session s{RandomHex(32), RandomHex(32), now, now, user, role};
    if (s.token.empty() || s.csrf.empty()) return {};
    sessions_[s.token] = s;
    return s;
}

std::optional<Session> SessionTable::Find(const std::string& token) {
    if (token.empty()) return std::nullopt;
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = sessions_.find(token);
    if (it == sessions_.end()) return std::nullopt;
    std::int64_t now = clock_.MonotonicMs();
    if (Expired(it->second, now)) {
        sessions_.erase(it);
        return std::nullopt;
    }
    it->second.lastUseMs = now;
    return it->second;
}

void SessionTable::Remove(const std::string& token) {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.erase(token);
}

void SessionTable::RemoveUser(const std::string& user) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::erase_if(sessions_, [&](const auto& s) { return s.second.user == user; });
}

void SessionTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.clear();
}

bool SessionTable::Expired(const Session& s, std::int64_t now) const {
    return now - s.lastUseMs >= kIdleMs || now - s.createdMs >= kMaxAgeMs;
}

std::int64_t LoginLimiter::Delay(int attempts, int free, std::int64_t capMs) {
    if (attempts < free) return 0;
    return std::min(kFirstDelayMs << std::min(attempts - free, 16), capMs);
}

void LoginLimiter::Count(Entry& e, std::int64_t now, int free, std::int64_t capMs) {
    e.attempts += 1;
    e.lastMs = now;
    e.nextMs = now + Delay(e.attempts, free, capMs);
}

void LoginLimiter::Forget(std::map<std::string, Entry>& entries, std::int64_t now) {
    for (auto it = entries.begin(); it != entries.end();)
        it = now - it->second.lastMs >= kForgetMs ? entries.erase(it) : ++it;
    if (entries.size() >= kMaxClients) {
        auto oldest = std::min_element(
            entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
        entries.erase(oldest);
    }
}

std::int64_t LoginLimiter::Begin(const std::string& client, const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t now = clock_.MonotonicMs();
    if (clients_.find(client) == clients_.end()) Forget(clients_, now);
    if (accounts_.find(account) == accounts_.end()) Forget(accounts_, now);
    if (now - overall_.lastMs >= kForgetMs) overall_ = {};
    Entry& e = clients_[client];
    Entry& a = accounts_[account];
    std::int64_t wait =
        std::max({e.nextMs - now, a.nextMs - now, overall_.nextMs - now, std::int64_t{0}});
    if (wait == 0 && inFlight_ >= kMaxInFlight) wait = kBusyDelayMs;
    if (wait > 0) {
        if (e.attempts == 0) clients_.erase(client);
        if (a.attempts == 0) accounts_.erase(account);
        return wait;
    }
    // Counted as a failure until End says otherwise, so parallel attempts see it.
    Count(e, now, kFreePerClient, kMaxClientDelayMs);
    Count(a, now, kFreePerAccount, kMaxAccountDelayMs);
    inFlight_ += 1;
    return 0;
}

void LoginLimiter::End(const std::string& client, bool success, const std::string& account) {
    std::lock_guard<std::mutex> lock(mutex_);
    inFlight_ = std::max(inFlight_ - 1, 0);
    if (!success) {
        Count(overall_, clock_.MonotonicMs(), kFreeOverall, kMaxOverallDelayMs);
        return;
    }
    clients_.erase(client);
    accounts_.erase(account);
}

void AuditLog::Write(const std::string& source, const std::string& event) {
    SYSTEMTIME t = platform::UnixMsToUtc(clock_.UnixMs());
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04u-%02u-%02uT%02u:%02u:%02uZ", unsigned{t.wYear},
                  unsigned{t.wMonth}, unsigned{t.wDay}, unsigned{t.wHour}, unsigned{t.wMinute},
                  unsigned{t.wSecond});
    std::string line = std::string(stamp) + " " + (source.empty() ? "-" : source) + " " + event;
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20) c = ' ';
    line += '\n';
    std::lock_guard<std::mutex> lock(mutex_);
    struct stat st {};
    if (stat(file_.c_str(), &st) == 0 &&
        static_cast<std::size_t>(st.st_size) + line.size() > kMaxBytes) {
        for (int i = kFiles - 1; i > 0; --i) {
            std::string from = i == 1 ? file_ : file_ + "." + std::to_string(i - 1);
            std::rename(from.c_str(), (file_ + "." + std::to_string(i)).c_str());
        }
    }
    int fd = open(file_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return;
    ssize_t written = write(fd, line.data(), line.size());
    (void)written;
    close(fd);
}

}  // namespace zeb::web
