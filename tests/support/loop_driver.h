// Drives a message loop on the virtual clock: time jumps from timer to timer,
// and everything due runs on the calling (loop) thread.
#pragma once

#include <cstdint>

#include "platform/message_loop.h"
#include "support/fake_clock.h"

namespace zeb::test {

inline void RunFor(FakeClock& clock, platform::MessageLoop& loop, std::int64_t ms) {
    const std::int64_t end = clock.MonotonicMs() + ms;
    loop.RunPending();
    for (;;) {
        const std::int64_t next = loop.NextTimerDueMs();
        if (next > end || loop.HasQuit()) break;
        if (next > clock.MonotonicMs()) clock.Advance(next - clock.MonotonicMs());
        loop.RunPending();
    }
    if (end > clock.MonotonicMs()) clock.Advance(end - clock.MonotonicMs());
    loop.RunPending();
}

}  // namespace zeb::test
