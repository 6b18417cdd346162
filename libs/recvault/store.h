// The record store object behind CFsControl: handles, drive assignment and the
// camera list. Channel n records onto drive (n - 1) mod (number of drives).
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <memory>
#include <shared_mutex>
#include <vector>

#include "recvault/drive_store.h"
#include "recvault/recvault.h"

namespace zeb::recvault {

struct ChannelStats {
    std::uint64_t droppedQueueFull = 0;  // refused by WriteEx with FS_ERR_QUEUE_FULL
    std::uint64_t restamped = 0;         // a new handle's frames stamped as if no time had passed
};

class RecVault final : public CFsControl {
  public:
    RecVault(platform::IDriveTable& drives, logging::ILogSink* log, const RecVaultOptions& options);
    ~RecVault() override;

    int FS_Open(int nMode) override;
    int FS_SetSaveDisk(const char* szDrives, int nMode) override;
    int FS_CameraOpen(const _CAMERA_INFO_* pInfo, int nMode, FS_HANDLE* phCamera) override;
    int WriteEx(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                SYSTEMTIME* pUtc) override;
    int WriteExTimed(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                     SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime) override;
    int Event_Write(const FS_HANDLE* phCamera, const _EVENT_RECORD_* pEvent) override;
    int FS_CameraClose(FS_HANDLE* phCamera) override;
    int FS_CameraList(std::vector<_CAMERA_INFO_>** ppList) override;
    int FS_CameraDel(const _CAMERA_INFO_* pInfo) override;
    int FS_IsOpen() override;
    int FS_Close() override;
    const char* FS_GetVersion() override { return kRecVaultVersion; }
    int FS_GetDriveStats(std::vector<_FS_DRIVE_STATS_>* pStats) override;

    ChannelStats Stats(int chNo) const;
    // The drive store of a letter, for tools and tests; null when not set.
    DriveStore* Drive(char letter) const;

  private:
    struct Slot {
        std::atomic<FS_HANDLE> handle{0};
        std::atomic<DriveStore*> drive{nullptr};
        // Set when a frame was refused: the code the rest of its group of pictures gets
        // until a key frame is taken (0: none).
        std::atomic<int> waitKey{0};
        std::atomic<std::uint64_t> droppedQueueFull{0};
        std::atomic<std::uint64_t> restamped{0};
        // The newest frame queued: its stamp (-1: none) and arrival (monotonic).
        std::atomic<std::int64_t> lastStampMs{-1};
        std::atomic<std::int64_t> lastArrivalMs{0};
        // The previous handle's last frame, while the new handle's stamps may continue
        // from it (-1: no longer).
        std::atomic<std::int64_t> resumeStampMs{-1};
        std::atomic<std::int64_t> resumeArrivalMs{0};
    };
    // The stamp a frame is stored at: its own, or its arrival time after a reopen
    // when its stamp continues from the previous handle's last frame.
    std::int64_t StoreStamp(Slot& s, std::int64_t stampMs, std::int64_t arrivalMs);
    // WriteEx and WriteExTimed (pTime null: no media time).
    int Queue(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
              SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime);
    // The slot of a live handle, or null.
    Slot* Find(const FS_HANDLE* phCamera);
    void PushControl(DriveStore& drive, const QueueItem& item, const void* payload,
                     std::size_t size);
    void RebuildList();
    void CloseDrives();

    platform::IDriveTable& driveTable_;
    logging::ILogSink* log_;
    RecVaultOptions options_;
    // Shared by every operation; exclusive while drives are set or the store closes.
    mutable std::shared_mutex state_;
    bool open_ = false;
    std::vector<std::unique_ptr<DriveStore>> stores_;
    std::array<Slot, kMaxChannels + 1> slots_;
    std::atomic<std::uint32_t> generation_{0};
    std::mutex camerasMutex_;
    std::map<int, _CAMERA_INFO_> cameras_;
    std::vector<_CAMERA_INFO_> list_;
};

}  // namespace zeb::recvault
