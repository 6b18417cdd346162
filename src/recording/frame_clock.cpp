#include "recording/frame_clock.h"

#include <cstdio>
#include <ctime>

#include "platform/clock.h"

namespace zeb::recording {

std::int64_t SystemTimeDiffMs(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    return (platform::SystemTimeToFileTime(a) - platform::SystemTimeToFileTime(b)) / 10000;
}

void SystemTimeAddMs(const SYSTEMTIME& src, SYSTEMTIME& dst, int ms) {
    if (ms == 0) return;
    const std::uint64_t ticks = static_cast<std::uint64_t>(static_cast<std::uint32_t>(ms)) * 10000u;
    dst = platform::FileTimeToSystemTime(platform::SystemTimeToFileTime(src) +
                                         static_cast<std::int64_t>(ticks));
}

std::int32_t SystemTimeToSeconds(const SYSTEMTIME& t) {
    if (t.wYear < 1900) return 0;
    if (t.wMonth < 1 || t.wMonth > 12 || t.wDay < 1 || t.wDay > 31 || t.wHour > 23 ||
        t.wMinute > 59 || t.wSecond > 59)
        return 0;
    const std::time_t seconds = platform::LocalSystemTimeToTime(t);
    if (seconds == static_cast<std::time_t>(-1)) return 0;
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(seconds)));
}

std::string FormatLocalSeconds(std::int64_t seconds, const char* format) {
    const std::time_t t = static_cast<std::time_t>(seconds);
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[128];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    const std::size_t n = std::strftime(text, sizeof(text), format, &tm);
#pragma GCC diagnostic pop
    return std::string(text, n);
}

FrameClock::FrameClock(logging::ILogSink& log, std::function<void(const std::string&)> debugOut)
    : log_(log), debug_(std::move(debugOut)) {}

int FrameClock::SetClusterDataModify(const SYSTEMTIME& lt, const SYSTEMTIME& st,
                                     core::Channel& channel) {
    const int ch = channel.Index();
    _DATA_REF_& r = channel.m_DataRef;
    // Bound here, under the lock the caller holds; the steps below work on these.
    int& savedInterval = channel.m_nFrameInterval;
    int& savedStep = channel.m_nLocalOffSet;
    int& savedResync = channel.m_nTimeResync;
    SYSTEMTIME& lastLocal = channel.m_stLastRecvLocal;
    SYSTEMTIME& lastUtc = channel.m_stLastRecvUtc;
    int interval = savedInterval;
    int step = savedStep;
    int resync = savedResync;
    char line[256];

    // The stamps and the clock state are handed in: only this body holds the lock.
    auto resynchronise = [&lt, &st](_DATA_REF_& d) {
        d.stLocalTime = lt;
        d.stSystemTime = st;
    };
    auto advance = [](_DATA_REF_& d, int ms) {
        SystemTimeAddMs(d.stLocalTime, d.stLocalTime, ms);
        SystemTimeAddMs(d.stSystemTime, d.stSystemTime, ms);
    };
    auto save = [&interval, &step, &resync](int& i, int& s, int& z) {
        i = interval;
        s = step;
        z = resync;
    };

    if (interval == 0) {
        const int fps = channel.nFrameRate.load();
        if (fps == 0) {
            std::snprintf(line, sizeof(line), "CH [%d] : SetDSTTime , GetVideoFrameRate error ",
                          ch + 1);
            log_.WriteLog(line, 1);
            resynchronise(r);
            return -1;
        }
        interval = 1000 / fps - (1000 / fps) % 10;
        if (interval < kMinFrameIntervalMs) interval = kMinFrameIntervalMs;
        step = interval;
        std::snprintf(line, sizeof(line), "FPS : %d , nLocalOffSet[%d] : %d", fps, ch, interval);
        if (debug_) debug_(line);
    }

    if (lastUtc.wYear == 0) {
        lastLocal = lt;
        lastUtc = st;
    }
    if (r.stSystemTime.wYear == 0) {
        resynchronise(r);
        save(savedInterval, savedStep, savedResync);
        return 0;
    }

    const std::int64_t d1 = SystemTimeDiffMs(st, lastUtc);
    const std::int64_t d2 = SystemTimeDiffMs(st, r.stSystemTime);
    if (d1 > 300 && debug_) {
        std::snprintf(line, sizeof(line), "CH [%02d] Need Check ", ch + 1);
        debug_(line);
    }

    if (d1 >= 2 * interval) {
        // A gap since the previous frame.
        resync = 1;
        if (d2 == 0) {
            step = 1;
            advance(r, 1);
        } else if (d2 > 0) {
            if (d2 >= 1000) {
                resynchronise(r);
            } else {
                step = interval;
                advance(r, step);
            }
        } else {
            const std::int64_t s = -d2 <= interval ? d2 : 1 - interval / (d2 / interval);
            step = s < 1 ? 1 : static_cast<int>(s);
            const int count = m_nAdjustMinuteCount < 10 ? m_nAdjustMinuteCount : 10;
            for (int k = 0; k < count; ++k) {
                const int minute = m_nAdjustMinute[static_cast<std::size_t>(k)];
                if (r.stSystemTime.wMinute == (minute == 0 ? 59 : minute - 1)) step = 1;
            }
            advance(r, step);
        }
    } else if (d1 == 0) {
        step = interval;
        resync = resync != 0 ? resync + 1 : 1;
        advance(r, step);
    } else if (d1 < 0) {
        // The clock went back.
        std::snprintf(line, sizeof(line),
                      "CH [%02d]: SetClusterDataModify : Local Time Get Error (Timer Server ) ",
                      ch + 1);
        log_.WriteLog(line, 1);
        std::snprintf(line, sizeof(line),
                      "CH [%02d]: Last Save Local Time (%02d:%02d:%02d.%03d) - Present Local Time  "
                      "(%02d:%02d:%02d.%03d) ",
                      ch + 1, r.stLocalTime.wHour, r.stLocalTime.wMinute, r.stLocalTime.wSecond,
                      r.stLocalTime.wMilliseconds, lt.wHour, lt.wMinute, lt.wSecond,
                      lt.wMilliseconds);
        log_.WriteLog(line, 1);
        resynchronise(r);
    } else if (resync != 0) {
        resync = 0;
        step = interval < 1 ? 1 : interval;
        advance(r, step);
    } else if (d2 == 0) {
        step = static_cast<int>(d1 / 2);
        advance(r, step);
    } else if (d2 > 0) {
        resynchronise(r);
    } else {
        const std::int64_t s = -d2 <= interval ? d1 / 2 : -(interval / (d2 / interval));
        step = s < 1 ? 1 : static_cast<int>(s);
        advance(r, step);
    }
    save(savedInterval, savedStep, savedResync);
    return 0;
}

}  // namespace zeb::recording
