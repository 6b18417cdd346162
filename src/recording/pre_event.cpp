#include "recording/pre_event.h"

#include <algorithm>
#include <utility>

namespace zeb::recording {

int PreEventSeconds(int preEn, int preValue) {
    if (preEn != 1 || preValue <= 0) return 0;
    return std::min(preValue, kMaxPreEventSeconds);
}

void PreEventRings::Update() {
    const int seconds = Seconds();
    const std::int64_t windowMs = seconds > 0 ? seconds * 1000LL + kPreEventSlackMs : 0;
    for (core::Channel& channel : channels_) {
        const int ch = channel.Index();
        const bool wanted = windowMs > 0 && channel.m_nRecordMode.load() == 2;
        {
            core::MutexLock lock(mutex_);
            const Slot& slot = At(slots_, ch);
            if (wanted ? slot.ring != nullptr && slot.windowMs == windowMs : slot.ring == nullptr)
                continue;
        }
        Remove(channel);
        if (!wanted) continue;
        media::FrameRingOptions options;
        options.maxBytes = kPreEventRingBytes;
        options.maxFrames = kPreEventRingFrames;
        options.windowMs = windowMs;
        auto ring = std::make_shared<media::FrameRing>(options);
        const media::SinkId id = channel.Frames().AddInline(ring);
        core::MutexLock lock(mutex_);
        At(slots_, ch) = Slot{std::move(ring), id, windowMs};
    }
}

void PreEventRings::RemoveAll() {
    for (core::Channel& channel : channels_) Remove(channel);
}

void PreEventRings::Remove(core::Channel& channel) {
    Slot slot;
    {
        core::MutexLock lock(mutex_);
        slot = std::exchange(At(slots_, channel.Index()), Slot{});
    }
    if (slot.ring != nullptr) channel.Frames().Remove(slot.id);
}

std::shared_ptr<media::FrameRing> PreEventRings::Ring(int ch) const {
    if (ch < 0 || ch >= core::kChannelCount) return nullptr;
    core::MutexLock lock(mutex_);
    return At(slots_, ch).ring;
}

}  // namespace zeb::recording
