// One segment file: a fragmented MP4 (H.264, H.265, MPEG-4) or Matroska (MJPEG) written by
// libavformat without decoding, through our own file descriptor so it can be synced.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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
    static int WriteCallback(void* opaque, std::uint8_t* buf, int size);
    static std::int64_t SeekCallback(void* opaque, std::int64_t offset, int whence);
    void FreeContext();
    // Durations and times in the stream's time base, from the segment start.
    int WriteHeld(std::int64_t duration);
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
std::int64_t RepairSegment(const std::string& path);
// Reads every frame of a segment through libavformat.
SegmentProbe ProbeSegment(const std::string& path);

}  // namespace zeb::recvault
