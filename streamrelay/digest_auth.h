// Digest access authentication (MD5) of the relay's viewers against the stream-users file,
// which the web server writes: "user:ZEB NVR:<md5 hex of user:ZEB NVR:password>" a line.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "platform/small_file.h"

namespace zeb::relay {

inline constexpr char kRealm[] = "ZEB NVR";

std::string Md5Hex(std::string_view text);

// The fields of an "Authorization: Digest ..." header.
struct DigestFields {
    std::string username, realm, nonce, uri, response, qop, nc, cnonce, algorithm;
};
// False when the header is no Digest header or lacks username, realm, nonce, uri or response.
bool ParseDigestAuthorization(std::string_view header, DigestFields& out);
// The response a client with that HA1 sends (RFC 2069 form without qop, RFC 2617 with it).
std::string ExpectedDigestResponse(std::string_view ha1, std::string_view method,
                                   const DigestFields& fields);

// The users file, read again when its modification time changes. A file that is not a
// regular file of mode 0600 owned by this user is refused (no users).
class UsersFile {
  public:
    UsersFile(std::string path, std::function<void(const std::string&)> log)
        : path_(std::move(path)), log_(std::move(log)) {}
    // The HA1 of a user; false when unknown (or no usable file).
    bool Find(const std::string& user, std::string& ha1);
    bool Empty();

  private:
    void Refresh();

    std::string path_;
    std::function<void(const std::string&)> log_;
    bool known_ = false;  // the file's state below was looked at
    bool present_ = false;
    platform::FileFacts facts_;
    std::map<std::string, std::string> users_;
};

// Nonces: the time they were made and a keyed hash of it, valid for a while.
class NonceSource {
  public:
    explicit NonceSource(std::string secret, std::int64_t lifetimeMs = 300000)
        : secret_(std::move(secret)), lifetimeMs_(lifetimeMs) {}
    std::string Make(std::int64_t nowMs) const;
    enum class Check { kValid, kStale, kForeign };
    Check Verify(std::string_view nonce, std::int64_t nowMs) const;

  private:
    std::string secret_;
    std::int64_t lifetimeMs_;
};

// Failed logins per address: from the third one on, the answer waits, twice as long each
// time up to 16 s; an address is forgotten 10 minutes after its last failure.
class FailureLimiter {
  public:
    void Failed(const std::string& address, std::int64_t nowMs);
    void Succeeded(const std::string& address);
    // How long the answer to this address waits now.
    std::int64_t DelayMs(const std::string& address, std::int64_t nowMs);

  private:
    struct Entry {
        int failures = 0;
        std::int64_t lastMs = 0;
    };
    void Expire(std::int64_t nowMs);
    std::map<std::string, Entry> entries_;
};

// The outcome of checking one request.
struct AuthResult {
    bool ok = false;
    std::string user;
    std::string challenge;    // WWW-Authenticate value when !ok
    bool failure = false;     // wrong credentials (not a first request or a stale nonce)
    bool badRequest = false;  // the Digest uri names another resource than the request (400)
};

class Authenticator {
  public:
    Authenticator(UsersFile& users, NonceSource& nonces) : users_(users), nonces_(nonces) {}
    // requestUri: the request line's URI, which the Digest uri must name (the same text or
    // the same path). authorization: the header's value, or null. acceptExpiredFor: a user
    // whose session the request names; an expired nonce is still good for that user.
    AuthResult Check(std::string_view method, std::string_view requestUri,
                     const std::string* authorization, std::int64_t nowMs,
                     const std::string& acceptExpiredFor = {});

  private:
    std::string Challenge(std::int64_t nowMs, bool stale) const;

    UsersFile& users_;
    NonceSource& nonces_;
};

// Random bytes as hex, from the kernel.
std::string RandomHex(std::size_t bytes);

}  // namespace zeb::relay
