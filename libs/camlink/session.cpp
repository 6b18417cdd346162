#include "camlink/session.h"

#include <algorithm>
#include <cstring>
#include <system_error>

#include <sched.h>

#include "platform/debug_output.h"

namespace zeb::camlink {
namespace {

// The worker wakes about once a frame for the frames its receive loop queued. Woken as a
// batch thread it does not preempt the loop (or another thread) on that CPU: it runs
// when a CPU is free, well within the delivery bound, and the loop is not switched
// out and back in for every session it wakes.
void WakeWithoutPreempting() {
    const sched_param param{};
    sched_setscheduler(0, SCHED_BATCH, &param);
}

}  // namespace

Session::Session(std::shared_ptr<const Environment> env) : env_(std::move(env)) {}

Session::~Session() {
    Close();
}

void Session::Log(const std::string& text) const {
    env_->log(LogTag(channel_) + text);
}

int Session::Open(int nChannel, PLATFORM_TYPE nPlatform, void* pUser) {
    if (nChannel < 0 || nChannel > 31) return NETSDK_E_ARGUMENT;
    if (nPlatform < PLATFORM_UNKNOWN || nPlatform > PLATFORM_AMBA288) nPlatform = PLATFORM_UNKNOWN;
    std::lock_guard lock(mutex_);
    if (channel_ >= 0) return NETSDK_E_STATE;
    channel_ = nChannel;
    platform_ = nPlatform;
    user_ = pUser;
    return NETSDK_OK;
}

int Session::SetSessionManagementMessage(HWND hWnd, UINT uConnectResultMsg, UINT uCloseSessionMsg) {
    hooks_->connectMsg = uConnectResultMsg;
    hooks_->closeMsg = uCloseSessionMsg;
    hooks_->window = hWnd;
    return NETSDK_OK;
}

int Session::SetCBFuncReceiveVideoData(CBFuncReceiveVideoData pFunc) {
    hooks_->video = pFunc;
    return NETSDK_OK;
}

int Session::SetCBFuncReceiveVideoDataEx(CBFuncReceiveVideoDataEx pFunc) {
    hooks_->videoEx = pFunc;
    return NETSDK_OK;
}

int Session::SetCBFuncMotion(CBFuncEvent pFunc) {
    hooks_->motion = pFunc;
    return NETSDK_OK;
}

// Kept for the recorder; this SDK raises no alarm or sensor events.
int Session::SetCBFuncAlarm(CBFuncEvent pFunc) {
    hooks_->alarm = pFunc;
    return NETSDK_OK;
}

int Session::SetCBFuncSensor(CBFuncEvent pFunc) {
    hooks_->sensor = pFunc;
    return NETSDK_OK;
}

int Session::SetMotionSettings(const NETSDK_MOTION_SETTINGS* pSettings) {
    MotionSettings check;
    if (pSettings == nullptr || !ApplyCameraMotion(*pSettings, check)) return NETSDK_E_ARGUMENT;
    std::lock_guard lock(mutex_);
    motion_ = *pSettings;
    return NETSDK_OK;
}

int Session::SetBasicAuthAllowed(bool bAllowed) {
    std::lock_guard lock(mutex_);
    allowBasic_ = bAllowed;
    return NETSDK_OK;
}

int Session::SetMotionActive(BOOL bActive) {
    hooks_->motionActive = bActive != 0;
    return NETSDK_OK;
}

int Session::Connect(const char* szAddress, unsigned nPort, const char* szUser,
                     const char* szPassword, TRANS_PROTOCOL nProtocol, STREMA_TYPE nStreamType,
                     int nTimeoutSec, int nReserved1, int nReserved2, int nReserved3) {
    if (szAddress == nullptr || nReserved1 != 0 || nReserved2 != 0 || nReserved3 != 0)
        return NETSDK_E_ARGUMENT;
    if (nProtocol < TRANSFER_RTPUDP || nProtocol > TRANSFER_HTTP) return NETSDK_E_ARGUMENT;
    if (nStreamType < ST_UNKNOWN || nStreamType > ST_SUB) nStreamType = ST_UNKNOWN;
    std::lock_guard lock(mutex_);
    if (channel_ < 0) return NETSDK_E_STATE;
    if (connection_ && !connection_->Finished()) return NETSDK_E_STATE;  // connecting or connected
    DisconnectLocked();  // a connection that failed or was lost by itself

    CamLinkSettings settings = LoadSettings(env_->settingsPath);
    if (motion_) ApplyCameraMotion(*motion_, settings.motion);  // checked when it was set
    if (nTimeoutSec > 0) settings.ioTimeoutSec = std::min(nTimeoutSec, 60);
    const ConnectRequest request{szAddress,
                                 nPort,
                                 szUser != nullptr ? szUser : "",
                                 szPassword != nullptr ? szPassword : "",
                                 nProtocol,
                                 nStreamType,
                                 allowBasic_};
    StreamTarget target = BuildStreamTarget(request, settings.TableFor(platform_));
    if (target.url.empty()) {
        Log("connect refused: the camera address is not usable");
        return NETSDK_E_ARGUMENT;
    }
    auto connection = std::make_shared<Connection>(env_, hooks_, channel_, user_, std::move(target),
                                                   std::move(settings));
    try {
        worker_ = std::thread([connection] {
            WakeWithoutPreempting();
            connection->Run();
        });
    } catch (const std::system_error&) {
        Log("connect refused: no thread");
        return NETSDK_E_RESOURCE;
    }
    std::lock_guard current(currentMutex_);
    connection_ = std::move(connection);
    return NETSDK_OK;
}

int Session::DisconnectLocked() {
    if (!connection_) return NETSDK_OK;
    connection_->Stop();
    if (connection_->WaitFinished(connection_->StopWaitMs())) {
        worker_.join();
    } else {
        // Stuck where no interrupt reaches (a host name lookup): it ends by itself
        // and, being stopped, calls nothing and posts nothing.
        Log("worker still busy; left to finish on its own");
        worker_.detach();
    }
    std::lock_guard current(currentMutex_);
    lastStats_ = connection_->Stats();
    lastReason_ = {};
    connection_->GetReason(lastReason_);
    connection_.reset();
    return NETSDK_OK;
}

std::shared_ptr<Connection> Session::Current() const {
    std::lock_guard current(currentMutex_);
    return connection_;
}

int Session::WithInfo(const std::function<void(const StreamInfo&)>& use) {
    const auto connection = Current();
    if (!connection) return NETSDK_E_NO_INFO;
    StreamInfo info;
    const int result = connection->GetInfo(info);
    if (result == NETSDK_OK) use(info);
    return result;
}

int Session::GetVideoResolution(SIZE* pSize) {
    if (pSize == nullptr) return NETSDK_E_ARGUMENT;
    const int result = WithInfo([pSize](const StreamInfo& info) {
        pSize->cx = info.width;
        pSize->cy = info.height;
    });
    if (result == NETSDK_OK && (pSize->cx <= 0 || pSize->cy <= 0)) return NETSDK_E_NO_INFO;
    return result;
}

int Session::GetVideoFrameRate(int* pFrameRate) {
    if (pFrameRate == nullptr) return NETSDK_E_ARGUMENT;
    return WithInfo([pFrameRate](const StreamInfo& info) { *pFrameRate = info.frameRate; });
}

int Session::GetVideoCodecName(char* szName) {
    if (szName == nullptr) return NETSDK_E_ARGUMENT;
    return WithInfo([szName](const StreamInfo& info) {
        const std::size_t n = std::min<std::size_t>(info.codecName.size(), 15);
        std::memcpy(szName, info.codecName.data(), n);
        szName[n] = '\0';
    });
}

int Session::GetLastReason(int* pReason, char* szDetail, int nDetailSize) {
    if (pReason == nullptr || nDetailSize < 0 || (szDetail == nullptr && nDetailSize > 0))
        return NETSDK_E_ARGUMENT;
    Reason reason;
    {
        std::lock_guard current(currentMutex_);
        if (connection_) {
            if (const int r = connection_->GetReason(reason); r != NETSDK_OK) return r;
        } else {
            reason = lastReason_;
        }
    }
    if (reason.code == NETSDK_CONNECT_OK) return NETSDK_E_NO_INFO;
    *pReason = static_cast<int>(reason.code);
    if (nDetailSize > 0) {
        const std::size_t n =
            std::min(reason.detail.size(), static_cast<std::size_t>(nDetailSize - 1));
        std::memcpy(szDetail, reason.detail.data(), n);
        szDetail[n] = '\0';
    }
    return NETSDK_OK;
}

int Session::Play() {
    const auto connection = Current();
    return connection ? connection->SetPlaying(true) : NETSDK_E_STATE;
}

int Session::Pause() {
    const auto connection = Current();
    return connection ? connection->SetPlaying(false) : NETSDK_E_STATE;
}

int Session::Disconnect() {
    std::lock_guard lock(mutex_);
    return DisconnectLocked();
}

int Session::Close() {
    std::lock_guard lock(mutex_);
    DisconnectLocked();
    channel_ = -1;
    user_ = nullptr;
    return NETSDK_OK;
}

CamLinkStats Session::Stats() const {
    std::lock_guard current(currentMutex_);
    return connection_ ? connection_->Stats() : lastStats_;
}

namespace {

class Factory final : public ICameraSdkFactory {
  public:
    explicit Factory(std::shared_ptr<const Environment> env) : env_(std::move(env)) {}
    std::unique_ptr<CNetOpenSDK> CreateSession() override {
        return std::make_unique<Session>(env_);
    }

  private:
    std::shared_ptr<const Environment> env_;
};

}  // namespace

std::unique_ptr<ICameraSdkFactory> CreateCamLinkFactory(CamLinkOptions options) {
    auto env = std::make_shared<Environment>();
    env->settingsPath = std::move(options.settingsPath);
    env->log = options.log
                   ? std::move(options.log)
                   : LogFunction([](std::string_view line) { platform::OutputDebugLine(line); });
    env->clock = options.clock != nullptr ? options.clock : &platform::SystemClock();
    env->loops = std::make_shared<ReceiveLoops>();
    return std::make_unique<Factory>(std::move(env));
}

bool GetSessionStats(const CNetOpenSDK& session, CamLinkStats& stats) {
    const auto* own = dynamic_cast<const Session*>(&session);
    if (own == nullptr) return false;
    stats = own->Stats();
    return true;
}

}  // namespace zeb::camlink
