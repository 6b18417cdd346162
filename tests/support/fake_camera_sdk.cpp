#include "support/fake_camera_sdk.h"

#include <algorithm>
#include <cstring>

#include "platform/message_loop.h"

namespace zeb::test {

FakeCameraSdkFactory::~FakeCameraSdkFactory() = default;

std::unique_ptr<CNetOpenSDK> FakeCameraSdkFactory::CreateSession() {
    std::lock_guard lock(mutex_);
    Record(-1, "Create", "");
    if (failCreates_ > 0) {
        --failCreates_;
        return nullptr;
    }
    ++created_;
    auto session = std::make_unique<FakeCameraSession>(*this);
    live_.push_back(session.get());
    return session;
}

void FakeCameraSdkFactory::FailCreates(int count) {
    std::lock_guard lock(mutex_);
    failCreates_ = count;
}

FakeCameraScript& FakeCameraSdkFactory::Script(int channel) {
    std::lock_guard lock(mutex_);
    return scripts_[channel];
}

FakeCameraScript FakeCameraSdkFactory::ScriptCopy(int channel) {
    std::lock_guard lock(mutex_);
    return scripts_[channel];
}

FakeCameraSession* FakeCameraSdkFactory::Session(int channel) {
    std::lock_guard lock(mutex_);
    for (FakeCameraSession* s : live_)
        if (s->channel() == channel) return s;
    return nullptr;
}

std::vector<FakeCameraSession*> FakeCameraSdkFactory::Sessions(int channel) {
    std::lock_guard lock(mutex_);
    std::vector<FakeCameraSession*> out;
    for (FakeCameraSession* s : live_)
        if (s->channel() == channel) out.push_back(s);
    return out;
}

int FakeCameraSdkFactory::LiveSessions() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(live_.size());
}

int FakeCameraSdkFactory::CreatedSessions() const {
    std::lock_guard lock(mutex_);
    return created_;
}

std::vector<FakeCameraCall> FakeCameraSdkFactory::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<FakeCameraCall> FakeCameraSdkFactory::Calls(const std::string& name,
                                                        int channel) const {
    std::lock_guard lock(mutex_);
    std::vector<FakeCameraCall> out;
    for (const auto& c : calls_)
        if (c.name == name && (channel == -2 || c.channel == channel)) out.push_back(c);
    return out;
}

void FakeCameraSdkFactory::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

void FakeCameraSdkFactory::Record(int channel, std::string name, std::string args) {
    std::lock_guard lock(mutex_);
    calls_.push_back(FakeCameraCall{channel, std::move(name), std::move(args)});
}

void FakeCameraSdkFactory::Forget(FakeCameraSession* session) {
    std::lock_guard lock(mutex_);
    live_.erase(std::remove(live_.begin(), live_.end(), session), live_.end());
}

FakeCameraSession::FakeCameraSession(FakeCameraSdkFactory& factory) : factory_(factory) {}

FakeCameraSession::~FakeCameraSession() {
    factory_.Record(channel_, "Destroy", "");
    factory_.Forget(this);
}

void FakeCameraSession::Post(UINT msg, WPARAM wParam) {
    if (window_ != nullptr) window_->PostMessage(msg, wParam, reinterpret_cast<LPARAM>(user_));
}

int FakeCameraSession::Open(int nChannel, PLATFORM_TYPE nPlatform, void* pUser) {
    factory_.Record(nChannel, "Open", std::to_string(nChannel) + " " + std::to_string(nPlatform));
    const int result = factory_.ScriptCopy(nChannel).openResult;
    if (result != NETSDK_OK) return result;
    channel_ = nChannel;
    platform_ = nPlatform;
    user_ = pUser;
    return NETSDK_OK;
}

int FakeCameraSession::SetSessionManagementMessage(HWND hWnd, UINT uConnectResultMsg,
                                                   UINT uCloseSessionMsg) {
    factory_.Record(channel_, "SetSessionManagementMessage",
                    std::to_string(uConnectResultMsg) + " " + std::to_string(uCloseSessionMsg));
    window_ = hWnd;
    connectMsg_ = uConnectResultMsg;
    closeMsg_ = uCloseSessionMsg;
    return NETSDK_OK;
}

int FakeCameraSession::SetCBFuncReceiveVideoData(CBFuncReceiveVideoData pFunc) {
    factory_.Record(channel_, "SetCBFuncReceiveVideoData", pFunc != nullptr ? "set" : "null");
    video_ = pFunc;
    return NETSDK_OK;
}

int FakeCameraSession::SetCBFuncMotion(CBFuncEvent pFunc) {
    factory_.Record(channel_, "SetCBFuncMotion", pFunc != nullptr ? "set" : "null");
    motion_ = pFunc;
    return NETSDK_OK;
}

int FakeCameraSession::SetMotionActive(BOOL bActive) {
    factory_.Record(channel_, "SetMotionActive", bActive != 0 ? "1" : "0");
    motionActive_ = bActive != 0;
    return NETSDK_OK;
}

std::string FakeCameraSession::address() const {
    std::lock_guard lock(addressMutex_);
    return address_;
}

int FakeCameraSession::SetCBFuncAlarm(CBFuncEvent pFunc) {
    factory_.Record(channel_, "SetCBFuncAlarm", pFunc != nullptr ? "set" : "null");
    alarm_ = pFunc;
    return NETSDK_OK;
}

int FakeCameraSession::SetCBFuncSensor(CBFuncEvent pFunc) {
    factory_.Record(channel_, "SetCBFuncSensor", pFunc != nullptr ? "set" : "null");
    sensor_ = pFunc;
    return NETSDK_OK;
}

int FakeCameraSession::SetBasicAuthAllowed(bool bAllowed) {
    factory_.Record(channel_, "SetBasicAuthAllowed", bAllowed ? "1" : "0");
    return NETSDK_OK;
}

int FakeCameraSession::Connect(const char* szAddress, unsigned nPort, const char* szUser,
                               const char* szPassword, TRANS_PROTOCOL nProtocol,
                               STREMA_TYPE nStreamType, int nTimeoutSec, int nReserved1,
                               int nReserved2, int nReserved3) {
    const auto text = [](const char* s) { return std::string(s != nullptr ? s : ""); };
    factory_.Record(channel_, "Connect",
                    text(szAddress) + " " + std::to_string(nPort) + " " + text(szUser) + " " +
                        text(szPassword) + " " + std::to_string(nProtocol) + " " +
                        std::to_string(nStreamType) + " " + std::to_string(nTimeoutSec) + " " +
                        std::to_string(nReserved1) + " " + std::to_string(nReserved2) + " " +
                        std::to_string(nReserved3));
    {
        std::lock_guard lock(addressMutex_);
        address_ = text(szAddress);
    }
    const FakeCameraScript script = factory_.ScriptCopy(channel_);
    if (channel_ < 0 || pending_ || connected_) return NETSDK_E_STATE;
    if (script.connectResult != NETSDK_OK) return script.connectResult;
    SetReason(NETSDK_CONNECT_OK);
    pending_ = true;
    if (script.answer == FakeCameraScript::Answer::kConnected) AnswerConnect(NETSDK_CONNECT_OK);
    if (script.answer == FakeCameraScript::Answer::kFailed) AnswerConnect(script.failCode);
    return NETSDK_OK;
}

bool FakeCameraSession::AnswerConnect(WPARAM result) {
    if (!pending_.exchange(false)) return false;
    connected_ = result == NETSDK_CONNECT_OK;
    SetReason(result);
    Post(connectMsg_, result);
    return true;
}

void FakeCameraSession::SetReason(WPARAM code) {
    const std::string detail =
        code == NETSDK_CONNECT_OK ? "" : factory_.ScriptCopy(channel_).reasonDetail;
    std::lock_guard lock(reasonMutex_);
    reason_ = code;
    reasonDetail_ = detail;
}

int FakeCameraSession::GetLastReason(int* pReason, char* szDetail, int nDetailSize) {
    factory_.Record(channel_, "GetLastReason", "");
    if (pReason == nullptr || nDetailSize < 0 || (szDetail == nullptr && nDetailSize > 0))
        return NETSDK_E_ARGUMENT;
    std::lock_guard lock(reasonMutex_);
    if (reason_ == NETSDK_CONNECT_OK) return NETSDK_E_NO_INFO;
    *pReason = static_cast<int>(reason_);
    if (nDetailSize > 0) {
        const std::size_t n =
            std::min(reasonDetail_.size(), static_cast<std::size_t>(nDetailSize - 1));
        std::memcpy(szDetail, reasonDetail_.data(), n);
        szDetail[n] = '\0';
    }
    return NETSDK_OK;
}

int FakeCameraSession::GetVideoResolution(SIZE* pSize) {
    factory_.Record(channel_, "GetVideoResolution", "");
    const FakeCameraScript script = factory_.ScriptCopy(channel_);
    if (pSize == nullptr) return NETSDK_E_ARGUMENT;
    if (script.sizeResult == NETSDK_OK) *pSize = script.size;
    return script.sizeResult;
}

int FakeCameraSession::GetVideoFrameRate(int* pFrameRate) {
    factory_.Record(channel_, "GetVideoFrameRate", "");
    const FakeCameraScript script = factory_.ScriptCopy(channel_);
    if (pFrameRate == nullptr) return NETSDK_E_ARGUMENT;
    if (script.frameRateResult == NETSDK_OK) *pFrameRate = script.frameRate;
    return script.frameRateResult;
}

int FakeCameraSession::GetVideoCodecName(char* szName) {
    factory_.Record(channel_, "GetVideoCodecName", "");
    const FakeCameraScript script = factory_.ScriptCopy(channel_);
    if (szName == nullptr) return NETSDK_E_ARGUMENT;
    if (script.codecResult == NETSDK_OK) {
        const std::size_t n = std::min<std::size_t>(script.codecName.size(), 15);
        std::memcpy(szName, script.codecName.data(), n);
        szName[n] = '\0';
    }
    return script.codecResult;
}

int FakeCameraSession::Play() {
    factory_.Record(channel_, "Play", "");
    const int result = factory_.ScriptCopy(channel_).playResult;
    if (result == NETSDK_OK) playing_ = true;
    return result;
}

int FakeCameraSession::Pause() {
    factory_.Record(channel_, "Pause", "");
    const int result = factory_.ScriptCopy(channel_).pauseResult;
    if (result == NETSDK_OK) playing_ = false;
    return result;
}

int FakeCameraSession::Disconnect() {
    factory_.Record(channel_, "Disconnect", "");
    const int result = factory_.ScriptCopy(channel_).disconnectResult;
    if (result != NETSDK_OK) return result;
    // Like the real SDK: a pending connect still gets its (failed) result.
    if (pending_) AnswerConnect(NETSDK_CONNECT_CANCELLED);
    connected_ = false;
    playing_ = false;
    return NETSDK_OK;
}

int FakeCameraSession::Close() {
    factory_.Record(channel_, "Close", "");
    const int result = factory_.ScriptCopy(channel_).closeResult;
    if (result != NETSDK_OK) return result;
    if (pending_) AnswerConnect(NETSDK_CONNECT_CANCELLED);
    connected_ = false;
    playing_ = false;
    channel_ = -1;
    return NETSDK_OK;
}

bool FakeCameraSession::DeliverFrame(const std::vector<BYTE>& data, int frameType) {
    if (!connected_ || !playing_ || video_ == nullptr) return false;
    video_(channel_, data.data(), static_cast<DWORD>(data.size()), frameType, SYSTEMTIME{}, user_,
           0);
    return true;
}

bool FakeCameraSession::RaiseEvent(int type, const SYSTEMTIME& time, int state) {
    const CBFuncEvent callback = type == 1   ? motion_
                                 : type == 2 ? sensor_
                                 : type == 4 ? alarm_
                                             : nullptr;
    if (callback == nullptr) return false;
    callback(channel_, time, state, user_, 0);
    return true;
}

bool FakeCameraSession::DropConnection(WPARAM reason) {
    if (!connected_.exchange(false)) return false;
    playing_ = false;
    SetReason(reason);
    Post(closeMsg_, 0);
    return true;
}

}  // namespace zeb::test
