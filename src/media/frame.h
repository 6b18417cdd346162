// A compressed video frame as the fan-out hands it to its sinks, and the stream it belongs to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace zeb::media {

enum class Codec : std::uint8_t { kUnknown, kH264, kMpeg4, kMjpeg, kH265, kOther };

// The camera SDK's codec name ("H264", "MPEG4", "MJPEG", "H265", another upper-case name);
// empty: kUnknown.
Codec CodecFromName(std::string_view name);

// The frame type the camera SDK's receive-video callback gives a key frame; any other
// value is a delta frame.
inline constexpr int kSdkKeyFrame = 1;
// FrameView::pts90k / dts90k when the SDK gave no media time.
inline constexpr std::int64_t kNoMediaTime = INT64_MIN;

// One connection's video stream, as its sinks learn it at the stream's start.
struct StreamInfo {
    int channel = 0;  // 0-based channel index
    Codec codec = Codec::kUnknown;
    int width = 0;
    int height = 0;
    int frameRate = 0;  // 0: the stream does not say
};

// A frame passed to a sink. The bytes belong to the caller and are valid only during the
// call; a sink that keeps a frame copies it.
struct FrameView {
    int channel = 0;  // 0-based channel index; set by FrameFanout::Push
    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    bool key = false;      // a key frame: decoding can start here
    int sdkFrameType = 0;  // the SDK's frame type, as it came
    Codec codec = Codec::kUnknown;
    int width = 0;
    int height = 0;
    std::int64_t receivedUs = 0;  // arrival, microseconds since the Unix epoch (recorder's clock)
    std::int64_t streamMs = 0;    // the SDK's stream time: ms since the connection started
    // The stream's clock, 90 kHz from its first frame: presentation and decode time.
    std::int64_t pts90k = kNoMediaTime;
    std::int64_t dts90k = kNoMediaTime;
    // Set by FrameFanout::Push: 0, 1, 2, ... per fan-out, never reset. A gap seen by a
    // sink is the number of frames it lost.
    std::uint64_t sequence = 0;

    std::span<const std::uint8_t> Bytes() const { return {data, size}; }
};

// The frame of a receive-video callback: bytes and the SDK's frame type (key when
// kSdkKeyFrame). The caller adds codec, size and times.
FrameView SdkFrame(const std::uint8_t* data, std::size_t size, int sdkFrameType);

}  // namespace zeb::media
