// Local date-time fields of Unix milliseconds for the frame path, without the C library's
// time zone lock on every frame (localtime_r takes it).
#pragma once

#include <atomic>
#include <cstdint>

#include "contracts/wintypes.h"

namespace zeb::platform {

// The local fields, as UnixMsToLocal gives them, with the zone's offset looked
// up once per quarter hour. A quarter hour whose offset differs at its first and last
// second (a daylight-saving change inside it) is converted by the C library on every
// call. Safe from any thread.
class LocalTimeCache {
  public:
    SYSTEMTIME ToLocal(std::int64_t unixMs);

  private:
    // The quarter hour + 1 (high 32 bits) and its offset in seconds (low 32); 0: none.
    std::atomic<std::uint64_t> entry_{0};
};

}  // namespace zeb::platform
