// Just enough of the elementary streams to build a container's codec header from
// the parameters a camera sends in-band, without decoding.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zeb::recvault {

// The codec header carried by a key frame: for H.264 its SPS and PPS, for H.265 its
// VPS, SPS and PPS (Annex-B, with start codes), for MPEG-4 the configuration before the first VOP
// (without the group of VOP header: its time code is no part of it).
// False when the frame carries none (MJPEG needs none and gives true with an empty header).
bool ExtractCodecHeader(int codec, const std::uint8_t* data, std::size_t size,
                        std::vector<std::uint8_t>* header);

// The picture size carried by a key frame (H.264/H.265 SPS, MPEG-4 VOL, JPEG frame header),
// read by libavcodec's parsers without decoding. False when the frame does not say.
bool PictureSize(int codec, const std::uint8_t* data, std::size_t size, int* width, int* height);

// H.264: the decoder configuration record (avcC) of an Annex-B header of SPS and PPS.
bool AvcConfiguration(const std::vector<std::uint8_t>& annexB, std::vector<std::uint8_t>* avcC);
// H.264: an Annex-B access unit as NAL units with 4-byte lengths (delimiters left out),
// written to the start of *out; returns their length. *out only ever grows (never
// shrunk, never cleared), so steady use neither allocates nor fills memory.
std::size_t AnnexBToLengthPrefixed(const std::uint8_t* data, std::size_t size,
                                   std::vector<std::uint8_t>* out);

// One part of a frame converted in place by LengthPrefixedInPlace: `size` bytes at
// `offset` of the frame, behind the 4-byte length `outsideLength` kept elsewhere when
// that is not 0 (a unit behind a 3-byte start code has no room for its length).
struct LengthPrefixedRun {
    std::size_t offset = 0;
    std::size_t size = 0;
    std::uint32_t outsideLength = 0;
};

// H.264 or H.265: an Annex-B access unit turned into NAL units with 4-byte lengths where
// it lies, each 4-byte start code overwritten by its unit's length; the runs it makes
// are appended to *runs. H.264 as AnnexBToLengthPrefixed does (delimiters left out,
// zeros behind a unit dropped), H.265 as libavformat's conversion (every unit kept, one
// zero of a 4-byte start code dropped). Returns the converted length (runs and outside
// lengths together).
std::size_t LengthPrefixedInPlace(int codec, std::uint8_t* data, std::size_t size,
                                  std::vector<LengthPrefixedRun>* runs);

// Offset of the first 00 00 01 at or after from in d, or size when there is none.
std::size_t NextStartCode(const std::uint8_t* d, std::size_t size, std::size_t from);

// A codec code from the first bytes of a frame, for frames marked unknown; 0 if unsure.
int SniffCodec(const std::uint8_t* data, std::size_t size);

}  // namespace zeb::recvault
