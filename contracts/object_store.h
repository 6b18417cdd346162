// Contract of the object-store client (zeb::s3link): the S3 API (SigV4 over
// HTTPS through libcurl) to one bucket of an S3-compatible engine such as
// Ceph's RADOS Gateway. Every call answers a Status; nothing throws across this
// boundary. One instance may be used from several threads at once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace zeb::s3link {

// Result codes (Status::code).
enum : int {
    kOk = 0,
    kErrNetwork = -1,     // no connection, reset, timed out, or an answer cut short
    kErrTls = -2,         // the certificate did not verify, or no TLS was offered
    kErrAuth = -3,        // the engine refused the access key or the signature
    kErrNotFound = -4,    // no such object
    kErrNoBucket = -5,    // no such bucket
    kErrServer = -6,      // any other error answer (5xx, or 4xx not named above)
    kErrMalformed = -7,   // an answer that is not what was asked for
    kErrLocalFile = -8,   // the local file could not be read or written
    kErrChecksum = -9,    // the engine stored other bytes than were sent
    kErrStopped = -10,    // stopped by the caller
    kErrBadConfig = -11,  // endpoint, bucket or keys missing or malformed
};

struct Status {
    int code = kOk;
    std::string reason;  // for people: "the gateway refused the signature (SignatureDoesNotMatch)"
    bool ok() const { return code == kOk; }
};

struct StoreConfig {
    std::string endpoint;  // "https://host:port" (path-style requests)
    std::string region = "us-east-1";
    std::string bucket;
    std::string accessKey;
    std::string secretKey;            // never logged, never in a reason
    bool verifyTls = true;            // false only in tests
    std::string caFile;               // extra CA bundle; empty: the system's
    std::int64_t maxBytesPerSec = 0;  // upload bandwidth cap shared by all calls; 0 = none
    int timeoutMs = 30000;            // per request without progress
};

using Metadata = std::map<std::string, std::string>;  // x-amz-meta-<name>, names lower case

// What PutFile sent.
struct SentFile {
    bool hasCrc32c = false;  // false: the store computes none
    std::uint32_t crc32c = 0;
};

struct ObjectInfo {
    std::string key;
    std::int64_t size = 0;
    std::string etag;
    std::int64_t lastModifiedUtc = 0;  // seconds since 1970
    Metadata meta;                     // filled by Head only
};

class IObjectStore {
  public:
    virtual ~IObjectStore() = default;

    // Uploads a whole local file (multipart above the part size). The object appears only
    // when all of it is stored. Over plain HTTP the engine verifies the body's SHA-256; over
    // verified HTTPS the body is unsigned (TLS protects it). sent, when not null, receives
    // the CRC-32C of the bytes sent, for the reading side's check.
    virtual Status PutFile(const std::string& key, const std::string& path, const Metadata& meta,
                           SentFile* sent = nullptr) = 0;
    virtual Status PutBytes(const std::string& key, std::span<const std::uint8_t> data,
                            const std::string& contentType, const Metadata& meta) = 0;
    // length < 0: to the end.
    virtual Status GetRange(const std::string& key, std::int64_t offset, std::int64_t length,
                            std::vector<std::uint8_t>& out) = 0;
    virtual Status GetToFile(const std::string& key, const std::string& path) = 0;
    virtual Status Head(const std::string& key, ObjectInfo& info) = 0;
    // Every key under prefix (all pages), in key order.
    virtual Status List(const std::string& prefix, std::vector<ObjectInfo>& out) = 0;
    virtual Status Delete(const std::string& key) = 0;
    // An expiration rule for keys under prefix; kErrServer (NotImplemented) where the
    // engine has no lifecycle support, and the caller deletes instead.
    virtual Status SetExpiry(const std::string& prefix, int days) = 0;
    // Makes calls in progress and later ones answer kErrStopped.
    virtual void Stop() = 0;
};

std::unique_ptr<IObjectStore> OpenObjectStore(const StoreConfig& config);

}  // namespace zeb::s3link
