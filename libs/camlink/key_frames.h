// Makes every key frame start a recording on its own: an H.264 key frame without
// SPS and PPS, an H.265 one without VPS, SPS and PPS, or an MPEG-4 key frame
// without its VOL header, gets the stream's configuration (the latest seen
// in-band, else the one of the SDP) in front.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace zeb::camlink {

enum class VideoCodec { kOther, kH264, kMpeg4, kMjpeg, kH265 };

// The NAL unit type of an H.265 unit, from the first byte of its header.
constexpr int H265NalType(std::uint8_t first) {
    return (first >> 1) & 0x3F;
}

class KeyFramePrefixer {
  public:
    // extradata: the stream's configuration in Annex B form (as RTSP gives it).
    void Reset(VideoCodec codec, const std::uint8_t* extradata, std::size_t size);
    // The bytes to deliver: the packet itself, or the configuration and the packet
    // in a buffer of this object (valid until the next call).
    std::span<const std::uint8_t> Prepare(std::span<const std::uint8_t> packet, bool key);

  private:
    VideoCodec codec_ = VideoCodec::kOther;
    std::vector<std::uint8_t> config_;
    std::vector<std::uint8_t> buffer_;
};

// True unless the Annex B packet continues a picture: its first slice does not
// start at macroblock 0 (parameter sets in front of it do not count).
bool H264StartsPicture(std::span<const std::uint8_t> packet);
// The same for H.265: the first slice segment is not the picture's first.
bool H265StartsPicture(std::span<const std::uint8_t> packet);

}  // namespace zeb::camlink
