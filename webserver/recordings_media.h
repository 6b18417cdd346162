// The samples of recorded fMP4 segments read from their boxes (moov and moof only, the
// pictures stay on disk), and MP4 made from them without re-encoding: a standalone file
// whose moov goes first and whose mdat is byte ranges of the segments, and fragments for a
// browser's Media Source.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace zeb::web {

// One picture of a segment: where its bytes are, when it is decoded and shown.
struct RecordedSample {
    std::uint64_t pos = 0;  // in its file
    std::uint32_t size = 0;
    std::int64_t dtsUs = 0;  // UTC µs
    std::int32_t ctsUs = 0;  // shown this much after its decode time (B-frames)
    std::uint16_t file = 0;  // the caller's number of the file
    bool key = false;
};

// Reads exactly size bytes of a descriptor at offset (pread, again after EINTR); false on an
// error or a short read.
bool ReadFully(int fd, std::uint64_t offset, void* out, std::size_t size);

// The sample description of a segment's track, as its moov has it.
struct RecordedTrack {
    std::vector<std::uint8_t> stsd;  // the whole box
    std::uint32_t timescale = 0;
    int width = 0;
    int height = 0;
};

// Reads a segment written with empty_moov and default_base_moof: its track and the samples of
// every fragment whose mdat is complete (a segment being written ends at its last whole
// fragment). Times are startUtcMs plus the track's decode times. 0, or a negative errno.
int ReadSegmentSamples(const std::string& path, std::int64_t startUtcMs, std::uint16_t file,
                       RecordedTrack& track, std::vector<RecordedSample>& samples);

// A run of mdat bytes copied from one file.
struct MdatChunk {
    std::uint64_t outOffset = 0;  // in the exported file
    std::uint64_t srcOffset = 0;
    std::uint64_t length = 0;
    std::uint16_t file = 0;
};

// ftyp, moov and the mdat header of a file holding samples (decode order, one track
// description); chunks gets where each run of sample bytes goes. creationUtcMs is the
// first sample's wall time; endUs the end of the last one.
std::vector<std::uint8_t> BuildMp4Head(const RecordedTrack& track,
                                       const std::vector<RecordedSample>& samples,
                                       std::int64_t endUs, std::int64_t creationUtcMs,
                                       std::vector<MdatChunk>& chunks);

// The init segment (ftyp + moov with mvex) of a fragmented stream of the track.
std::vector<std::uint8_t> BuildFmp4Init(const RecordedTrack& track);
// One moof + mdat of one sample at decode time dtsTicks (90 kHz), lasting durTicks.
std::vector<std::uint8_t> BuildFmp4Fragment(std::uint32_t sequence, std::int64_t dtsTicks,
                                            std::uint32_t durTicks, std::int32_t ctsTicks, bool key,
                                            std::span<const std::uint8_t> data);

inline constexpr std::uint32_t kOutTimescale = 90000;

}  // namespace zeb::web
