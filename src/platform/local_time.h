// Date-time fields of Unix milliseconds for the frame path, without the C library's
// time zone lock on every frame (gmtime_r and localtime_r both take it).
#pragma once

#include <atomic>
#include <cstdint>

#include "contracts/wintypes.h"

namespace zeb::platform {

// The UTC fields (the day of the week included), as UnixMsToUtc gives them.
SYSTEMTIME UtcFieldsOf(std::int64_t unixMs);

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
