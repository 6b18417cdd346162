// A token bucket shared by every upload of one store: the cap holds for the sum
// of all transfers, which curl's per-transfer send limit cannot do.
#pragma once

#include <cstdint>
#include <mutex>

namespace zeb::s3link {

class RateLimiter {
  public:
    // bytesPerSec > 0; a burst of a tenth of a second passes without waiting.
    explicit RateLimiter(std::int64_t bytesPerSec);
    // Reserves bytes at nowNs (any monotonic clock) and answers how many
    // nanoseconds the caller waits before sending them.
    std::int64_t Reserve(std::int64_t bytes, std::int64_t nowNs);
    // The most bytes one reservation should take: a tenth of a second's worth.
    std::int64_t ChunkBytes() const { return chunk_; }

  private:
    const std::int64_t rate_;
    const std::int64_t burstNs_ = 100'000'000;
    const std::int64_t chunk_;
    std::mutex mutex_;
    std::int64_t due_ = 0;  // when every reserved byte has been sent at the rate
    bool started_ = false;
};

}  // namespace zeb::s3link
