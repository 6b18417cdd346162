// A virtual clock: time moves only when a test says so.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/clock.h"

namespace zeb::test {

class FakeClock final : public platform::IClock {
  public:
    // Starts at the given wall time (ms since the epoch, UTC).
    explicit FakeClock(std::int64_t unixMs = 1766570400000 /* 2025-12-24 10:00:00 UTC */)
        : unixMs_(unixMs) {}
    std::int64_t UnixMs() override { return unixMs_.load(); }
    std::int64_t MonotonicMs() override { return monoMs_.load(); }

    // Both clocks move forward.
    void Advance(std::int64_t ms) {
        unixMs_ += ms;
        monoMs_ += ms;
    }
    // The wall clock is set (forward or back); the monotonic clock does not move.
    void SetWall(std::int64_t unixMs) { unixMs_ = unixMs; }

  private:
    std::atomic<std::int64_t> unixMs_;
    std::atomic<std::int64_t> monoMs_{1'000'000};
};

// Unix milliseconds of a local date-time in the process time zone.
std::int64_t LocalMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);
// Unix milliseconds of a UTC date-time.
std::int64_t UtcMs(int year, int month, int day, int hour = 0, int minute = 0, int second = 0);

}  // namespace zeb::test
