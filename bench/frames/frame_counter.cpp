#include "bench/frames/frame_counter.h"

#include <cstring>

namespace zeb::bench {

namespace {

using Uuid = std::uint8_t[16];

// bench/rig/camera_server.py writes the same bytes.
constexpr Uuid kCounterUuid = {0x5a, 0x45, 0x42, 0x4e, 0x56, 0x52, 0x42, 0x45,
                               0x4e, 0x43, 0x48, 0x43, 0x4f, 0x55, 0x4e, 0x54};  // ZEBNVRBENCHCOUNT
constexpr Uuid kCaptureUuid = {0x5a, 0x45, 0x42, 0x4e, 0x56, 0x52, 0x42, 0x45,
                               0x4e, 0x43, 0x48, 0x54, 0x49, 0x4d, 0x45, 0x53};  // ZEBNVRBENCHTIMES

// The 64-bit value after the first occurrence of the UUID.
std::optional<std::uint64_t> FindMark(const Uuid& uuid, const std::uint8_t* data,
                                      std::size_t size) {
    if (size < sizeof(uuid) + 8) return std::nullopt;
    const std::uint8_t* end = data + size;
    for (const std::uint8_t* p = data; p + sizeof(uuid) <= end; ++p) {
        p = static_cast<const std::uint8_t*>(std::memchr(p, uuid[0], end - p));
        if (p == nullptr || p + sizeof(uuid) > end) return std::nullopt;
        if (std::memcmp(p, uuid, sizeof(uuid)) != 0) continue;
        // Eight bytes follow, with emulation-prevention bytes (00 00 03) removed.
        std::uint64_t value = 0;
        int got = 0;
        int zeros = 0;
        for (const std::uint8_t* q = p + sizeof(uuid); q < end && got < 8; ++q) {
            if (zeros >= 2 && *q == 3) {
                zeros = 0;
                continue;
            }
            zeros = *q == 0 ? zeros + 1 : 0;
            value = (value << 8) | *q;
            ++got;
        }
        if (got == 8) return value;
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> FindFrameCounter(const std::uint8_t* data, std::size_t size) {
    return FindMark(kCounterUuid, data, size);
}

std::optional<std::uint64_t> FindCaptureTimeUs(const std::uint8_t* data, std::size_t size) {
    return FindMark(kCaptureUuid, data, size);
}

void SequenceCheck::Add(std::optional<std::uint64_t> counter) {
    ++frames;
    if (!counter) {
        ++unmarked;
        return;
    }
    if (!first) first = counter;
    if (last) {
        if (*counter <= *last) {
            ++restarts;
        } else if (*counter != *last + 1) {
            (broken_ ? missedAcross : lost) += *counter - *last - 1;
            if (gaps.size() < kMaxGaps) gaps.emplace_back(*last, *counter);
        }
    }
    broken_ = false;
    last = counter;
}

}  // namespace zeb::bench
