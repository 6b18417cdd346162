// The connection lifecycle of a channel: connect results, closed sessions,
// adding, removing and replacing a camera, and the unload of every session.
#include <cstdio>
#include <cstring>
#include <vector>

#include "camera_sessions.h"
#include "cameras/camera_db.h"
#include "cameras/session_reason.h"
#include "config/text_convert.h"
#include "platform/debug_output.h"
#include "platform/text_rules.h"
#include "ui/user_interface.h"

namespace zeb::cameras {

using core::kChannelCount;

namespace {

BYTE CodecCode(const char* name, int platform) {
    if (std::strcmp(name, "MPEG4") == 0) return FS_CODEC_MPEG4;
    if (std::strcmp(name, "H264") == 0) return FS_CODEC_H264;
    if (std::strcmp(name, "H265") == 0) return FS_CODEC_H265;
    if (std::strcmp(name, "MJPEG") == 0) {
        if (platform == PLATFORM_DM6441 || platform == PLATFORM_AMBA288) return FS_CODEC_MJPEG;
        if (platform == PLATFORM_DM355) return FS_CODEC_MJPEG2;
    }
    return FS_CODEC_UNKNOWN;
}

// The words for a reason code of the camera SDK.
const char* ReasonWords(int code) {
    switch (code) {
        case NETSDK_CONNECT_UNREACHABLE:
            return "camera unreachable";
        case NETSDK_CONNECT_TIMEOUT:
            return "camera did not answer in time";
        case NETSDK_CONNECT_UNAUTHORIZED:
            return "camera refused the credentials";
        case NETSDK_CONNECT_NOT_FOUND:
            return "camera has no stream at that path";
        case NETSDK_CONNECT_NO_VIDEO:
            return "stream carries no video";
        case NETSDK_CONNECT_CANCELLED:
            return "connect cancelled";
        case NETSDK_CONNECT_TRANSPORT_REFUSED:
            return "camera refused the transport";
        case NETSDK_CONNECT_CODEC_UNSUPPORTED:
            return "camera sends video in a codec that cannot be recorded";
        case NETSDK_CONNECT_NO_DATA:
            return "no video data from the camera";
        default:
            return "connection failed";
    }
}

std::string ReasonText(int code, const char* detail) {
    std::string text = ReasonWords(code);
    if (detail[0] != '\0') text += std::string(" (") + detail + ")";
    return text;
}

}  // namespace

std::string SessionReason(CNetOpenSDK& session, int code) {
    char detail[160] = {};
    int reason = 0;
    if (session.GetLastReason(&reason, detail, sizeof(detail)) != NETSDK_OK)
        return ReasonWords(code);
    detail[sizeof(detail) - 1] = '\0';
    return ReasonText(reason, detail);
}

LRESULT CameraSessions::OnCameraConnectResult(WPARAM wParam, LPARAM lParam) {
    loop_.AssertOnLoopThread("OnCameraConnectResult");
    s_.m_nPendingConnect.fetch_sub(1);
    // A result that outlived its session (the camera was removed or replaced while
    // it was queued) names a channel without that session: nothing is touched.
    const int index = IndexOfRecord(lParam);
    CNetOpenSDK* session = index < 0 ? nullptr : Slot(index);
    if (session == nullptr || Record(index).nChNo.load() != index + 1) return 0;
    core::ChannelRecord& rec = Record(index);
    char line[256];
    if (wParam != 0) {
        rec.bCameraConnect = 0;
        s_.m_Channel.SetChkReconnect(index, 0);
        std::snprintf(line, sizeof(line), "Ch %02d: (%d)", index + 1, -1031);
        ReportReason(index, SessionReason(*session, static_cast<int>(wParam)), line);
        rec.nVideoWidth = 0;
        rec.nVideoHeight = 0;
        rec.nFrameRate = 0;
        status_.UpdateConnectedCount();
        rec.bTryConnect = 0;
        links_.CameraLinkChanged(index, recording::CameraLink::kDown);
        return 0;
    }
    rec.bCameraConnect = 1;
    s_.m_Channel.At(index).m_Counters.connects.fetch_add(1, std::memory_order_relaxed);
    std::snprintf(line, sizeof(line), "[%02d] %s:%d connected. -  OnCameraConnectResult()",
                  index + 1, platform::RedactCameraAddress(rec.strCamAddr).c_str(),
                  rec.nCamPort.load());
    Log(line);
    status_.SetChannelStatus(index, core::CH_STATUS_CONNECTED);

    SIZE size{0, 0};
    if (const int r = session->GetVideoResolution(&size); r != 0)
        LogChannelCode(index + 1, -1038, r);
    rec.nVideoWidth = size.cx;
    rec.nVideoHeight = size.cy;
    int rate = 0;
    session->GetVideoFrameRate(&rate);
    rec.nFrameRate = rate < 1 ? 30 : rate;
    char codec[16] = {};
    if (const int r = session->GetVideoCodecName(codec); r != 0) {
        LogChannelCode(index + 1, -1037, r);
        codec[0] = '\0';
    }
    codec[sizeof(codec) - 1] = '\0';
    core::Channel& ch = Ch(index);
    if (media::CodecFromName(codec) == media::Codec::kOther)
        ReportReason(index, ReasonText(NETSDK_CONNECT_CODEC_UNSUPPORTED, codec));
    else
        ch.SetReason("");
    {
        core::MutexLock lock(ch.m_csFrameClock);
        ch.m_DataRef.byCodec = CodecCode(codec, rec.nPlatform.load());
    }
    // The sinks learn the stream, with its picture size, before its first frame (Play).
    ch.Frames().BeginStream(media::StreamInfo{index, media::CodecFromName(codec), size.cx, size.cy,
                                              rec.nFrameRate.load()});
    loop_.SendMessage(core::WM_CAMERA_CONNECTED, 0, lParam);
    status_.UpdateConnectedCount();
    rec.bTryConnect = 0;
    return 0;
}

LRESULT CameraSessions::OnCameraConnected(WPARAM, LPARAM lParam) {
    const int index = IndexOfRecord(lParam);
    if (index < 0) return 0;
    core::ChannelRecord& rec = Record(index);
    if (rec.bCameraConnect.load() != 1) {
        recording_.Update_RecordSchedule();
        return 0;
    }
    if (video_.OpenRecordChannel(rec) == 0) return 0;
    if (!PlayCamera(rec.nChNo.load())) {
        rec.bCameraConnect = 0;
        return 0;
    }
    links_.CameraLinkChanged(index, recording::CameraLink::kUp);
    subStreams_.ConnectIfDue(Ch(index));
    recording_.Update_RecordSchedule();
    return 0;
}

bool CameraSessions::PlayCamera(int chNo) {
    if (chNo < 1 || chNo > kChannelCount) return false;
    CNetOpenSDK* session = Slot(chNo - 1);
    const int r = session != nullptr ? session->Play() : NETSDK_E_STATE;
    if (r != 0) {
        LogChannelCode(chNo, -1035, r);
        return false;
    }
    return true;
}

void CameraSessions::CloseRecordChannel(int index) {
    auto& shared = Ch(index).m_hFsCamera;
    FS_HANDLE handle = shared.load();
    CFsControl* store = video_.Store();
    if (store != nullptr && handle != 0) store->FS_CameraClose(&handle);
    shared = 0;
}

void CameraSessions::CloseReceiving(int index) {
    CNetOpenSDK* session = Slot(index);
    if (session != nullptr && session->Disconnect() != 0) Log("Disconnect Error");
    Ch(index).Frames().EndStream();
    CloseRecordChannel(index);
    Record(index).bCameraConnect = 0;
    s_.m_Channel.SetChkReconnect(index, 0);
    status_.UpdateConnectedCount();
    Ch(index).ResetFrameClock();
}

LRESULT CameraSessions::OnCameraCloseSession(WPARAM, LPARAM lParam) {
    loop_.AssertOnLoopThread("OnCameraCloseSession");
    if (s_.m_bExiting.load() != 0) return 0;
    const int index = IndexOfRecord(lParam);
    CNetOpenSDK* session = index < 0 ? nullptr : Slot(index);
    if (session == nullptr) return 0;
    const core::ChannelRecord& rec = Record(index);
    char line[256];
    std::snprintf(line, sizeof(line), "[%02d] %s:%d disconnected. -  OnCameraCloseSession()",
                  rec.nChNo.load(), platform::RedactCameraAddress(rec.strCamAddr).c_str(),
                  rec.nCamPort.load());
    ReportReason(index, SessionReason(*session, NETSDK_CONNECT_FAILED), line);
    // Before the store channel closes: the event goes into its index.
    links_.CameraLinkChanged(index, recording::CameraLink::kDown);
    CloseReceiving(index);
    return 0;
}

bool CameraSessions::Add_ZEBCamera_forNVR() {
    loop_.AssertOnLoopThread("Add_ZEBCamera_forNVR");
    const PendingDevice& p = m_Pending;
    if (p.nChNo < 1 || p.nChNo > kChannelCount) return false;
    const int index = p.nChNo - 1;
    core::ChannelRecord& rec = Record(index);
    LoadCameraOptions();  // the camera form saves them before its device command
    {
        core::Channel& ch = Ch(index);
        core::MutexLock lock(ch.m_csSlot);
        rec.nChNo = p.nChNo;
        rec.strCamName = p.strCamName;
        ch.SetCameraName(rec.strCamName);
        rec.strCamAddr = p.strCamAddr;
        rec.strCamMacAddress = p.strCamMacAddress;
        rec.nCamPort = p.nCamPort;
        rec.strCamDesc = p.strCamDesc;
        if (p.strCamManufacture == "ZEB") rec.bOwnMakerCamera = 1;
        rec.nPlatform = GetPlatformOfModel(p.strCamModel);
        rec.nStreamType = ParseVideoType(p.strStreamCodec);
        rec.nProtocol = ParseProtocol(p.strStreamMethod);
        rec.strUserID = p.strUserID;
        rec.strUserPW = p.strUserPW;
        rec.bCameraToken = 1;

        OpenSession(ch, false);
        if (ch.m_pNetOpen == nullptr || rec.bCameraOpen.load() != 1) return true;
    }
    Wait(100);
    // A channel added again keeps its one row: a second would outlive its removal.
    int row = status_.FindChannelRow(p.nChNo);
    if (row >= channelList_.GetItemCount())
        row = channelList_.InsertItem(index, std::to_string(p.nChNo));
    if (row >= 0) {
        channelList_.SetItemText(row, core::COL_NAME, rec.strCamName);
        channelList_.SetItemText(row, core::COL_ADDRESS, rec.strCamAddr);
        channelList_.SetItemText(row, core::COL_DESCRIPTION, rec.strCamDesc);
    }
    return true;
}

bool CameraSessions::Remove_ZEBCamera_forNVR() {
    loop_.AssertOnLoopThread("Remove_ZEBCamera_forNVR");
    if (m_Pending.nChNo < 1 || m_Pending.nChNo > kChannelCount) return false;
    const int index = m_Pending.nChNo - 1;
    core::Channel& ch = Ch(index);
    core::ChannelRecord& rec = ch;
    CFsControl* store = video_.Store();
    std::vector<_CAMERA_INFO_> listed;
    if (std::vector<_CAMERA_INFO_>* list = nullptr;
        store != nullptr && store->FS_CameraList(&list) == 0 && list != nullptr)
        listed = *list;

    int removed = -1;
    if (rec.bCameraToken.load() == 1) {
        if (ch.m_hFsCamera.load() != 0) {
            FS_HANDLE handle = ch.m_hFsCamera.load();
            const int r = store != nullptr ? store->FS_CameraClose(&handle) : FS_ERR_NOT_OPEN;
            if (r != 0 && rec.bCameraConnect.load() == 1) return false;
            ch.m_hFsCamera = 0;
            for (const _CAMERA_INFO_& cam : listed) {
                if (config::DecimalValue(FS_FieldText(cam.szChNo)) == rec.nChNo.load())
                    store->FS_CameraDel(&cam);
            }
        }
        loop_.KillTimer(core::TIMER_RECONNECT);
        if (rec.bCameraOpen.load() == 1 && rec.bTryConnect.load() == 1) {
            Wait(15000);
            char line[128];
            std::snprintf(line, sizeof(line),
                          "[Ch %02d] : Wait(5 ~ 60sec) disconnect signal for unload NVR file "
                          "system.",
                          rec.nChNo.load());
            Log(line);
        }
        subStreams_.Close(ch);
        core::MutexLock lock(ch.m_csSlot);
        CNetOpenSDK* session = ch.m_pNetOpen;
        if (rec.bCameraConnect.load() == 1) {
            if (session != nullptr && session->Disconnect() != 0) Log("Error");
            ch.Frames().EndStream();
            rec.bCameraConnect = 0;
        }
        if (rec.bCameraOpen.load() == 1 && session != nullptr && session->Close() != 0)
            Log("Error");
        rec.bCameraOpen = 0;
        // Also a session whose open failed goes: a left-over one would be connected
        // by the next pass with the emptied record.
        DestroySession(ch);
        links_.CameraLinkChanged(index, recording::CameraLink::kRemoved);
        removed = rec.nChNo.load();
        rec.bCameraToken = 0;
        rec.nChNo = 0;
        rec.nCamPort = 0;
        rec.bOwnMakerCamera = 0;
        rec.nPlatform = 0;
        rec.nStreamType = 0;
        rec.nProtocol = 0;
        rec.strCamName.clear();
        ch.SetCameraName({});
        rec.strCamAddr.clear();
        rec.strCamMacAddress.clear();
        rec.strCamDesc.clear();
        rec.strUserID.clear();
        rec.strUserPW.clear();
    }
    const std::string key = std::to_string(removed);
    for (int row = 0; row < channelList_.GetItemCount(); ++row) {
        if (channelList_.GetItemText(row, core::COL_CHNO) == key) {
            channelList_.DeleteItem(row);
            break;
        }
    }
    s_.m_Channel.SetChkReconnect(index, 0);
    ch.m_nRecordMode = 3;
    loop_.SetTimer(core::TIMER_RECONNECT, 15000);
    return true;
}

bool CameraSessions::ReplaceCamera() {
    platform::OutputDebugLine("Call Remove_ZEBCamera_forNVR()");
    if (!Remove_ZEBCamera_forNVR()) return false;
    platform::OutputDebugLine("Call Add_ZEBCamera_forNVR()");
    return Add_ZEBCamera_forNVR();
}

int CameraSessions::Unload_ZEBCameraSDK() {
    loop_.AssertOnLoopThread("Unload_ZEBCameraSDK");
    // The pass waits for connect results, which only this thread delivers.
    loop_.WaitDispatching([this] { return s_.m_bReconnectRunning.load() == 0; }, 5);
    if (m_hReconnectThread.joinable()) m_hReconnectThread.join();
    for (core::Channel& ch : s_.m_Channel) {
        subStreams_.Close(ch);
        core::MutexLock lock(ch.m_csSlot);
        CNetOpenSDK* session = ch.m_pNetOpen;
        if (session == nullptr) continue;
        core::ChannelRecord& rec = ch;
        if (rec.bCameraConnect.load() == 1) {
            if (session->Disconnect() != 0) return 1;
            ch.Frames().EndStream();
            rec.bCameraConnect = 0;
        }
        if (rec.bCameraOpen.load() == 1) {
            if (session->Close() != 0) {
                face_.ShowMessageBoxAsync("Close() err.", "ZEB NVR", ui::MB_OK);
                return 1;
            }
            rec.bCameraOpen = 0;
        }
        DestroySession(ch);
        rec.bCameraToken = 0;
    }
    return 1;
}

}  // namespace zeb::cameras
