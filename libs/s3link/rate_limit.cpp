#include "s3link/rate_limit.h"

#include <algorithm>

namespace zeb::s3link {

RateLimiter::RateLimiter(std::int64_t bytesPerSec)
    : rate_(std::max<std::int64_t>(1, bytesPerSec)),
      chunk_(std::clamp<std::int64_t>(rate_ / 10, 1024, 1 << 20)) {}

std::int64_t RateLimiter::Reserve(std::int64_t bytes, std::int64_t nowNs) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!started_ || due_ < nowNs) due_ = nowNs;
    started_ = true;
    // bytes * 1e9 / rate without overflow for any realistic size.
    const long double ns = static_cast<long double>(bytes) * 1e9L / static_cast<long double>(rate_);
    due_ += static_cast<std::int64_t>(ns);
    return std::max<std::int64_t>(0, due_ - nowNs - burstNs_);
}

}  // namespace zeb::s3link
