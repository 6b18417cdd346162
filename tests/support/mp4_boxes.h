// Reads the picture size an MP4 file states in its boxes (not the one a decoder finds
// in the stream): the track header's and the sample description's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zeb::test {

struct Mp4Size {
    bool ok = false;     // both boxes found
    int trackWidth = 0;  // tkhd, integer part of its 16.16 values
    int trackHeight = 0;
    int entryWidth = 0;  // the first visual sample entry of stsd (avc1, hvc1, mp4v, ...)
    int entryHeight = 0;
};

// The first track of a file (the recorder writes one).
Mp4Size ReadMp4Size(const std::string& path);

// The types of the boxes inside the first box at path ("moov/trak", "" for the top level),
// in order; empty when the path is not there.
std::vector<std::string> Mp4BoxTypes(const std::vector<std::uint8_t>& data,
                                     const std::string& path = "");

}  // namespace zeb::test
