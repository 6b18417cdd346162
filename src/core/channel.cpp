#include "core/channel.h"

#include <utility>

namespace zeb::core {

void Channel::SetReason(std::string reason) {
    MutexLock lock(m_csReason);
    reason_ = std::move(reason);
}

std::string Channel::Reason() const {
    MutexLock lock(m_csReason);
    return reason_;
}

void Channel::SetCameraName(std::string name) {
    MutexLock lock(m_csName);
    cameraName_ = std::move(name);
}

std::string Channel::CameraName() const {
    MutexLock lock(m_csName);
    return cameraName_;
}

void Channel::ResetFrameClock() {
    MutexLock lock(m_csFrameClock);
    m_nFrameInterval = 0;
    m_nTimeResync = 0;
    m_nLocalOffSet = 0;
    m_stLastRecvUtc = SYSTEMTIME{};
    m_stLastRecvLocal = SYSTEMTIME{};
}

ChannelTable::ChannelTable() {
    for (int i = 0; i < kChannelCount; ++i) {
        Channel& ch = channels_[static_cast<std::size_t>(i)];
        ch.index_ = i;
        ch.frames_ = std::make_unique<media::FrameFanout>(i);
        ch.subFrames_ = std::make_unique<media::FrameFanout>(i);
    }
}

int ChannelTable::IndexOfUser(const void* user) const {
    for (const Channel& ch : channels_)
        if (user == static_cast<const ChannelRecord*>(&ch)) return ch.Index();
    return -1;
}

void ChannelTable::SetChkReconnect(int index, int flag) {
    if (index < 0 || index >= kChannelCount) return;
    At(index).bChkReconnect = flag == 1 ? 1 : 0;
}

}  // namespace zeb::core
