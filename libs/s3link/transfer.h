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
    bool hasBody = false;
    std::string payloadSha256;     // empty: that of no body
    bool evenWhenStopped = false;  // the abort of an upload the stop ended
};

struct Answer {
    long status = 0;
    std::map<std::string, std::string> headers;  // names lower case
    std::string body;                            // XML answers and error bodies
    std::vector<std::uint8_t>* bytes = nullptr;  // a 2xx body goes here when set...
    int fd = -1;                                 // ...or to this file
    std::int64_t maxBytes = -1;                  // more than this into bytes is malformed
};

// The endpoint split for the URL and the Host header; false when it is not
// "http[s]://host[:port]".
bool SplitEndpoint(const std::string& endpoint, std::string& base, std::string& host);

class Transport {
  public:
    // limiter may be null (no cap); stopped is the store's flag.
    Transport(const StoreConfig& config, std::string base, std::string host, RateLimiter* limiter,
              const std::atomic<bool>& stopped);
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
    std::mutex mutex_;
    std::vector<void*> idle_;
};

}  // namespace zeb::s3link
