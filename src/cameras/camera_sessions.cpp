// Loading device.xml into the channel table, the session slots and the SDK callbacks.
#include "camera_sessions.h"

#include <chrono>
#include <cstdio>

#include "config/camera_options_file.h"
#include "config/config_paths.h"
#include "config/motion_file.h"
#include "config/text_convert.h"

namespace zeb::cameras {

using core::kChannelCount;

namespace {

// The SDK's user data is the channel: its sinks take the frame and the events.
void ReceiveVideoData(int /*nChannel*/, const BYTE* pData, DWORD dwLength, int nFrameType,
                      SYSTEMTIME /*stTime*/, void* pUser, unsigned long /*dwUser*/) {
    if (core::Channel* channel = core::Channel::FromUser(pUser))
        channel->DeliverFrame(pData, dwLength, nFrameType);
}

void ReceiveVideoDataEx(int /*nChannel*/, const BYTE* pData, DWORD dwLength, int nFrameType,
                        SYSTEMTIME /*stTime*/, const NETSDK_FRAME_TIME* pTime, void* pUser) {
    core::Channel* channel = core::Channel::FromUser(pUser);
    if (channel == nullptr) return;
    if (pTime != nullptr)
        channel->DeliverFrame(pData, dwLength, nFrameType, pTime->llPts, pTime->llDts);
    else
        channel->DeliverFrame(pData, dwLength, nFrameType);
}

void RaiseEvent(std::uint32_t type, int nChannel, SYSTEMTIME stTime, int nState, void* pUser,
                unsigned long dwUser) {
    core::Channel* channel = core::Channel::FromUser(pUser);
    core::ICameraEventSink* sink = channel != nullptr ? channel->EventSink() : nullptr;
    if (sink != nullptr) sink->PostCameraEvent(type, nChannel, stTime, nState, pUser, dwUser);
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
    : s_(deps.state),
      status_(deps.status),
      channelList_(deps.channelList),
      log_(deps.log),
      loop_(deps.loop),
      face_(deps.face),
      clock_(deps.clock),
      config_(deps.config),
      sdk_(deps.sdk),
      video_(deps.video),
      links_(deps.video),
      recording_(deps.recording),
      prober_(deps.prober),
      companions_(deps.companions),
      windowWait_(std::move(deps.windowWait)),
      subStreams_({deps.log, deps.loop, deps.sdk, MotionFunc}) {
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
    for (core::Channel& ch : s_.m_Channel) {
        core::MutexLock lock(ch.m_csSlot);
        DestroySession(ch);
    }
}

bool CameraSessions::BasicAuthAllowed(int chNo) const {
    return chNo >= 1 && chNo <= static_cast<int>(core::kChannelCount) &&
           AllowsBasicCredentials(chNo - 1);
}

CNetOpenSDK* CameraSessions::Slot(int index) {
    core::Channel& ch = Ch(index);
    core::MutexLock lock(ch.m_csSlot);
    return ch.m_pNetOpen;
}

int CameraSessions::IndexOfRecord(LPARAM lParam) const {
    return s_.m_Channel.IndexOfUser(reinterpret_cast<const void*>(lParam));
}

void CameraSessions::Log(const std::string& line, int show) {
    log_.WriteLog(line, show);
}

void CameraSessions::LogChannelCode(int chNo, int code, int result) {
    char line[64];
    std::snprintf(line, sizeof(line), "Ch %02d: (%d)-(%d)", chNo, code, result);
    Log(line);
}

void CameraSessions::ReportReason(int index, const std::string& reason, const std::string& after) {
    char line[256];
    std::snprintf(line, sizeof(line), "Ch %02d: %s.", index + 1, reason.c_str());
    if (after.empty())
        Log(line);
    else
        log_.WriteLogLines({after, line}, 1);
    Ch(index).SetReason(reason);
}

void CameraSessions::Wait(int ms) {
    windowWait_(ms);
}

int CameraSessions::Init_CameraDB() {
    const std::string path = config::XmlFilePath(s_.m_strAppDataPath, config::kCameraDbXml);
    return LoadCameraDB(models_, path) ? 1 : 0;
}

int CameraSessions::GetPlatformOfModel(const std::string& model) const {
    return cameras::GetPlatformOfModel(models_, model);
}

std::string CameraSessions::GetVideoTypeOfModel(const std::string& model) const {
    return cameras::GetVideoTypeOfModel(models_, model);
}

std::string CameraSessions::GetProtocolOfModel(const std::string& model) const {
    return cameras::GetProtocolOfModel(models_, model);
}

int CameraSessions::Init_NVRCameraList() {
    for (core::Channel& ch : s_.m_Channel) {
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
    for (core::Channel& ch : s_.m_Channel) {
        core::MutexLock lock(ch.m_csFrameClock);
        ch.m_DataRef = _DATA_REF_{};
    }
    return 1;
}

int CameraSessions::Init_ZEBCameraSDK() {
    for (core::Channel& ch : s_.m_Channel) {
        core::MutexLock lock(ch.m_csSlot);
        ch.m_pNetOpen = nullptr;
    }
    return 1;
}

void CameraSessions::Load_NVRCameraList() {
    if (config_.LoadConfigDocuments() < 0) {
        Log("-4");
    } else {
        // Credentials written into an address by an older version are kept as UserID and
        // UserPW from now on: the camera keeps them, the address shown does not carry them.
        bool written = false;
        if (config_.DeviceDoc().MoveAddressCredentials(written) > 0) {
            Log(written && config_.SaveConfigDocuments() >= 0
                    ? "device.xml: camera credentials moved out of the camera address."
                    : "device.xml: camera credentials moved out of the camera address, not saved.");
        }
    }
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
        core::ChannelRecord& rec = Record(index);
        core::MutexLock lock(Ch(index).m_csSlot);
        if (e.camName) {
            rec.strCamName = *e.camName;
            Ch(index).SetCameraName(rec.strCamName);
        }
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

    channelList_.DeleteAllItems();
    for (int i = 0; i < kChannelCount; ++i) {
        const core::ChannelRecord& rec = Record(i);
        if (rec.bCameraToken.load() != 1) continue;
        const int row = channelList_.InsertItem(channelList_.GetItemCount(), std::to_string(i + 1));
        channelList_.SetItemText(row, core::COL_NAME, rec.strCamName);
        channelList_.SetItemText(row, core::COL_ADDRESS, rec.strCamAddr);
        channelList_.SetItemText(row, core::COL_DESCRIPTION, rec.strCamDesc);
        channelList_.SetItemText(row, core::COL_RSTATUS, "");
        status_.SetChannelStatus(i, core::CH_STATUS_INITIALIZED);
    }
    if (channelList_.GetItemCount() == 0 && companions_ != nullptr) companions_->OpenWebSetup();
    LoadMotionSettings();
    LoadCameraOptions();
}

void CameraSessions::LoadCameraOptions() {
    subStreams_.Load(config::XmlFilePath(s_.m_strAppDataPath, config::kCameraOptionsXml),
                     s_.m_Channel);
}

void CameraSessions::LoadMotionSettings() {
    config::MotionFile file;
    file.Load(config::XmlFilePath(s_.m_strAppDataPath, config::kMotionXml));  // missing: none
    std::vector<std::string> problems;
    std::array<NETSDK_MOTION_SETTINGS, kChannelCount> loaded{};
    for (const config::MotionEntry& e : file.Entries(problems))
        loaded[static_cast<std::size_t>(e.chNo - 1)] = e.settings;
    for (const std::string& line : problems) Log(line);
    for (core::Channel& ch : s_.m_Channel) {
        core::MutexLock lock(ch.m_csSlot);
        const auto index = static_cast<std::size_t>(ch.Index());
        motion_[index] = loaded[index];
        if (ch.m_pNetOpen != nullptr) ch.m_pNetOpen->SetMotionSettings(&motion_[index]);
    }
    for (core::Channel& ch : s_.m_Channel)
        subStreams_.SetMotion(ch, loaded[static_cast<std::size_t>(ch.Index())]);
}

void CameraSessions::OpenSession(core::Channel& ch, bool logFailure) {
    const int index = ch.Index();
    CNetOpenSDK*& slot = ch.m_pNetOpen;
    core::ChannelRecord& rec = ch;
    if (slot == nullptr) slot = sdk_.CreateSession().release();
    if (slot == nullptr) return;
    if (rec.bCameraOpen.load() == 0) {
        ch.SetReason("");  // a new camera, or the same one anew
        const int r =
            slot->Open(index, static_cast<PLATFORM_TYPE>(rec.nPlatform.load()), ch.User());
        rec.bCameraOpen = r == 0 ? 1 : 0;
        if (r != 0 && logFailure) LogChannelCode(index + 1, -1032, r);
        if (r == 0 && logFailure) status_.SetChannelStatus(index, core::CH_STATUS_CAM_OPEN);
    }
    if (rec.bCameraOpen.load() == 1) {
        SetupCameraSession(slot);
        slot->SetMotionSettings(&motion_[static_cast<std::size_t>(index)]);
        subStreams_.OnMainSession(ch);
    }
}

void CameraSessions::DestroySession(core::Channel& ch) {
    delete ch.m_pNetOpen;
    ch.m_pNetOpen = nullptr;
}

int CameraSessions::Connect_usingNVRCameraList() {
    for (core::Channel& ch : s_.m_Channel) {
        core::MutexLock lock(ch.m_csSlot);
        if (ch.bCameraToken.load() != 1) {
            // Sessions are only ever destroyed by their owner: an empty slot here
            // would leak one, so a leftover is destroyed first.
            if (ch.m_pNetOpen != nullptr) {
                ch.m_pNetOpen->Close();
                DestroySession(ch);
                ch.bCameraOpen = 0;
            }
            continue;
        }
        OpenSession(ch, true);
    }
    return 1;
}

void CameraSessions::SetupCameraSession(CNetOpenSDK* session) {
    session->SetSessionManagementMessage(&loop_, core::WM_CAMERA_CONNECT_RESULT,
                                         core::WM_CAMERA_CLOSE_SESSION);
    session->SetCBFuncReceiveVideoData(ReceiveVideoData);
    // Frames with the stream's clock, when the SDK tells it.
    session->SetCBFuncReceiveVideoDataEx(ReceiveVideoDataEx);
    session->SetCBFuncMotion(MotionFunc);
    session->SetCBFuncAlarm(AlarmFunc);
    session->SetCBFuncSensor(SensorFunc);
}

int CameraSessions::Reinit_NetSDK(core::Channel& ch) {
    if (ch.m_pNetOpen != nullptr) {
        ch.m_pNetOpen->Close();
        DestroySession(ch);
    }
    ch.bCameraOpen = 0;
    ch.bCameraToken = 1;
    OpenSession(ch, true);
    return 1;
}

bool CameraSessions::HandleMessage(UINT msg, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (msg) {
        case core::WM_CAMERA_CONNECT_RESULT:
            result = OnCameraConnectResult(wParam, lParam);
            return true;
        case core::WM_CAMERA_CLOSE_SESSION:
            result = OnCameraCloseSession(wParam, lParam);
            return true;
        case core::WM_CAMERA_CONNECTED:
            result = OnCameraConnected(wParam, lParam);
            return true;
        default:
            return subStreams_.HandleMessage(s_.m_Channel, msg, wParam, lParam, result);
    }
}

}  // namespace zeb::cameras
