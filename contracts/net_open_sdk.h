// The camera SDK contract: one CNetOpenSDK session object per channel. The
// recorder reaches cameras only through this header; libs/camlink implements
// it on FFmpeg, tests/support/fake_camera_sdk.h scripts it for tests.
//
// Every operation returns 0 on success and a negative NETSDK_E_* code on failure.
// Callbacks run on the session's own thread; the two session messages are posted
// to the window given to SetSessionManagementMessage with the user data of Open
// as lParam.
#pragma once

#include <cstdint>
#include <memory>

#include "contracts/wintypes.h"

enum PLATFORM_TYPE {
    PLATFORM_UNKNOWN = 0,
    PLATFORM_DM6441 = 1,
    PLATFORM_DM355 = 2,
    PLATFORM_AMBA288 = 3,
};

enum TRANS_PROTOCOL {
    TRANSFER_RTPUDP = 0,  // RTSP, RTP over UDP
    TRANSFER_RTPTCP = 1,  // RTSP, RTP interleaved over TCP
    TRANSFER_HTTP = 2,    // MJPEG over HTTP for ST_MJPEG, else RTSP tunnelled over HTTP
};

enum STREMA_TYPE {
    ST_UNKNOWN = 0,
    ST_MPEG4 = 1,
    ST_MJPEG = 2,
    ST_H264 = 3,
    ST_MAIN = 4,
    ST_SUB = 5,
};

// Results of the operations.
inline constexpr int NETSDK_OK = 0;
inline constexpr int NETSDK_E_STATE = -1;        // not allowed in the session's current state
inline constexpr int NETSDK_E_ARGUMENT = -2;     // null pointer or value out of range
inline constexpr int NETSDK_E_NO_INFO = -3;      // not connected, or the stream does not say
inline constexpr int NETSDK_E_RESOURCE = -4;     // out of memory or threads
inline constexpr int NETSDK_E_UNSUPPORTED = -5;  // the SDK does not offer this operation

// wParam of the connect-result message: 0 connected, else one of these; also the
// reason codes of GetLastReason.
inline constexpr WPARAM NETSDK_CONNECT_OK = 0;
inline constexpr WPARAM NETSDK_CONNECT_FAILED = 1;             // any other failure
inline constexpr WPARAM NETSDK_CONNECT_UNREACHABLE = 2;        // refused, no route, name unknown
inline constexpr WPARAM NETSDK_CONNECT_TIMEOUT = 3;            // no answer or no frame in time
inline constexpr WPARAM NETSDK_CONNECT_UNAUTHORIZED = 4;       // credentials refused
inline constexpr WPARAM NETSDK_CONNECT_NOT_FOUND = 5;          // no stream at that path
inline constexpr WPARAM NETSDK_CONNECT_NO_VIDEO = 6;           // the stream carries no video
inline constexpr WPARAM NETSDK_CONNECT_CANCELLED = 7;          // Disconnect or Close came first
inline constexpr WPARAM NETSDK_CONNECT_TRANSPORT_REFUSED = 8;  // transport refused (RTSP 461)
inline constexpr WPARAM NETSDK_CONNECT_CODEC_UNSUPPORTED = 9;  // a codec that cannot be recorded
inline constexpr WPARAM NETSDK_CONNECT_NO_DATA = 10;           // answered, but no video data came

// Frame type of the receive-video callback.
inline constexpr int NETSDK_FRAME_OTHER = 0;
inline constexpr int NETSDK_FRAME_KEY = 1;

// State argument of the motion callback.
inline constexpr int NETSDK_MOTION_ON = 1;

// Motion detection of one camera. The picture is a grid of cells, 16 across and 9
// down whatever its size; a mask names the cells whose changes are ignored.
inline constexpr int NETSDK_MOTION_GRID_COLUMNS = 16;
inline constexpr int NETSDK_MOTION_GRID_ROWS = 9;
inline constexpr int NETSDK_MOTION_SENSITIVITY_MIN = 1;   // only large changes
inline constexpr int NETSDK_MOTION_SENSITIVITY_MAX = 10;  // the smallest changes
inline constexpr int NETSDK_MOTION_SENSITIVITY_DEFAULT = 5;
inline constexpr int NETSDK_MOTION_MIN_DURATION_MAX_MS = 60000;

struct NETSDK_MOTION_SETTINGS {
    BOOL bEnabled = 1;  // 0: no motion detection for this camera
    // NETSDK_MOTION_SENSITIVITY_MIN..MAX; 0: the SDK's own setting.
    int nSensitivity = 0;
    // Motion must go on this long (0..NETSDK_MOTION_MIN_DURATION_MAX_MS) before the
    // first motion callback; 0: at once; -1: the SDK's own setting.
    int nMinDurationMs = -1;
    // One word per grid row, top to bottom; bit (15 - column) set: that cell is ignored.
    WORD wMask[NETSDK_MOTION_GRID_ROWS] = {};
};

// Receive-video: channel index, frame data (valid only during the call), length
// in bytes, frame type, arrival time (local), user data of Open, stream time in
// milliseconds since the connection started.
using CBFuncReceiveVideoData = void (*)(int nChannel, const BYTE* pData, DWORD dwLength,
                                        int nFrameType, SYSTEMTIME stTime, void* pUser,
                                        unsigned long dwUser);
// The stream's own clock for one frame, at 90 kHz from the stream's first frame (the
// camera's RTP time stamps; for MJPEG over HTTP the arrivals). Frames come in decode
// order: llDts increases strictly and is never after llPts; llPts is the picture's
// presentation time (it differs from llDts for streams with B-frames). A jump of the
// camera's clock shows as a step of both (back, or far ahead).
struct NETSDK_FRAME_TIME {
    std::int64_t llPts;
    std::int64_t llDts;
};
// Receive-video with the frame's media time (valid only during the call); set with
// SetCBFuncReceiveVideoDataEx, it is called instead of the receive-video callback.
using CBFuncReceiveVideoDataEx = void (*)(int nChannel, const BYTE* pData, DWORD dwLength,
                                          int nFrameType, SYSTEMTIME stTime,
                                          const NETSDK_FRAME_TIME* pTime, void* pUser);
// Motion, alarm, sensor: channel index, event time (local), state, user data of
// Open, detail (for motion: changed area in per mille of the picture).
using CBFuncEvent = void (*)(int nChannel, SYSTEMTIME stTime, int nState, void* pUser,
                             unsigned long dwUser);

class CNetOpenSDK {
  public:
    // A new session is closed and unconnected.
    virtual ~CNetOpenSDK() = default;

    // Binds the session to a channel index 0..31, its platform and the user data
    // that every message and callback carries.
    virtual int Open(int nChannel, PLATFORM_TYPE nPlatform, void* pUser) = 0;
    // Where and with which numbers the connect result and the close-session
    // message are posted. Result has no meaning.
    virtual int SetSessionManagementMessage(HWND hWnd, UINT uConnectResultMsg,
                                            UINT uCloseSessionMsg) = 0;
    virtual int SetCBFuncReceiveVideoData(CBFuncReceiveVideoData pFunc) = 0;
    virtual int SetCBFuncMotion(CBFuncEvent pFunc) = 0;
    virtual int SetCBFuncAlarm(CBFuncEvent pFunc) = 0;
    virtual int SetCBFuncSensor(CBFuncEvent pFunc) = 0;
    // Frames with their media time go to pFunc instead of the receive-video callback
    // (null: back to it). An SDK that cannot tell media times returns NETSDK_E_NO_INFO.
    virtual int SetCBFuncReceiveVideoDataEx(CBFuncReceiveVideoDataEx pFunc) {
        (void)pFunc;
        return NETSDK_E_NO_INFO;
    }
    // The camera's motion detection from the next Connect on; the SDK keeps a copy.
    // NETSDK_E_ARGUMENT for null or a value out of range (nothing changes then),
    // NETSDK_E_UNSUPPORTED from an SDK without it (its own detection goes on).
    virtual int SetMotionSettings(const NETSDK_MOTION_SETTINGS* pSettings) {
        return pSettings == nullptr ? NETSDK_E_ARGUMENT : NETSDK_E_UNSUPPORTED;
    }
    // Pauses (0) or resumes (1) the motion detection of this session at once, also of a
    // connection already running, without reconnecting (the motion settings stay as
    // they are); a new session detects. NETSDK_E_UNSUPPORTED from an SDK without it.
    virtual int SetMotionActive(BOOL bActive) {
        (void)bActive;
        return NETSDK_E_UNSUPPORTED;
    }

    // Whether the next Connect may answer a camera that offers only Basic
    // authentication (the password in the clear) over plain RTSP or HTTP; not
    // allowed until set. NETSDK_E_UNSUPPORTED from an SDK without the choice.
    virtual int SetBasicAuthAllowed(bool bAllowed) {
        (void)bAllowed;
        return NETSDK_E_UNSUPPORTED;
    }

    // Starts connecting and returns at once. 0: exactly one connect-result
    // message follows. Non-zero: refused at once, no message follows.
    // nTimeoutSec bounds each network wait (0: the SDK's default); the last
    // three arguments are reserved and must be 0.
    virtual int Connect(const char* szAddress, unsigned nPort, const char* szUser,
                        const char* szPassword, TRANS_PROTOCOL nProtocol, STREMA_TYPE nStreamType,
                        int nTimeoutSec, int nReserved1, int nReserved2, int nReserved3) = 0;

    // Valid after a successful connect result.
    virtual int GetVideoResolution(SIZE* pSize) = 0;
    // Frames per second; 0 when the stream does not say.
    virtual int GetVideoFrameRate(int* pFrameRate) = 0;
    // At least 16 bytes: "H264", "MPEG4", "MJPEG" or another upper-case name.
    virtual int GetVideoCodecName(char* szName) = 0;

    // Why the last connect failed or the last stream was lost: *pReason gets a
    // NETSDK_CONNECT_* code (for a failed connect the one its result carried),
    // szDetail what the camera or the network said ("DESCRIBE: 401 Unauthorized",
    // "Connection refused"), cut to nDetailSize - 1 characters and empty when
    // nothing more is known; it never holds credentials. NETSDK_E_NO_INFO while
    // the last Connect neither failed nor lost its stream.
    virtual int GetLastReason(int* pReason, char* szDetail, int nDetailSize) = 0;

    // Play delivers frames from the next key frame on; Pause stops delivering
    // and keeps the connection.
    virtual int Play() = 0;
    virtual int Pause() = 0;
    // Ends the connection; returns promptly even while connecting. No callback
    // and no close-session message follow once it has returned.
    virtual int Disconnect() = 0;
    // Disconnects and unbinds; the session can be opened again.
    virtual int Close() = 0;
};

// Creates session objects; the recorder owns what it creates. Null on failure.
class ICameraSdkFactory {
  public:
    virtual ~ICameraSdkFactory() = default;
    virtual std::unique_ptr<CNetOpenSDK> CreateSession() = 0;
};
