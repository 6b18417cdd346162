#include "streamrelay/digest_auth.h"

#include <openssl/evp.h>
#include <sys/random.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "streamrelay/rtsp_request.h"

namespace zeb::relay {

namespace {

std::string ToHex(const unsigned char* data, std::size_t size) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < size; ++i) {
        out += kDigits[data[i] >> 4];
        out += kDigits[data[i] & 15];
    }
    return out;
}

// Equal texts, in time independent of where they differ.
bool SameSecret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

bool IsHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(),
                       [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// The Digest uri names the resource of the request line: the same text, or the same path.
bool SameResource(std::string_view digestUri, std::string_view requestUri) {
    if (digestUri == requestUri) return true;
    std::string a, b;
    return RequestPath(digestUri, a) && RequestPath(requestUri, b) && a == b;
}

}  // namespace

std::string Md5Hex(std::string_view text) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(text.data(), text.size(), digest, &size, EVP_md5(), nullptr);
    return ToHex(digest, size);
}

std::string RandomHex(std::size_t bytes) {
    std::string raw(bytes, '\0');
    std::size_t done = 0;
    while (done < bytes) {
        const ssize_t n = getrandom(raw.data() + done, bytes - done, 0);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    return ToHex(reinterpret_cast<const unsigned char*>(raw.data()), bytes);
}

bool ParseDigestAuthorization(std::string_view h, DigestFields& out) {
    while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
    if (h.size() < 7 || !SameNoCase(h.substr(0, 6), "Digest") || h[6] != ' ') return false;
    h.remove_prefix(7);
    DigestFields f;
    while (!h.empty()) {
        while (!h.empty() && (h.front() == ' ' || h.front() == ',')) h.remove_prefix(1);
        const std::size_t eq = h.find('=');
        if (eq == std::string_view::npos) break;
        std::string_view name = h.substr(0, eq);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        h.remove_prefix(eq + 1);
        while (!h.empty() && h.front() == ' ') h.remove_prefix(1);
        std::string value;
        if (!h.empty() && h.front() == '"') {
            h.remove_prefix(1);
            std::size_t i = 0;
            for (; i < h.size() && h[i] != '"'; ++i) {
                if (h[i] == '\\' && i + 1 < h.size()) ++i;
                value += h[i];
            }
            if (i == h.size()) return false;
            h.remove_prefix(i + 1);
        } else {
            const std::size_t end = h.find(',');
            value.assign(h.substr(0, end));
            while (!value.empty() && value.back() == ' ') value.pop_back();
            h = end == std::string_view::npos ? std::string_view() : h.substr(end);
        }
        static const std::pair<const char*, std::string DigestFields::*> kFields[] = {
            {"username", &DigestFields::username},
            {"realm", &DigestFields::realm},
            {"nonce", &DigestFields::nonce},
            {"uri", &DigestFields::uri},
            {"response", &DigestFields::response},
            {"qop", &DigestFields::qop},
            {"nc", &DigestFields::nc},
            {"cnonce", &DigestFields::cnonce},
            {"algorithm", &DigestFields::algorithm}};
        for (const auto& [key, member] : kFields)
            if (SameNoCase(name, key)) f.*member = std::move(value);
    }
    if (f.username.empty() || f.realm.empty() || f.nonce.empty() || f.uri.empty() ||
        f.response.empty())
        return false;
    out = std::move(f);
    return true;
}

std::string ExpectedDigestResponse(std::string_view ha1, std::string_view method,
                                   const DigestFields& f) {
    const std::string ha2 = Md5Hex(std::string(method) + ":" + f.uri);
    std::string text(ha1);
    text += ":" + f.nonce + ":";
    if (!f.qop.empty()) text += f.nc + ":" + f.cnonce + ":" + f.qop + ":";
    return Md5Hex(text + ha2);
}

void UsersFile::Refresh() {
    platform::FileFacts now;
    const bool present = platform::StatRegularFile(path_, now);
    if (known_ && present == present_ &&
        (!present || (now.mtimeNs == facts_.mtimeNs && now.size == facts_.size &&
                      now.mode == facts_.mode && now.owner == facts_.owner)))
        return;
    known_ = true;
    present_ = present;
    facts_ = now;
    users_.clear();
    if (!present) return;
    std::string content;
    platform::FileFacts read;
    if (!platform::ReadSmallFile(path_, 1 << 20, content, &read)) {
        log_("The stream-users file cannot be read.");
        return;
    }
    if (read.owner != geteuid() || read.mode != 0600) {
        log_("The stream-users file is refused: it must be owned by this user with mode 0600.");
        return;
    }
    std::size_t start = 0;
    while (start < content.size()) {
        std::size_t end = content.find('\n', start);
        if (end == std::string::npos) end = content.size();
        std::string line = content.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::size_t a = line.find(':');
        const std::size_t b = a == std::string::npos ? a : line.find(':', a + 1);
        if (b == std::string::npos || a == 0) continue;
        const std::string realm = line.substr(a + 1, b - a - 1);
        std::string ha1 = line.substr(b + 1);
        std::transform(ha1.begin(), ha1.end(), ha1.begin(),
                       [](char c) { return c >= 'A' && c <= 'F' ? static_cast<char>(c + 32) : c; });
        if (realm != kRealm || ha1.size() != 32 || !IsHex(ha1)) continue;
        users_[line.substr(0, a)] = ha1;
    }
    log_("Stream users loaded: " + std::to_string(users_.size()) + ".");
}

bool UsersFile::Find(const std::string& user, std::string& ha1) {
    Refresh();
    const auto it = users_.find(user);
    if (it == users_.end()) return false;
    ha1 = it->second;
    return true;
}

bool UsersFile::Empty() {
    Refresh();
    return users_.empty();
}

std::string NonceSource::Make(std::int64_t nowMs) const {
    char stamp[17];
    std::snprintf(stamp, sizeof stamp, "%016llx", static_cast<unsigned long long>(nowMs));
    return stamp + Md5Hex(secret_ + ":" + stamp);
}

NonceSource::Check NonceSource::Verify(std::string_view nonce, std::int64_t nowMs) const {
    if (nonce.size() != 48) return Check::kForeign;
    const std::string stamp(nonce.substr(0, 16));
    if (!IsHex(stamp) || !SameSecret(nonce.substr(16), Md5Hex(secret_ + ":" + stamp)))
        return Check::kForeign;
    const auto made = static_cast<std::int64_t>(std::stoull(stamp, nullptr, 16));
    if (made > nowMs || nowMs - made > lifetimeMs_) return Check::kStale;
    return Check::kValid;
}

void FailureLimiter::Expire(std::int64_t nowMs) {
    std::erase_if(entries_, [nowMs](const auto& e) { return nowMs - e.second.lastMs > 600000; });
}

void FailureLimiter::Failed(const std::string& address, std::int64_t nowMs) {
    Expire(nowMs);
    // Bounded: when too many addresses failed, the oldest is forgotten.
    if (entries_.size() >= 4096 && entries_.find(address) == entries_.end()) {
        auto oldest = std::min_element(entries_.begin(), entries_.end(), [](auto& a, auto& b) {
            return a.second.lastMs < b.second.lastMs;
        });
        entries_.erase(oldest);
    }
    Entry& e = entries_[address];
    ++e.failures;
    e.lastMs = nowMs;
}

void FailureLimiter::Succeeded(const std::string& address) {
    entries_.erase(address);
}

std::int64_t FailureLimiter::DelayMs(const std::string& address, std::int64_t nowMs) {
    Expire(nowMs);
    const auto it = entries_.find(address);
    if (it == entries_.end() || it->second.failures < 3) return 0;
    const int doublings = std::min(it->second.failures - 3, 4);
    return 1000LL << doublings;
}

std::string Authenticator::Challenge(std::int64_t nowMs, bool stale) const {
    std::string c = std::string("Digest realm=\"") + kRealm + "\", nonce=\"" + nonces_.Make(nowMs) +
                    "\", algorithm=MD5";
    if (stale) c += ", stale=true";
    return c;
}

AuthResult Authenticator::Check(std::string_view method, std::string_view requestUri,
                                const std::string* authorization, std::int64_t nowMs,
                                const std::string& acceptExpiredFor) {
    AuthResult r;
    DigestFields f;
    if (authorization == nullptr || !ParseDigestAuthorization(*authorization, f)) {
        r.failure = authorization != nullptr;
        r.challenge = Challenge(nowMs, false);
        return r;
    }
    if (!SameResource(f.uri, requestUri)) {
        r.badRequest = true;
        return r;
    }
    std::string ha1;
    const bool md5 = f.algorithm.empty() || SameNoCase(f.algorithm, "MD5");
    const bool qopOk = f.qop.empty() || (f.qop == "auth" && !f.nc.empty() && !f.cnonce.empty());
    if (!md5 || !qopOk || f.realm != kRealm || !users_.Find(f.username, ha1) ||
        !SameSecret(ExpectedDigestResponse(ha1, method, f), f.response)) {
        r.failure = true;
        r.challenge = Challenge(nowMs, false);
        return r;
    }
    const NonceSource::Check nonce = nonces_.Verify(f.nonce, nowMs);
    if (nonce != NonceSource::Check::kValid &&
        !(nonce == NonceSource::Check::kStale && f.username == acceptExpiredFor)) {
        // Right credentials on an old nonce (or one of an earlier run): ask again.
        r.challenge = Challenge(nowMs, true);
        return r;
    }
    r.ok = true;
    r.user = f.username;
    return r;
}

}  // namespace zeb::relay
