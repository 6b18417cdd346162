#include "camlink/media_time.h"

#include <algorithm>

namespace zeb::camlink {

std::int64_t RtpClock::Next(std::uint32_t timestamp) {
    if (started_) elapsed_ += static_cast<std::int32_t>(timestamp - last_);
    started_ = true;
    last_ = timestamp;
    if (rate_ == kMediaClockRate) return elapsed_;
    // Through the sign: integer division of a negative count rounds toward zero.
    const std::int64_t whole = elapsed_ / rate_;
    return whole * kMediaClockRate + (elapsed_ - whole * rate_) * kMediaClockRate / rate_;
}

DecodeTimes::DecodeTimes(int reorderFrames, std::int64_t frameTicks)
    : reorder_(std::clamp(reorderFrames, 0, kMaxReorder)),
      frameTicks_(frameTicks > 0 ? frameTicks : kMediaClockRate / 30) {}

void DecodeTimes::Start(std::int64_t pts) {
    // The frames before the first: one frame step apart, the last one step before it.
    waiting_.clear();
    for (int i = reorder_; i > 0; --i) waiting_.push_back(pts - i * frameTicks_);
    lastDts_ = waiting_.empty() ? pts - 1 : waiting_.front() - 1;
    started_ = true;
}

DecodeTimes::Times DecodeTimes::Next(std::int64_t pts, std::int64_t dtsHint) {
    // Farther than any reordering goes: the camera's clock jumped.
    const std::int64_t jump =
        std::max<std::int64_t>(10 * kMediaClockRate, 4 * (reorder_ + 1) * frameTicks_);
    if (!started_ || pts > lastPts_ + jump || pts < lastPts_ - jump) Start(pts);
    lastPts_ = pts;
    const std::int64_t previous = lastDts_;
    waiting_.insert(std::upper_bound(waiting_.begin(), waiting_.end(), pts), pts);
    Times t{pts, waiting_.front()};
    if (t.dts <= previous) t.dts = previous + 1;
    if (dtsHint != kNoMediaTime && dtsHint > previous && dtsHint <= pts) t.dts = dtsHint;
    if (t.pts < t.dts) t.pts = t.dts;
    // Reordered by more than the depth: one more frame waits from now on.
    if (pts < previous && reorder_ < kMaxReorder)
        ++reorder_;
    else
        waiting_.erase(waiting_.begin());
    lastDts_ = t.dts;
    return t;
}

}  // namespace zeb::camlink
