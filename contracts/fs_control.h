// The record store contract: the records the recorder hands to the store, byte for
// byte, and the store's operations. Every operation returns 0 for success or one of
// the FS_ERR_ codes below. A handle is a 32-bit value issued by the store; 0 = none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "contracts/wintypes.h"

using FS_HANDLE = std::uint32_t;

// Result codes of the store. -2, -3 and -6 are the drive failures the recorder warns about.
inline constexpr int FS_OK = 0;
inline constexpr int FS_ERR_NOT_OPEN = -1;       // store not open, or no drive set
inline constexpr int FS_ERR_DRIVE_MISSING = -2;  // drive absent, swapped or unknown
inline constexpr int FS_ERR_DISK_FULL = -3;      // full and nothing left to recycle
inline constexpr int FS_ERR_BAD_HANDLE = -4;     // handle not issued or already closed
inline constexpr int FS_ERR_BAD_ARGUMENT = -5;   // null pointer, bad size or field
inline constexpr int FS_ERR_NOT_WRITABLE = -6;   // drive read-only or failing writes
inline constexpr int FS_ERR_QUEUE_FULL = -7;     // frame dropped: the drive cannot keep up
inline constexpr int FS_ERR_INDEX = -8;          // index database failed

// Camera description, 224 bytes, NUL-terminated texts.
struct _CAMERA_INFO_ {
    BYTE byReserved[16];
    char szChNo[24];  // channel number, "%02d"
    char szCamName[24];
    char szCamMacAddress[24];
    char szCamAddr[64];
    char szUserID[36];
    char szUserPW[36];
};
static_assert(sizeof(_CAMERA_INFO_) == 224);
static_assert(offsetof(_CAMERA_INFO_, szChNo) == 16);
static_assert(offsetof(_CAMERA_INFO_, szCamName) == 40);
static_assert(offsetof(_CAMERA_INFO_, szCamMacAddress) == 64);
static_assert(offsetof(_CAMERA_INFO_, szCamAddr) == 88);
static_assert(offsetof(_CAMERA_INFO_, szUserID) == 152);
static_assert(offsetof(_CAMERA_INFO_, szUserPW) == 188);

// Codes of _DATA_REF_::byCodec; WriteEx refuses any other with FS_ERR_BAD_ARGUMENT.
inline constexpr BYTE FS_CODEC_UNKNOWN = 0;
inline constexpr BYTE FS_CODEC_MPEG4 = 1;
inline constexpr BYTE FS_CODEC_H264 = 2;
inline constexpr BYTE FS_CODEC_MJPEG = 3;
inline constexpr BYTE FS_CODEC_MJPEG2 = 4;
inline constexpr BYTE FS_CODEC_H265 = 5;  // HEVC, Annex B with VPS/SPS/PPS before key frames
// _DATA_REF_::byFrameType of a key frame.
inline constexpr BYTE FS_FRAME_KEY = 1;

// Description of one frame, 52 bytes, one per channel.
struct _DATA_REF_ {
    SYSTEMTIME stSystemTime;  // as passed to WriteEx: the real local arrival time
    SYSTEMTIME stLocalTime;   // smoothed local stamp
    std::int32_t nDataSize;
    BYTE byChNo;  // 1..32
    BYTE byCodec;
    BYTE byFrameType;
    BYTE byEventType;
    WORD wReserved1;  // always 1
    WORD wWidth;
    WORD wHeight;
    BYTE byReserved2;  // always 1
    BYTE byReserved3[5];
};
static_assert(sizeof(_DATA_REF_) == 52);
static_assert(offsetof(_DATA_REF_, stLocalTime) == 16);
static_assert(offsetof(_DATA_REF_, nDataSize) == 32);
static_assert(offsetof(_DATA_REF_, byChNo) == 36);
static_assert(offsetof(_DATA_REF_, byCodec) == 37);
static_assert(offsetof(_DATA_REF_, byFrameType) == 38);
static_assert(offsetof(_DATA_REF_, byEventType) == 39);
static_assert(offsetof(_DATA_REF_, wReserved1) == 40);
static_assert(offsetof(_DATA_REF_, wWidth) == 42);
static_assert(offsetof(_DATA_REF_, wHeight) == 44);
static_assert(offsetof(_DATA_REF_, byReserved2) == 46);
static_assert(offsetof(_DATA_REF_, byReserved3) == 47);

// The media time of one frame for WriteExTimed, 32 bytes: the stream's clock and the
// recorder's clocks at its arrival.
struct _MEDIA_TIME_ {
    std::int64_t llPts;          // presentation time, 90 kHz ticks of the stream's clock
    std::int64_t llDts;          // decode time, same clock: strictly increasing, never after llPts
    std::int64_t llArrivalMs;    // arrival, ms since 1970 UTC (may jump when the clock is set)
    std::int64_t llMonotonicMs;  // arrival on a clock that never goes back
};
static_assert(sizeof(_MEDIA_TIME_) == 32);

// Event types of _EVENT_RECORD_::nEventType.
inline constexpr std::int32_t FS_EVENT_MOTION = 1;
inline constexpr std::int32_t FS_EVENT_SENSOR = 2;
inline constexpr std::int32_t FS_EVENT_ALARM = 4;
// The recorder's own events, kept in the same index: a motion's end, the camera's stream
// lost and back, a frame the store refused, a drive warning ("Warning: File system").
inline constexpr std::int32_t FS_EVENT_MOTION_END = 8;
inline constexpr std::int32_t FS_EVENT_CAMERA_LOST = 16;
inline constexpr std::int32_t FS_EVENT_CAMERA_BACK = 32;
inline constexpr std::int32_t FS_EVENT_WRITE_FAILED = 64;
inline constexpr std::int32_t FS_EVENT_DRIVE_WARNING = 128;

// One camera event, 20 bytes.
struct _EVENT_RECORD_ {
    std::int32_t tLocalTime;   // seconds of the local stamp (mktime)
    std::int32_t tSystemTime;  // seconds of the UTC stamp, its fields taken as local time
    std::int32_t nReserved;    // always 1
    std::int32_t nEventType;
    std::int32_t nEventChNo;  // 1..32
};
static_assert(sizeof(_EVENT_RECORD_) == 20);
static_assert(offsetof(_EVENT_RECORD_, tSystemTime) == 4);
static_assert(offsetof(_EVENT_RECORD_, nReserved) == 8);
static_assert(offsetof(_EVENT_RECORD_, nEventType) == 12);
static_assert(offsetof(_EVENT_RECORD_, nEventChNo) == 16);

// One recording drive's figures, for the recorder's metrics (FS_GetDriveStats). Latencies
// are the writer's: a frame's write into its segment, a sync of the drive's open segments.
struct _FS_DRIVE_STATS_ {
    char cDrive = 0;                       // the drive letter
    std::int32_t nHealth = 0;              // 0, or the FS_ERR_ code writes get now
    std::string strMount;                  // where its filesystem is mounted; "" when absent
    std::uint64_t ullTotalBytes = 0;       // the filesystem's size...
    std::uint64_t ullFreeBytes = 0;        // ...and what is free to the store
    std::uint64_t ullRecyclableBytes = 0;  // closed segments that recycling may delete
    std::uint64_t ullRecycledBytes = 0;    // deleted by recycling since the drive opened
    std::uint64_t ullBytesWritten = 0;     // frame bytes written since the drive opened
    std::uint64_t ullFramesWritten = 0;
    std::uint64_t ullFramesDropped = 0;  // accepted by WriteEx but never written
    std::uint64_t ullQueueItems = 0;     // waiting for the writer
    std::uint64_t ullQueueBytes = 0;
    std::int64_t llLastWriteUs = 0;  // the last frame's write
    std::int64_t llAvgWriteUs = 0;   // moving average of the writes
    std::int64_t llLastSyncUs = 0;
    std::int64_t llAvgSyncUs = 0;
};

// Copies text into a fixed field, cut to fit: at most N-1 bytes, never inside a UTF-8
// sequence, NUL-terminated, the rest of the field zeroed.
template <std::size_t N>
void FS_CopyText(char (&field)[N], std::string_view text) {
    static_assert(N > 0);
    std::size_t len = text.size() < N - 1 ? text.size() : N - 1;
    if (len < text.size()) {
        while (len > 0 && (static_cast<unsigned char>(text[len]) & 0xC0) == 0x80) --len;
    }
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), len);
}

// Text of a fixed field up to its first NUL (the whole field when there is none).
template <std::size_t N>
std::string_view FS_FieldText(const char (&field)[N]) {
    const void* nul = std::memchr(field, 0, N);
    return std::string_view(field, nul ? static_cast<const char*>(nul) - field : N);
}

// The record store. All operations are safe to call from any thread; WriteEx may be
// called concurrently for different handles and never waits for the disk.
class CFsControl {
  public:
    virtual ~CFsControl() = default;

    // Opens the store (nMode 1). Drives follow with FS_SetSaveDisk.
    virtual int FS_Open(int nMode) = 0;
    // Recording drive letters run together ("CD"); nMode 1. A drive that is missing
    // does not fail the call: its channels' writes fail with FS_ERR_DRIVE_MISSING.
    virtual int FS_SetSaveDisk(const char* szDrives, int nMode) = 0;
    // Registers a camera and issues a non-zero handle into *phCamera.
    virtual int FS_CameraOpen(const _CAMERA_INFO_* pInfo, int nMode, FS_HANDLE* phCamera) = 0;
    // Queues one frame of pRef->nDataSize bytes; pUtc is the frame's UTC stamp (left unchanged).
    virtual int WriteEx(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                        SYSTEMTIME* pUtc) = 0;
    // WriteEx with the frame's media time: the store takes its sample times from the
    // stream's clock (pTime), anchored to the arrivals. A store that keeps no media
    // times stores the frame as WriteEx does.
    virtual int WriteExTimed(const FS_HANDLE* phCamera, const BYTE* pData, const _DATA_REF_* pRef,
                             SYSTEMTIME* pUtc, const _MEDIA_TIME_* pTime) {
        (void)pTime;
        return WriteEx(phCamera, pData, pRef, pUtc);
    }
    // Queues one event for the index.
    virtual int Event_Write(const FS_HANDLE* phCamera, const _EVENT_RECORD_* pEvent) = 0;
    // Ends the channel's segment and sets *phCamera to 0.
    virtual int FS_CameraClose(FS_HANDLE* phCamera) = 0;
    // The store's camera list, owned by the store, valid until the next call or FS_Close.
    virtual int FS_CameraList(std::vector<_CAMERA_INFO_>** ppList) = 0;
    // Removes the camera named by szChNo from the list; its recordings stay.
    virtual int FS_CameraDel(const _CAMERA_INFO_* pInfo) = 0;
    // 1 while open, else 0.
    virtual int FS_IsOpen() = 0;
    // Ends every segment, syncs and closes every drive.
    virtual int FS_Close() = 0;
    // Module name and version, for the version log.
    virtual const char* FS_GetVersion() = 0;
    // The figures of every drive set with FS_SetSaveDisk, in that order, into *pStats. Any
    // thread; reads counters only, never waits for a disk. A store without figures answers
    // FS_ERR_NOT_OPEN with an empty list.
    virtual int FS_GetDriveStats(std::vector<_FS_DRIVE_STATS_>* pStats) {
        if (pStats == nullptr) return FS_ERR_BAD_ARGUMENT;
        pStats->clear();
        return FS_ERR_NOT_OPEN;
    }
};
