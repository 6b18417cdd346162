// Just enough of the elementary streams to build a container's codec header from
// the parameters a camera sends in-band, without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeb::recvault {

// The codec header carried by a key frame: for H.264 its SPS and PPS (Annex-B, with
// start codes), for MPEG-4 the configuration before the first VOP. False when the
// frame carries none (MJPEG needs none and gives true with an empty header).
bool ExtractCodecHeader(int codec, const std::uint8_t* data, std::size_t size,
                        std::vector<std::uint8_t>* header);

// A codec code from the first bytes of a frame, for frames marked unknown; 0 if unsure.
int SniffCodec(const std::uint8_t* data, std::size_t size);

}  // namespace zeb::recvault
