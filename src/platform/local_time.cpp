#include "platform/local_time.h"

#include <ctime>

#include "platform/clock.h"

namespace zeb::platform {
namespace {

constexpr std::int64_t kQuarterS = 900;

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a / b - (a % b != 0 && (a < 0) != (b < 0) ? 1 : 0);
}

// The zone's offset from UTC in seconds at that second.
long OffsetAt(std::time_t seconds) {
    std::tm tm{};
    localtime_r(&seconds, &tm);
    return tm.tm_gmtoff;
}

}  // namespace

SYSTEMTIME LocalTimeCache::ToLocal(std::int64_t unixMs) {
    const std::int64_t quarter = FloorDiv(FloorDiv(unixMs, 1000), kQuarterS);
    const auto key = static_cast<std::uint32_t>(quarter + 1);
    std::uint64_t entry = entry_.load(std::memory_order_relaxed);
    if (entry == 0 || static_cast<std::uint32_t>(entry >> 32) != key) {
        const auto start = static_cast<std::time_t>(quarter * kQuarterS);
        const long offset = OffsetAt(start);
        if (offset != OffsetAt(start + kQuarterS - 1)) return UnixMsToLocal(unixMs);
        entry = (static_cast<std::uint64_t>(key) << 32) |
                static_cast<std::uint32_t>(static_cast<std::int32_t>(offset));
        entry_.store(entry, std::memory_order_relaxed);
    }
    const auto offset = static_cast<std::int32_t>(static_cast<std::uint32_t>(entry));
    return UnixMsToUtc(unixMs + static_cast<std::int64_t>(offset) * 1000);
}

}  // namespace zeb::platform
