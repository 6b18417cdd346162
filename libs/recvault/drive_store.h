// One recording drive: its store folder, index and writer thread. Camera threads
// only push into the queue; everything that touches the disk runs on the writer.
#pragma once

#include <sys/stat.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "recvault/frame_queue.h"
#include "recvault/index_db.h"
#include "recvault/media_clock.h"
#include "recvault/recvault.h"
#include "recvault/segment_file.h"

namespace zeb::recvault {

inline constexpr int kMaxChannels = 32;
inline constexpr const char* kIdentityFile = "store-identity";
inline constexpr const char* kIndexFile = "index.sqlite";

// The failure code writes get after an I/O error with this errno.
int HealthCodeFromError(int err);

struct DriveCounters {
    std::atomic<std::uint64_t> framesWritten{0};
    std::atomic<std::uint64_t> framesDroppedBeforeKey{0};
    std::atomic<std::uint64_t> framesDroppedQueueFull{0};
    std::atomic<std::uint64_t> framesDroppedOther{0};
    std::atomic<std::uint64_t> segmentsRecycled{0};
    // For FS_GetDriveStats: written by the writer thread alone.
    std::atomic<std::uint64_t> bytesWritten{0};
    std::atomic<std::uint64_t> bytesRecycled{0};
    std::atomic<std::uint64_t> bytesRecyclable{0};  // closed segments, at the last space check
    std::atomic<std::int64_t> lastWriteUs{0};
    std::atomic<std::int64_t> avgWriteUs{0};
    std::atomic<std::int64_t> lastSyncUs{0};
    std::atomic<std::int64_t> avgSyncUs{0};
};

class DriveStore {
  public:
    DriveStore(char letter, platform::IDriveTable& drives, logging::ILogSink* log,
               const RecVaultOptions& options);
    ~DriveStore();
    DriveStore(const DriveStore&) = delete;
    DriveStore& operator=(const DriveStore&) = delete;

    // Checks the drive and its identity, reconciles the index with the files and starts
    // the writer. FS_OK or the drive's failure code (the drive then stays unusable
    // until a health check finds it well).
    int Open();
    // Ends every segment and stops the writer.
    void Close();

    char Letter() const { return letter_; }
    // 0, or the failure code that writes get.
    int Health() const { return health_.load(std::memory_order_relaxed); }
    bool Push(const QueueItem& item, const void* payload, std::size_t size);
    // Has the writer take the queued frames now instead of at its next periodic work.
    void Wake();
    const DriveCounters& Counters() const { return counters_; }
    void CountQueueDrop() { ++counters_.framesDroppedQueueFull; }
    // Bytes waiting for the writer.
    std::size_t QueuedBytes() { return queue_.UsedBytes(); }
    const std::string& Folder() const { return folder_; }
    // The drive's figures now (counters, the queue and the filesystem's space). Any thread.
    _FS_DRIVE_STATS_ Stats();
    // Cameras in this drive's index (read at Open).
    const std::vector<_CAMERA_INFO_>& StoredCameras() const { return storedCameras_; }

    // One step of the writer: handles queued items, waiting up to waitMs for the first,
    // then the periodic work that is due (sync, space, health). False once stopped.
    bool RunOnce(int waitMs);
    // How long the writer may wait for items before periodic work is due.
    int WaitMs() const;

  private:
    struct Channel {
        SegmentFile segment;
        MediaClock clock;  // timed frames: from the handle's first frame to its close
        std::int64_t rowId = 0;
        int codec = 0;
        std::vector<std::uint8_t> header;
        std::vector<std::uint8_t> scratch;
        int refWidth = 0;  // the size the camera reported when the segment began
        int refHeight = 0;
        std::int64_t lastUtcMs = 0;
        std::int64_t lastStepMs = 0;  // from the segment's frame before the last; 0 at its first
        std::int64_t lastWriteMonoMs = 0;
        std::int64_t startLocalMs = 0;
        bool dirty = false;  // flushed since the last index update
    };

    // drive_store.cpp: the writer
    // A period of the options, at least the writer's shortest.
    static int Period(int ms);
    bool AnySegmentOpen() const;
    // False: the item could not be stored now and stays queued until the drive is back.
    // The payload is the writer's: a frame may be converted and kept where it is.
    bool HandleItem(const QueueItem& item, std::uint8_t* payload);
    bool HandleFrame(const QueueItem& item, std::uint8_t* payload);
    bool GiveUp();
    // Starts a segment at the key frame data.
    // localMs: the local stamp of utcMs.
    int OpenSegment(int chNo, Channel& ch, std::int64_t utcMs, std::int64_t localMs,
                    const _DATA_REF_& ref, const std::uint8_t* data, std::size_t size);
    static bool SegmentPictureSize(Channel& ch, const std::uint8_t* data, std::size_t size,
                                   int* width, int* height);
    void CloseSegment(Channel& ch);
    void AbandonSegment(Channel& ch);
    void CloseAllSegments();
    void SyncAll();
    void OnIoError(int err, const char* what);

    // drive_maintenance.cpp: identity, reconciliation, space and health
    int OpenDrive();
    int CheckIdentity();
    void Reconcile();
    void ReconcileRows();
    void ReconcileFiles();
    bool AdoptFile(const std::string& rel);
    void Recycle(bool diskFull);
    void CheckHealth();
    int ProbeDrive();
    void Log(const std::string& text);

    const char letter_;
    platform::IDriveTable& drives_;
    logging::ILogSink* log_;
    RecVaultOptions options_;
    std::string folder_;
    std::string driveKey_;
    IndexDb db_;
    FrameQueue queue_;
    std::thread thread_;
    std::atomic<int> health_{0};
    std::atomic<bool> stopped_{true};
    // Set by Close: queued items are then handled or dropped, never held.
    std::atomic<bool> closing_{false};
    int frontTries_ = 0;      // failed attempts at the queue's front item
    bool keepFront_ = false;  // the front frame's bytes are kept for its fragment
    std::uint64_t droppedAtClose_ = 0;
    DriveCounters counters_;
    std::array<Channel, kMaxChannels + 1> channels_;
    std::vector<_CAMERA_INFO_> storedCameras_;
    std::string lastLog_;  // a failing drive retried every few seconds logs once
    std::int64_t nextSyncMs_ = 0;
    std::int64_t nextSpaceMs_ = 0;
    std::int64_t nextHealthMs_ = 0;
    // A segment file was created since the last health check (so new files can be).
    bool createdSinceCheck_ = false;
    // The identity file as last read and found right: unchanged, it is not read again.
    struct stat identityStat_ {};
    bool identityKnown_ = false;
};

}  // namespace zeb::recvault
