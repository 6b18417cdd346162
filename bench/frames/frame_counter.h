// The marks the bench cameras put into every frame, each an SEI (user data
// unregistered) with a fixed UUID and a 64-bit big-endian value: the frame
// counter, and the capture time (CLOCK_REALTIME, microseconds) taken just before
// the frame is sent. Also the check of a received counter sequence.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace zeb::bench {

// The counter of a frame, in Annex B or length-prefixed form; nullopt when absent.
std::optional<std::uint64_t> FindFrameCounter(const std::uint8_t* data, std::size_t size);
// The capture time of a frame in microseconds since 1970; nullopt when absent.
std::optional<std::uint64_t> FindCaptureTimeUs(const std::uint8_t* data, std::size_t size);

// Counts frames and the gaps between consecutive counters. A counter below the
// previous one starts a new sequence (the camera process was restarted).
class SequenceCheck {
  public:
    void Add(std::optional<std::uint64_t> counter);
    // The next frame starts afresh (a new connection): a jump there is not a loss
    // the receiver could have prevented, but it is counted apart.
    void Break() { broken_ = true; }

    std::uint64_t frames = 0;
    std::uint64_t lost = 0;          // missing counters inside one connection
    std::uint64_t missedAcross = 0;  // missing counters across a reconnect
    std::uint64_t restarts = 0;      // sequences begun anew
    std::uint64_t unmarked = 0;      // frames without a counter
    std::optional<std::uint64_t> first;
    std::optional<std::uint64_t> last;
    // The first kMaxGaps gaps as (counter before, counter after).
    static constexpr std::size_t kMaxGaps = 1000;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> gaps;

  private:
    bool broken_ = false;
};

}  // namespace zeb::bench
