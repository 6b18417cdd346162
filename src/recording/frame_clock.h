// The frame clock: each frame of a channel gets a smoothed pair of stamps (local
// and UTC) that advance by a step derived from the nominal frame interval, stay
// close to the real clock, and are set back to it after a clock change or a gap.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <array>

#include "contracts/log_sink.h"
#include "core/channel.h"

namespace zeb::recording {

// a - b in whole milliseconds, through the 100-ns file-time form of both.
std::int64_t SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b);
// dst = src + ms (ms taken as unsigned); ms = 0 leaves dst alone.
void SystemTimeAddMs(const SYSTEMTIME& src, SYSTEMTIME& dst, int ms);
// Seconds since 1970 of the fields taken as local time (low 32 bits); 0 for a year
// before 1900 or a field out of range.
std::int32_t SystemTimeToSeconds(const SYSTEMTIME& t);
// Seconds since 1970 as local time, strftime-formatted into at most 128 characters.
std::string FormatLocalSeconds(std::int64_t seconds, const char* format);

// The shortest frame interval: frame rates above 100 would give 0 and divide by zero.
inline constexpr int kMinFrameIntervalMs = 10;

class FrameClock {
  public:
    FrameClock(logging::ILogSink& log, std::function<void(const std::string&)> debugOut);

    // Stamps the channel's next frame. 0 normally, -1 when the frame rate is unknown.
    int SetClusterDataModify(const SYSTEMTIME& lt, const SYSTEMTIME& st, core::Channel& channel)
        REQUIRES(channel.m_csFrameClock);

    // The minute values of setup.ini: set at start-up, before any camera thread runs.
    int m_nAdjustMinuteCount = 0;
    std::array<int, 10> m_nAdjustMinute{};

  private:
    logging::ILogSink& log_;
    std::function<void(const std::string&)> debug_;
};

}  // namespace zeb::recording
