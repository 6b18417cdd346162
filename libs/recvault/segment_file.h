// One segment file: a fragmented MP4 (H.264, H.265, MPEG-4) or Matroska (MJPEG) written
// without decoding, through our own file descriptor so it can be synced. libavformat
// writes the header; the MP4 fragments and trailer we write ourselves, the same boxes
// its muxer writes (moof, mdat header and the frames' bytes in one writev, H.264 and
// H.265 converted to length-prefixed units where they lie); Matroska it writes whole.
#pragma once

#include <sys/uio.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "recvault/bitstream.h"
#include "recvault/frame_queue.h"

struct AVFormatContext;
struct AVIOContext;
struct AVPacket;

namespace zeb::recvault {

struct SegmentParams {
    int codec = 0;  // FS_CODEC_*
    std::vector<std::uint8_t> extradata;
    int width = 0;
    int height = 0;
    std::int64_t startUtcMs = 0;
    // libavformat writes the MP4 fragments too (as before our own fragments; kept to
    // compare the two).
    bool muxerFragments = false;
};

// ".mp4" or ".mkv" for a codec code; "" when the codec cannot be stored.
const char* SegmentExtension(int codec);

class SegmentFile {
  public:
    SegmentFile();
    ~SegmentFile();
    SegmentFile(const SegmentFile&) = delete;
    SegmentFile& operator=(const SegmentFile&) = delete;

    // Creates path (must not exist) and writes the header. 0 or a negative errno.
    int Open(const std::string& path, const SegmentParams& params);
    // Adds one frame in decode order: decoded at dtsUs, shown at ptsUs (µs since 1970 UTC;
    // equal without B-frames). Decode times are kept increasing and presentation times
    // not before them. A key frame, or a second since the last fragment, first ends the
    // fragment in progress. The newest frame reaches the file with the next one (or at
    // Close). 0 or a negative errno.
    int Write(const std::uint8_t* data, std::size_t size, bool key, std::int64_t dtsUs,
              std::int64_t ptsUs);
    // Write for a frame whose bytes the caller may leave where they are: with *kept set,
    // they were converted in place and stay in use until release->Release(ticket) (once
    // the fragment holding them is written, or the segment ends); else they were copied
    // (or not stored) and are free at once.
    int WriteInPlace(std::uint8_t* data, std::size_t size, bool key, std::int64_t dtsUs,
                     std::int64_t ptsUs, IFrameRelease* release, std::uint64_t ticket, bool* kept);
    // Copies out the newest frame if it has been kept in the caller's memory since the
    // last call, so that a camera gone quiet does not keep it there.
    void ReleaseStale();
    // Ends the fragment in progress and hands it to the file system.
    int FlushFragment();
    // Starts the write-back of what was flushed without waiting for it, so that the
    // drive takes several files' data at once before each Sync waits.
    void StartSync();
    // fdatasync of what was flushed; afterwards SyncedEndUtcMs() covers it.
    int Sync();
    // Writes the trailer, syncs and closes. 0 or a negative errno. Safe to call twice.
    int Close();
    // Closes the descriptor without a trailer (after a failure).
    void Abandon();

    bool IsOpen() const { return fd_ >= 0; }
    const std::string& Path() const { return path_; }
    std::int64_t StartUtcMs() const { return params_.startUtcMs; }
    std::int64_t LastUtcMs() const { return lastUtcMs_; }
    std::int64_t FlushedEndUtcMs() const { return flushedEndUtcMs_; }
    std::int64_t SyncedEndUtcMs() const { return syncedEndUtcMs_; }
    std::uint64_t Bytes() const { return bytes_; }
    std::uint64_t Frames() const { return frames_; }
    const SegmentParams& Params() const { return params_; }

  private:
    // A frame of our own fragments, converted to length-prefixed units: its runs (in
    // runs_ or heldRuns_) are offsets into data, or into own_ at ownAt when data is null.
    struct Sample {
        const std::uint8_t* data = nullptr;
        std::size_t ownAt = 0;
        std::size_t span = 0;  // the frame's bytes before conversion
        std::size_t size = 0;  // after
        std::int64_t dts = 0;  // as the muxer has it
        std::int64_t cts = 0;  // composition offset
        std::int64_t duration = 0;
        bool key = false;
        IFrameRelease* release = nullptr;  // the caller's, until written
        std::uint64_t ticket = 0;
        std::size_t firstRun = 0;
        std::size_t runCount = 0;
    };

    static int WriteCallback(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t SeekCallback(void* opaque, std::int64_t offset, int whence);
    void FreeContext();
    // Durations and times in the stream's time base, from the segment start.
    int WriteHeld(std::int64_t duration);
    // The frame's times in the stream's time base; writes the held frame and ends the
    // fragment when this one starts a new one.
    int Advance(bool key, std::int64_t dtsUs, std::int64_t ptsUs, std::int64_t* dts,
                std::int64_t* pts);
    // Own fragments: converts the frame at bytes (in place) and holds it; false when it
    // holds nothing to store.
    bool HoldConverted(std::uint8_t* bytes, std::size_t size, const Sample& where);
    std::uint8_t* OwnSpace(std::size_t size, std::size_t* at);
    int WriteOwnFragment();
    void AppendMoof();
    int WriteVector();
    int WriteMfra();
    // Hands every frame still in the caller's memory back.
    void DropPending();
    std::int64_t TicksToMs(std::int64_t ticks) const;

    int fd_ = -1;
    int ioError_ = 0;
    std::string path_;
    SegmentParams params_;
    AVFormatContext* ctx_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* pkt_ = nullptr;
    std::int64_t lastUtcMs_ = 0;
    std::int64_t lastDts_ = -1;
    std::int64_t lastDuration_ = 0;
    std::vector<std::uint8_t> held_;  // the newest frame, written when the next arrives
    std::size_t heldSize_ = 0;        // its length (held_ only grows)
    bool heldKey_ = false;
    bool lengthPrefixed_ = false;  // H.264 stored with 4-byte NAL lengths
    std::int64_t heldDts_ = -1;    // -1: none held
    std::int64_t heldPts_ = -1;
    std::int64_t fragStartUtcMs_ = 0;
    std::int64_t flushedEndUtcMs_ = 0;
    std::int64_t syncedEndUtcMs_ = 0;
    std::uint64_t bytes_ = 0;
    std::uint64_t frames_ = 0;
    std::uint64_t unflushedFrames_ = 0;
    // Own fragments (MP4). Every buffer only grows.
    bool ownFragments_ = false;
    Sample heldSample_;
    std::vector<LengthPrefixedRun> heldRuns_;
    std::vector<Sample> samples_;  // the fragment in progress
    std::vector<LengthPrefixedRun> runs_;
    std::vector<std::uint8_t> own_;  // copied frames (own_.size() is its room)
    std::size_t ownUsed_ = 0;
    std::vector<std::uint8_t> box_;      // moof and mdat header
    std::vector<std::uint8_t> lengths_;  // outside lengths, 4 bytes each
    std::vector<iovec> iov_;
    struct FragmentInfo {
        std::int64_t time;
        std::uint64_t offset;
    };
    std::vector<FragmentInfo> fragmentInfo_;  // for the trailer's tfra
    std::uint64_t fileEnd_ = 0;               // where the next fragment goes
    std::int64_t firstDts_ = -1;              // the muxer's times start at the first frame's
    std::int64_t fragStart_ = 0;              // tfdt of the next fragment
    std::uint32_t sequence_ = 0;              // of the last moof
    bool ctts_ = false;                       // a frame shown after it is decoded came
    std::uint64_t staleTicket_ = 0;  // the held frame's ticket + 1 at the last ReleaseStale
};

struct SegmentProbe {
    bool ok = false;
    std::uint64_t frames = 0;
    std::int64_t durationMs = 0;  // end of the last frame, from the segment start
    std::int64_t bytes = 0;
    int codec = 0;  // FS_CODEC_*
    int width = 0;
    int height = 0;
};

// Cuts a torn tail (a fragment or cluster written only in part) off a segment file.
// Returns the new size, 0 when not even the header is complete, -errno on failure.
// hasMedia, when given, tells whether a complete fragment (or cluster) is left.
std::int64_t RepairSegment(const std::string& path, bool* hasMedia = nullptr);
// Reads every frame of a segment through libavformat.
SegmentProbe ProbeSegment(const std::string& path);

}  // namespace zeb::recvault
