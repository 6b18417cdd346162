// A record store that records every call and answers from a script: results can be
// set per operation, for the next calls or for good. Thread-safe.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/fs_control.h"

namespace zeb::test {

class FakeRecordStore final : public CFsControl {
  public:
    struct Call {
        std::string op;  // operation name, e.g. "WriteEx"
        int result = 0;
        FS_HANDLE handle = 0;      // handle passed in (or issued by FS_CameraOpen)
        std::string text;          // FS_SetSaveDisk: drives; camera calls: szChNo
        _CAMERA_INFO_ camera{};    // FS_CameraOpen, FS_CameraDel
        _DATA_REF_ ref{};          // WriteEx
        SYSTEMTIME utc{};          // WriteEx: the last argument
        std::size_t dataSize = 0;  // WriteEx
        _EVENT_RECORD_ event{};    // Event_Write
        bool timed = false;        // WriteEx through WriteExTimed, with media
        _MEDIA_TIME_ media{};
    };

    // op fails with code on its next `times` calls (then the standing result applies).
    void FailNext(const std::string& op, int code, int times = 1);
    // op answers code from now on (0 restores success).
    void SetResult(const std::string& op, int code);
    // Text of the version accessor.
    void SetVersion(std::string version);
    // What FS_GetDriveStats answers while the store is open (none at first).
    void SetDriveStats(std::vector<_FS_DRIVE_STATS_> stats);

    std::vector<Call> Calls() const;
    std::vector<Call> CallsOf(const std::string& op) const;
    int Count(const std::string& op) const;
    void ClearCalls();
    // Channels with a live handle.
    std::vector<int> OpenChannels() const;

    int FS_Open(int nMode) override;
    int FS_SetSaveDisk(const char* szDrives, int nMode) override;
    int FS_CameraOpen(const _CAMERA_INFO_* pInfo, int nMode, FS_HANDLE* phCamera) override;
    int WriteEx(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                SYSTEMTIME* pUtc) override;
    // Recorded as a "WriteEx" call with timed set.
    int WriteExTimed(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                     SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime) override;
    int Event_Write(const FS_HANDLE* phCamera, const _EVENT_RECORD_* pEvent) override;
    int FS_CameraClose(FS_HANDLE* phCamera) override;
    int FS_CameraList(std::vector<_CAMERA_INFO_>** ppList) override;
    int FS_CameraDel(const _CAMERA_INFO_* pInfo) override;
    int FS_IsOpen() override;
    int FS_Close() override;
    const char* FS_GetVersion() override;
    // Not recorded as a call: the metrics read it every few seconds.
    int FS_GetDriveStats(std::vector<_FS_DRIVE_STATS_>* pStats) override;

  private:
    // Scripted result of op; records the call with it. Caller holds mutex_.
    int Answer(Call call);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, std::deque<int>> next_;
    std::map<std::string, int> standing_;
    std::map<int, FS_HANDLE> handles_;  // channel -> live handle
    std::vector<_CAMERA_INFO_> list_;
    std::uint32_t generation_ = 0;
    bool open_ = false;
    std::string version_ = "FakeRecordStore 1.0";
    std::vector<_FS_DRIVE_STATS_> driveStats_;
};

}  // namespace zeb::test
