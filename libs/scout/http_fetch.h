// A bounded HTTP GET for device descriptions.
#pragma once

#include <atomic>
#include <optional>
#include <string>

namespace zeb::scout {

struct FetchLimits {
    std::size_t maxBytes = 256 * 1024;
    long timeoutMs = 3000;
};

// The body of a 200 answer from an http URL (no redirects, no other schemes);
// nullopt on any failure, on a larger body, or once *stop becomes true.
std::optional<std::string> HttpGet(const std::string& url, const FetchLimits& limits,
                                   const std::atomic<bool>* stop);

}  // namespace zeb::scout
