#include "recording/video_path.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "contracts/net_open_sdk.h"
#include "platform/debug_output.h"

namespace zeb::recording {

using controller::CH_STATUS_DISCONNECTED;
using controller::CH_STATUS_RECORDING;
using controller::CH_STATUS_WAITING;

namespace {

constexpr const char* kEqualsLine = "======================================================";  // 54

}  // namespace

VideoPath::VideoPath(controller::CSandpiperNVR_win32Dlg& dlg, platform::IClock& clock)
    : dlg_(dlg),
      clock_(clock),
      frameClock_(dlg, dlg.Log(), [](const std::string& l) { platform::OutputDebugLine(l); }) {}

void VideoPath::SetPostSettings(int postEn, int postValue) {
    postEn_.store(postEn);
    postValue_.store(postValue);
}

int VideoPath::OpenRecordChannel(controller::ChannelRecord record) {
    _CAMERA_INFO_ info{};
    char chNo[16];
    std::snprintf(chNo, sizeof(chNo), "%02d", static_cast<int>(record.nChNo));
    FS_CopyText(info.szChNo, chNo);
    FS_CopyText(info.szCamName, record.strCamName);
    FS_CopyText(info.szCamMacAddress, record.strCamMacAddress);
    FS_CopyText(info.szCamAddr, record.strCamAddr);
    FS_CopyText(info.szUserID, record.strUserID);
    FS_CopyText(info.szUserPW, record.strUserPW);
    const int index = record.nChNo - 1;
    CFsControl* store = Store();
    if (index < 0 || index >= controller::kChannelCount) return 0;
    FS_HANDLE handle = 0;
    const int r = store != nullptr ? store->FS_CameraOpen(&info, 1, &handle) : FS_ERR_NOT_OPEN;
    if (r != 0) {
        char line[64];
        std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", static_cast<int>(record.nChNo),
                      -1036, r);
        dlg_.WriteLog(line, 1);
        return 0;
    }
    dlg_.m_hFsCamera[static_cast<std::size_t>(index)] = handle;
    return 1;
}

void VideoPath::OnReceiveVideoData(int ch, const BYTE* data, DWORD length, int frameType) {
    if (ch < 0 || ch >= controller::kChannelCount) return;
    const auto i = static_cast<std::size_t>(ch);
    const std::int64_t now = clock_.UnixMs();
    const SYSTEMTIME lt = platform::UnixMsToLocal(now);
    const SYSTEMTIME st = platform::UnixMsToUtc(now);
    const bool key = frameType == 1;
    char line[128];

    dlg_.m_nRecvCount[i].fetch_add(1);
    std::lock_guard clockLock(dlg_.m_csFrameClock[i]);
    if (int r = frameClock_.SetClusterDataModify(lt, st, ch); r != 0) {
        std::snprintf(line, sizeof(line), "Ch %02d:SetClusterDataModify Error (%d)", ch + 1, r);
        dlg_.WriteLog(line, 0);
    }

    CFsControl* store = Store();
    if (store != nullptr && dlg_.m_hFsCamera[i] != 0) {
        _DATA_REF_& ref = dlg_.m_DataRef[i];
        auto& record = dlg_.m_Channel[i];
        ref.nDataSize = static_cast<std::int32_t>(length);
        ref.byChNo = static_cast<BYTE>(ch + 1);
        ref.byFrameType = static_cast<BYTE>(frameType & 0xFF);
        ref.byEventType = 0;
        ref.wReserved1 = 1;
        if (record.nVideoWidth == 0 || record.nVideoHeight == 0) {
            SIZE size{0, 0};
            CNetOpenSDK* sdk = dlg_.m_pNetOpen[i];
            const int r = sdk != nullptr ? sdk->GetVideoResolution(&size) : NETSDK_E_STATE;
            if (r != 0) {
                std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", ch + 1, -1038, r);
                dlg_.WriteLog(line, 0);
            }
            record.nVideoWidth = size.cx;
            record.nVideoHeight = size.cy;
        }
        ref.wWidth = static_cast<WORD>(record.nVideoWidth);
        ref.wHeight = static_cast<WORD>(record.nVideoHeight);
        ref.byReserved2 = 1;

        switch (static_cast<int>(dlg_.m_nRecordMode[i])) {
            case 1: {
                eventType_[i] = 0;
                ref.byEventType = 0;
                if (dlg_.m_bRebootFS != 0) break;
                const int r = WriteFrame(ch, data, lt, "CAMERA_SCHEDULE_CONT", "Continue");
                if (r == 0) {
                    warnedFailure_[i] = false;
                } else if (r == FS_ERR_DRIVE_MISSING || r == FS_ERR_DISK_FULL ||
                           r == FS_ERR_NOT_WRITABLE) {
                    WarnFileSystem(ch);
                }
                if (key)
                    dlg_.SetChannelStatus(ch, record.bCameraConnect == 1 ? CH_STATUS_RECORDING
                                                                         : CH_STATUS_DISCONNECTED);
                break;
            }
            case 2: {
                ref.byEventType = eventType_[i];
                if (dlg_.m_bEventActive[i] != 1) {
                    if (key) dlg_.SetChannelStatus(ch, CH_STATUS_WAITING);
                    break;
                }
                // With post-event recording off, the window lasts one second.
                const std::int32_t post = postEn_.load() == 0 ? 1 : postValue_.load();
                const std::int32_t seconds = SystemTimeToSeconds(st);
                if (static_cast<std::int32_t>(
                        static_cast<std::uint32_t>(seconds) -
                        static_cast<std::uint32_t>(dlg_.m_tEventStart[i].load())) >= post) {
                    dlg_.m_bEventWriting[i] = 0;
                    if (key) dlg_.SetChannelStatus(ch, CH_STATUS_WAITING);
                    break;
                }
                if (key) dlg_.m_bEventWriting[i] = 1;
                if (dlg_.m_bEventWriting[i] == 1)
                    WriteFrame(ch, data, lt, "CAMERA_SCHEDULE_EVENT", "Event");
                if (key && record.bCameraConnect == 1)
                    dlg_.SetChannelStatus(ch, CH_STATUS_RECORDING);
                break;
            }
            case 3:
                if (key) {
                    const int row = dlg_.FindChannelRow(ch + 1);
                    dlg_.m_ListChannel.SetItemText(row, controller::COL_RSTATUS, "");
                    dlg_.m_ListChannel.SetItemText(row, controller::COL_SCHEDULE, "N");
                }
                break;
            default:
                break;
        }
    }
    dlg_.m_stLastRecvLocal[i] = lt;
    dlg_.m_stLastRecvUtc[i] = st;
}

int VideoPath::WriteFrame(int ch, const BYTE* data, const SYSTEMTIME& lt, const char* tag,
                          const char* kind) {
    const auto i = static_cast<std::size_t>(ch);
    _DATA_REF_& ref = dlg_.m_DataRef[i];
    SYSTEMTIME saved = ref.stSystemTime;
    ref.stSystemTime = lt;
    const FS_HANDLE handle = dlg_.m_hFsCamera[i];
    CFsControl* store = Store();
    const int r = store != nullptr ? store->WriteEx(&handle, data, &ref, &saved) : FS_ERR_NOT_OPEN;
    ref.stSystemTime = saved;
    if (r != 0) {
        char line[256];
        dlg_.WriteLog(kEqualsLine, 0);
        std::snprintf(line, sizeof(line), "======= CH[%02d] %s Error : %d =======", ch + 1, tag, r);
        dlg_.WriteLog(line, 0);
        dlg_.WriteLog(kEqualsLine, 0);
        std::snprintf(line, sizeof(line),
                      "CH[%02d] %s Recording : Local Time(%02d:%02d:%02d.%03d) , Make Time "
                      "(%02d:%02d:%02d.%03d) ",
                      ch + 1, kind, lt.wHour, lt.wMinute, lt.wSecond, lt.wMilliseconds,
                      ref.stLocalTime.wHour, ref.stLocalTime.wMinute, ref.stLocalTime.wSecond,
                      ref.stLocalTime.wMilliseconds);
        dlg_.WriteLog(line, 0);
    }
    return r;
}

void VideoPath::WarnFileSystem(int ch) {
    // One box at a time per channel, shown by the window thread: a failing drive
    // must neither stall the camera thread nor stack up a box per frame.
    // Once per failure episode: a write that succeeds ends the episode.
    if (warnedFailure_[static_cast<std::size_t>(ch)].exchange(true)) return;
    auto& shown = warningShown_[static_cast<std::size_t>(ch)];
    if (shown.exchange(true)) return;
    dlg_.ShowMessageBoxAsync("Warning: File system", "ZEB NVR", ui::MB_OK | ui::MB_ICONWARNING,
                             [&shown] { shown = false; });
}

void VideoPath::PostCameraEvent(std::uint32_t type, int ch, const SYSTEMTIME& time, int arg,
                                void* user, unsigned long value) {
    if (dlg_.m_bExiting != 0) return;
    auto* msg = new CameraEventMsg{};
    msg->nEventType = type & 0xFF;
    msg->nChannel = static_cast<std::uint32_t>(ch);
    msg->stTime = time;
    msg->byArg = static_cast<BYTE>(arg & 0xFF);
    msg->nUser = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(user));
    msg->dwUser = static_cast<std::uint32_t>(value);
    // A message the loop no longer takes is freed here, not leaked.
    if (!dlg_.Loop().PostMessage(controller::WM_CAMERA_EVENT, reinterpret_cast<WPARAM>(msg), 0))
        delete msg;
}

LRESULT VideoPath::OnCameraEvent(WPARAM wParam, LPARAM) {
    std::unique_ptr<CameraEventMsg> msg(reinterpret_cast<CameraEventMsg*>(wParam));
    if (!msg || dlg_.m_bExiting != 0) return 0;
    const int ch = static_cast<int>(msg->nChannel);
    if (ch < 0 || ch >= controller::kChannelCount) return 0;
    switch (msg->nEventType) {
        case 1:
            EventMotionDataFunc(ch, msg->stTime);
            break;
        case 2:
            EventSensorFunc(ch, msg->stTime);
            break;
        case 4:
            EventAlarmFunc(ch, msg->stTime);
            break;
        default:
            break;
    }
    return 0;
}

void VideoPath::EventMotionDataFunc(int ch, const SYSTEMTIME& time) {
    EventFunc(1, "EventMotionDataFunc", ch, time);
}
void VideoPath::EventSensorFunc(int ch, const SYSTEMTIME& time) {
    EventFunc(2, "EventSensorFunc", ch, time);
}
void VideoPath::EventAlarmFunc(int ch, const SYSTEMTIME& time) {
    EventFunc(4, "EventAlarmFunc", ch, time);
}

void VideoPath::EventFunc(int type, const char* name, int ch, const SYSTEMTIME& time) {
    if (dlg_.m_bExiting != 0) return;
    eventType_[static_cast<std::size_t>(ch)] = static_cast<BYTE>(type);
    if (WriteCameraEvent(type, ch, time) == 0) {
        char line[96];
        std::snprintf(line, sizeof(line), "[%02d] %d:%d:%d %s() failed.", ch + 1, time.wHour,
                      time.wMinute, time.wSecond, name);
        dlg_.WriteLog(line, 1);
    }
}

int VideoPath::WriteCameraEvent(int type, int ch, const SYSTEMTIME& time) {
    const auto i = static_cast<std::size_t>(ch);
    char line[96];
    std::snprintf(line, sizeof(line), "CH[%02d] Event Time : (%02d:%02d:%02d.%03d) ", ch + 1,
                  time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    dlg_.WriteLog(line, 0);

    const std::int64_t nowMs = clock_.UnixMs();
    const SYSTEMTIME lt = platform::UnixMsToLocal(nowMs);
    const SYSTEMTIME st = platform::UnixMsToUtc(nowMs);
    const std::int32_t now = SystemTimeToSeconds(st);
    const int mode = dlg_.m_nRecordMode[i];
    dlg_.m_bEventActive[i] = mode == 2 ? 1 : 0;
    if (mode == 3) return 1;
    if (dlg_.m_tEventStart[i] == now) return 1;

    std::int32_t t1 = 0, t2 = 0;
    {
        std::lock_guard clockLock(dlg_.m_csFrameClock[i]);
        const _DATA_REF_& ref = dlg_.m_DataRef[i];
        if (ref.stLocalTime.wYear != 0) {
            t1 = SystemTimeToSeconds(ref.stLocalTime);
            t2 = SystemTimeToSeconds(ref.stSystemTime);
        } else {
            t1 = SystemTimeToSeconds(lt);
            t2 = now;
        }
    }
    // An event of a channel without an open store channel never reaches the store.
    CFsControl* store = Store();
    const FS_HANDLE handle = dlg_.m_hFsCamera[i];
    if (store == nullptr || handle == 0) return 0;
    const _EVENT_RECORD_ record{t1, t2, 1, type, ch + 1};
    const auto start = std::chrono::steady_clock::now();
    const int r = store->Event_Write(&handle, &record);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                          std::chrono::steady_clock::now() - start)
                          .count();
    std::snprintf(line, sizeof(line), "NVRDEBUG : write event time --- %d\n",
                  static_cast<int>(took));
    platform::OutputDebugLine(line);
    if (r != 0) return 0;
    dlg_.m_tEventStart[i] = now;
    return 1;
}

}  // namespace zeb::recording
