#include "webserver/auth.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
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
    std::vector<unsigned char> salt(kSaltBytes);
    unsigned char hash[kHashBytes];
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1 ||
        !Derive(password, salt, iterations_, hash))
        return -3;
    std::string line = std::string(kScheme) + "$" + std::to_string(iterations_) + "$" +
                       ToHex(salt.data(), salt.size()) + "$" + ToHex(hash, kHashBytes) + "\n";
    return WriteFileAtomic(file_, line) ? 0 : -3;
}

bool PasswordStore::Verify(const std::string& password) const {
    if (password.size() > kMaxPasswordLength) return false;
    std::string content;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!ReadRegularFile(file_, 4096, &content)) return false;
    }
    while (!content.empty() && (content.back() == '\n' || content.back() == '\r'))
        content.pop_back();
    std::optional<StoredHash> stored = ParseStored(content);
    if (!stored) return false;
    unsigned char hash[kHashBytes];
    if (!Derive(password, stored->salt, stored->iterations, hash)) return false;
    return CRYPTO_memcmp(hash, stored->hash.data(), kHashBytes) == 0;
}

Session SessionTable::Create() {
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
    Session s{RandomHex(32), RandomHex(32), now, now};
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

void SessionTable::Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    sessions_.clear();
}

bool SessionTable::Expired(const Session& s, std::int64_t now) const {
    return now - s.lastUseMs >= kIdleMs || now - s.createdMs >= kMaxAgeMs;
}

std::int64_t LoginLimiter::WaitMs(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = clients_.find(client);
    if (it == clients_.end()) return 0;
    std::int64_t now = clock_.MonotonicMs();
    return it->second.lockedUntilMs > now ? it->second.lockedUntilMs - now : 0;
}

void LoginLimiter::Failure(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    std::int64_t now = clock_.MonotonicMs();
    if (clients_.size() >= kMaxClients && clients_.find(client) == clients_.end()) {
        auto oldest = std::min_element(
            clients_.begin(), clients_.end(),
            [](const auto& a, const auto& b) { return a.second.lastMs < b.second.lastMs; });
        clients_.erase(oldest);
    }
    Entry& e = clients_[client];
    e.failures += 1;
    e.lastMs = now;
    if (e.failures > kFreeFailures) {
        int doublings = std::min(e.failures - kFreeFailures - 1, 16);
        std::int64_t lock_ms = std::min(kFirstLockMs << doublings, kMaxLockMs);
        e.lockedUntilMs = now + lock_ms;
    }
}

void LoginLimiter::Success(const std::string& client) {
    std::lock_guard<std::mutex> lock(mutex_);
    clients_.erase(client);
}

}  // namespace zeb::web
