// One signed HTTP exchange with the engine over libcurl: the request's body from
// memory or a file range, the answer to memory, a vector or a file. Handles are
// kept for reuse, so connections stay open between calls.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "contracts/object_store.h"
#include "s3link/errors.h"
#include "s3link/rate_limit.h"

namespace zeb::s3link {

// What tells a file changed: its size and change times.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t mtimeNs = 0;
    std::int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
};
// false (errno set) when fd cannot be looked at.
bool StampOf(int fd, FileStamp& out);

struct Request {
    std::string method = "GET";
    std::string key;  // empty: the bucket itself
    std::vector<std::pair<std::string, std::string>> query;
    std::map<std::string, std::string> headers;  // signed and sent
    // The body: memory, or length bytes of fd from offset; none for GET, HEAD, DELETE.
    std::span<const std::uint8_t> data;
    int fd = -1;
    std::int64_t offset = 0;
    std::int64_t length = 0;
    // With fd: the body's last read checks the file still has this stamp (else the body is
    // not finished and the exchange fails with kErrChecksum), since an unsigned body is
    // checked by nobody else.
    const FileStamp* stamp = nullptr;
    bool hasBody = false;
    std::string payloadSha256;     // empty: that of no body
    bool unsignedPayload = false;  // the body is not signed (verified TLS protects it)
    bool crcOfBody = false;        // the CRC-32C of the body as sent, in Answer
    bool evenWhenStopped = false;  // the abort of an upload the stop ended
};

struct Answer {
    long status = 0;
    std::map<std::string, std::string> headers;  // names lower case
    std::string body;                            // XML answers and error bodies
    std::vector<std::uint8_t>* bytes = nullptr;  // a 2xx body goes here when set...
    int fd = -1;                                 // ...or to this file
    std::int64_t maxBytes = -1;                  // more than this into bytes is malformed
    // With Request::crcOfBody: the CRC-32C of the body, whole unless curl rewound it to
    // the middle (then crcWhole is false).
    std::uint32_t crc32c = 0;
    bool crcWhole = false;
};

// The endpoint split for the URL and the Host header; false when it is not
// "http[s]://host[:port]".
bool SplitEndpoint(const std::string& endpoint, std::string& base, std::string& host);

class Transport {
  public:
    // limiter may be null (no cap); stopped is the store's flag; connections, when not null,
    // counts the connections opened (each a TLS handshake over HTTPS).
    Transport(const StoreConfig& config, std::string base, std::string host, RateLimiter* limiter,
              const std::atomic<bool>& stopped, std::atomic<std::int64_t>* connections = nullptr);
    ~Transport();
    Transport(const Transport&) = delete;
    Transport& operator=(const Transport&) = delete;

    // what names the request in reasons. Status: kOk for 2xx.
    Status Perform(const Request& request, Answer& answer, const std::string& what);

  private:
    void* Acquire();
    void Release(void* handle);

    const StoreConfig& config_;
    const std::string base_;
    const std::string host_;
    RateLimiter* limiter_;
    const std::atomic<bool>& stopped_;
    std::atomic<std::int64_t>* connections_;
    std::mutex mutex_;
    std::vector<void*> idle_;
};

}  // namespace zeb::s3link
