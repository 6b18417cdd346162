// Loading device.xml into the channel table, the session slots and the SDK callbacks.
#include "camera_sessions.h"

#include <chrono>
#include <cstdio>

#include "cameras/camera_db.h"
#include "config/config_paths.h"
#include "config/text_convert.h"

namespace zeb::cameras {

using controller::g_pMainDlg;
using controller::kChannelCount;

namespace {

// Arguments of one receive-video call, handed through the window procedure.
struct FrameData {
    int channel;
    const BYTE* data;
    DWORD length;
    int frameType;
};

struct EventData {
    std::uint32_t type;
    int channel;
    SYSTEMTIME time;
    int state;
    void* user;
    unsigned long value;
};

void ReceiveVideoData(int nChannel, const BYTE* pData, DWORD dwLength, int nFrameType,
                      SYSTEMTIME /*stTime*/, void* pUser, unsigned long /*dwUser*/) {
    controller::CSandpiperNVR_win32Dlg* dlg = g_pMainDlg;
    if (dlg == nullptr) return;
    FrameData frame{nChannel, pData, dwLength, nFrameType};
    dlg->WindowProc(WM_CAMERA_FRAME_DATA, reinterpret_cast<WPARAM>(&frame),
                    reinterpret_cast<LPARAM>(pUser));
}

void RaiseEvent(std::uint32_t type, int nChannel, SYSTEMTIME stTime, int nState, void* pUser,
                unsigned long dwUser) {
    controller::CSandpiperNVR_win32Dlg* dlg = g_pMainDlg;
    if (dlg == nullptr) return;
    EventData event{type, nChannel, stTime, nState, pUser, dwUser};
    dlg->WindowProc(WM_CAMERA_EVENT_DATA, reinterpret_cast<WPARAM>(&event),
                    reinterpret_cast<LPARAM>(pUser));
}

void MotionFunc(int nChannel, SYSTEMTIME stTime, int nState, void* pUser, unsigned long dwUser) {
    RaiseEvent(FS_EVENT_MOTION, nChannel, stTime, nState, pUser, dwUser);
}
void SensorFunc(int nChannel, SYSTEMTIME stTime, int nState, void* pUser, unsigned long dwUser) {
    RaiseEvent(FS_EVENT_SENSOR, nChannel, stTime, nState, pUser, dwUser);
}
void AlarmFunc(int nChannel, SYSTEMTIME stTime, int nState, void* pUser, unsigned long dwUser) {
    RaiseEvent(FS_EVENT_ALARM, nChannel, stTime, nState, pUser, dwUser);
}

void SleepFor(int ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

}  // namespace

CameraSessions::CameraSessions(CameraSessionsDeps deps)
    : dlg_(deps.dlg),
      clock_(deps.clock),
      config_(deps.config),
      sdk_(deps.sdk),
      video_(deps.video),
      recording_(deps.recording),
      prober_(deps.prober),
      companions_(deps.companions),
      windowWait_(std::move(deps.windowWait)) {
    if (!windowWait_) windowWait_ = SleepFor;
    SetConnectSpacing(kDefaultConnectGapMs);
}

void CameraSessions::SetConnectSpacing(int gapMs, std::function<void(int ms)> wait) {
    connectGapMs_ = gapMs < 0 ? 0 : gapMs;
    connectWait_ = wait ? std::move(wait) : SleepFor;
}

CameraSessions::~CameraSessions() {
    // A pass still waiting for connect results gives up: nobody dispatches them now.
    stopping_.store(true);
    if (m_hReconnectThread.joinable()) m_hReconnectThread.join();
    probeWait_.store(0);
    JoinProbe();
    for (int i = 0; i < kChannelCount; ++i) {
        std::lock_guard lock(slotLock_[static_cast<std::size_t>(i)]);
        DestroySession(i);
    }
}

controller::ChannelRecord& CameraSessions::Record(int index) {
    return dlg_.m_Channel[static_cast<std::size_t>(index)];
}

CNetOpenSDK* CameraSessions::Slot(int index) {
    std::lock_guard lock(slotLock_[static_cast<std::size_t>(index)]);
    return dlg_.m_pNetOpen[static_cast<std::size_t>(index)];
}

int CameraSessions::IndexOfRecord(LPARAM lParam) const {
    const auto* record = reinterpret_cast<const controller::ChannelRecord*>(lParam);
    for (int i = 0; i < kChannelCount; ++i)
        if (record == &dlg_.m_Channel[static_cast<std::size_t>(i)]) return i;
    return -1;
}

void CameraSessions::Log(const std::string& line, int show) {
    dlg_.WriteLog(line, show);
}

void CameraSessions::LogChannelCode(int chNo, int code, int result) {
    char line[64];
    std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", chNo, code, result);
    Log(line);
}

void CameraSessions::Wait(int ms) {
    windowWait_(ms);
}

int CameraSessions::Init_CameraDB() {
    const std::string path = config::XmlFilePath(dlg_.m_strAppDataPath, config::kCameraDbXml);
    return LoadCameraDB(dlg_, path) ? 1 : 0;
}

int CameraSessions::GetPlatformOfModel(const std::string& model) const {
    return cameras::GetPlatformOfModel(dlg_, model);
}

std::string CameraSessions::GetVideoTypeOfModel(const std::string& model) const {
    return cameras::GetVideoTypeOfModel(dlg_, model);
}

std::string CameraSessions::GetProtocolOfModel(const std::string& model) const {
    return cameras::GetProtocolOfModel(dlg_, model);
}

int CameraSessions::Init_NVRCameraList() {
    for (auto& ch : dlg_.m_Channel) {
        ch.bCameraToken = 0;
        ch.nChNo = 0;
        ch.bCameraOpen = 0;
        ch.bCameraConnect = 0;
        ch.bChkReconnect = 0;
        ch.nVideoWidth = 0;
        ch.nVideoHeight = 0;
        ch.nFrameRate = 0;
    }
    return 1;
}

int CameraSessions::Init_StreamingData() {
    for (int i = 0; i < kChannelCount; ++i) {
        std::lock_guard lock(dlg_.m_csFrameClock[static_cast<std::size_t>(i)]);
        dlg_.m_DataRef[static_cast<std::size_t>(i)] = _DATA_REF_{};
    }
    return 1;
}

int CameraSessions::Init_ZEBCameraSDK() {
    for (int i = 0; i < kChannelCount; ++i) {
        std::lock_guard lock(slotLock_[static_cast<std::size_t>(i)]);
        dlg_.m_pNetOpen[static_cast<std::size_t>(i)] = nullptr;
    }
    return 1;
}

void CameraSessions::Load_NVRCameraList() {
    if (config_.LoadConfigDocuments() < 0) Log("-4");
    const std::vector<config::DeviceEntry> devices = config_.DeviceDoc().Read();
    if (devices.empty()) Log("device.xml no is empty.");
    int index = 0;
    for (const config::DeviceEntry& e : devices) {
        if (e.chNo) {
            const int chNo = *e.chNo;
            index = chNo - 1;
            if (chNo < 1 || chNo > kChannelCount) {
                char line[96];
                std::snprintf(line, sizeof(line),
                              "device.xml: ChNo %d names no channel; entry skipped.", chNo);
                Log(line);
                continue;
            }
            Record(index).nChNo = chNo;
        }
        if (index < 0 || index >= kChannelCount) continue;  // the entry of a bad "ChNo"
        controller::ChannelRecord& rec = Record(index);
        std::lock_guard lock(slotLock_[static_cast<std::size_t>(index)]);
        if (e.camName) rec.strCamName = *e.camName;
        if (e.camAddr) rec.strCamAddr = *e.camAddr;
        if (e.camPort) rec.nCamPort = *e.camPort;
        if (e.camDesc) rec.strCamDesc = *e.camDesc;
        if (e.camManufacture == "ZEB") rec.bOwnMakerCamera = 1;
        if (e.camModel) rec.nPlatform = GetPlatformOfModel(*e.camModel);
        if (e.camVideoType) rec.nStreamType = ParseVideoType(*e.camVideoType);
        if (e.camProtocol) {
            if (const int code = TransportCodeOfName(*e.camProtocol); code >= 0)
                rec.nProtocol = code;
        }
        if (e.userID) rec.strUserID = *e.userID;
        if (e.userPW) {
            rec.strUserPW = *e.userPW;
            rec.bCameraToken = 1;
        }
    }

    dlg_.m_ListChannel.DeleteAllItems();
    for (int i = 0; i < kChannelCount; ++i) {
        const controller::ChannelRecord& rec = Record(i);
        if (rec.bCameraToken != 1) continue;
        const int row =
            dlg_.m_ListChannel.InsertItem(dlg_.m_ListChannel.GetItemCount(), std::to_string(i + 1));
        dlg_.m_ListChannel.SetItemText(row, controller::COL_NAME, rec.strCamName);
        dlg_.m_ListChannel.SetItemText(row, controller::COL_ADDRESS, rec.strCamAddr);
        dlg_.m_ListChannel.SetItemText(row, controller::COL_DESCRIPTION, rec.strCamDesc);
        dlg_.m_ListChannel.SetItemText(row, controller::COL_RSTATUS, "");
        dlg_.SetChannelStatus(i, controller::CH_STATUS_INITIALIZED);
    }
    if (dlg_.m_ListChannel.GetItemCount() == 0 && companions_ != nullptr)
        companions_->OpenWebSetup();
}

void CameraSessions::OpenSession(int index, bool logFailure) {
    auto& slot = dlg_.m_pNetOpen[static_cast<std::size_t>(index)];
    controller::ChannelRecord& rec = Record(index);
    if (slot == nullptr) slot = sdk_.CreateSession().release();
    if (slot == nullptr) return;
    if (rec.bCameraOpen == 0) {
        const int r =
            slot->Open(index, static_cast<PLATFORM_TYPE>(static_cast<int>(rec.nPlatform)), &rec);
        rec.bCameraOpen = r == 0 ? 1 : 0;
        if (r != 0 && logFailure) LogChannelCode(index + 1, -1032, r);
        if (r == 0 && logFailure) dlg_.SetChannelStatus(index, controller::CH_STATUS_CAM_OPEN);
    }
    if (rec.bCameraOpen == 1) SetupCameraSession(slot);
}

void CameraSessions::DestroySession(int index) {
    auto& slot = dlg_.m_pNetOpen[static_cast<std::size_t>(index)];
    delete slot;
    slot = nullptr;
}

int CameraSessions::Connect_usingNVRCameraList() {
    for (int i = 0; i < kChannelCount; ++i) {
        std::lock_guard lock(slotLock_[static_cast<std::size_t>(i)]);
        if (Record(i).bCameraToken != 1) {
            // Sessions are only ever destroyed by their owner: an empty slot here
            // would leak one, so a leftover is destroyed first.
            if (dlg_.m_pNetOpen[static_cast<std::size_t>(i)] != nullptr) {
                dlg_.m_pNetOpen[static_cast<std::size_t>(i)]->Close();
                DestroySession(i);
                Record(i).bCameraOpen = 0;
            }
            continue;
        }
        OpenSession(i, true);
    }
    return 1;
}

void CameraSessions::SetupCameraSession(CNetOpenSDK* session) {
    session->SetSessionManagementMessage(&dlg_.Loop(), controller::WM_CAMERA_CONNECT_RESULT,
                                         controller::WM_CAMERA_CLOSE_SESSION);
    session->SetCBFuncReceiveVideoData(ReceiveVideoData);
    session->SetCBFuncMotion(MotionFunc);
    session->SetCBFuncAlarm(AlarmFunc);
    session->SetCBFuncSensor(SensorFunc);
}

int CameraSessions::Reinit_NetSDK(int index) {
    if (index < 0 || index >= kChannelCount) return 1;
    auto& slot = dlg_.m_pNetOpen[static_cast<std::size_t>(index)];
    if (slot != nullptr) {
        slot->Close();
        DestroySession(index);
    }
    controller::ChannelRecord& rec = Record(index);
    rec.bCameraOpen = 0;
    rec.bCameraToken = 1;
    OpenSession(index, true);
    return 1;
}

void CameraSessions::ResetFrameClock(int index) {
    const auto i = static_cast<std::size_t>(index);
    std::lock_guard lock(dlg_.m_csFrameClock[i]);
    dlg_.m_nFrameInterval[i] = 0;
    dlg_.m_nTimeResync[i] = 0;
    dlg_.m_nLocalOffSet[i] = 0;
    dlg_.m_stLastRecvUtc[i] = SYSTEMTIME{};
    dlg_.m_stLastRecvLocal[i] = SYSTEMTIME{};
}

bool CameraSessions::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case controller::WM_CAMERA_CONNECT_RESULT:
            result = OnCameraConnectResult(wParam, lParam);
            return true;
        case controller::WM_CAMERA_CLOSE_SESSION:
            result = OnCameraCloseSession(wParam, lParam);
            return true;
        case controller::WM_CAMERA_CONNECTED:
            result = OnCameraConnected(wParam, lParam);
            return true;
        case controller::WM_CAMERA_EVENT:
            // The event messages belong to the recording path.
            return recording_.HandleMessage(msg, wParam, lParam, result);
        case WM_CAMERA_FRAME_DATA: {
            const auto* frame = reinterpret_cast<const FrameData*>(wParam);
            video_.OnReceiveVideoData(frame->channel, frame->data, frame->length, frame->frameType);
            result = 0;
            return true;
        }
        case WM_CAMERA_EVENT_DATA: {
            const auto* event = reinterpret_cast<const EventData*>(wParam);
            video_.PostCameraEvent(event->type, event->channel, event->time, event->state,
                                   event->user, event->value);
            result = 0;
            return true;
        }
        default:
            return false;
    }
}

}  // namespace zeb::cameras
