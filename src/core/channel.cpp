#include "core/channel.h"

namespace zeb::core {

void Channel::ResetFrameClock() {
    MutexLock lock(m_csFrameClock);
    m_nFrameInterval = 0;
    m_nTimeResync = 0;
    m_nLocalOffSet = 0;
    m_stLastRecvUtc = SYSTEMTIME{};
    m_stLastRecvLocal = SYSTEMTIME{};
}

void Channel::SetSinks(IChannelFrameSink* frames, ICameraEventSink* events) {
    frameSink_.store(frames, std::memory_order_release);
    eventSink_.store(events, std::memory_order_release);
}

ChannelTable::ChannelTable() {
    for (int i = 0; i < kChannelCount; ++i) channels_[static_cast<std::size_t>(i)].index_ = i;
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
