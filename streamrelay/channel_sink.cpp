#include "streamrelay/channel_sink.h"

#include <unistd.h>

namespace zeb::relay {

namespace {

std::size_t ItemBytes(const InboxItem& item) {
    return item.frame ? item.frame->bytes.size() : 0;
}

}  // namespace

bool Inbox::Push(InboxItem item) {
    {
        std::lock_guard lock(mutex_);
        std::size_t& bytes = bytes_[static_cast<std::size_t>(item.channel) & 31];
        const std::size_t size = ItemBytes(item);
        if (size > 0 && bytes + size > cap_) return false;
        bytes += size;
        items_.push_back(std::move(item));
    }
    const std::uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    return true;
}

void Inbox::Take(std::vector<InboxItem>& out) {
    std::lock_guard lock(mutex_);
    out.swap(items_);
    items_.clear();
    bytes_.fill(0);
}

ChannelSink::ChannelSink(int channel, std::uint64_t generation, std::uint32_t ssrc, Inbox& inbox,
                         platform::IClock& clock)
    : channel_(channel),
      generation_(generation),
      inbox_(inbox),
      clock_(clock),
      packetizer_(ssrc, static_cast<std::uint16_t>(ssrc >> 7)) {
    lastRtp_ = ssrc * 2654435761u;
}

InboxItem ChannelSink::Item(InboxItem::Kind kind) const {
    InboxItem item;
    item.kind = kind;
    item.channel = channel_;
    item.generation = generation_;
    item.codec = codec_;
    return item;
}

void ChannelSink::OnStreamStart(const media::StreamInfo& stream) {
    codec_ = stream.codec;
    waitKey_ = true;
    format_.reset();
    based_ = false;
    useArrival_ = false;
    framesInStream_ = 0;
    inbox_.Push(Item(InboxItem::Kind::kStart));
}

void ChannelSink::OnStreamEnd(const media::StreamInfo&) {
    inbox_.Push(Item(InboxItem::Kind::kEnd));
}

std::uint32_t ChannelSink::RtpTime(const media::FrameView& frame) {
    // The camera's 90 kHz presentation time when it gave one (with B-frames it steps back
    // in decode order); else the stream time, and for a stream whose second frame still
    // has stream time 0, the arrival.
    std::int64_t ticks = 0;
    if (frame.pts90k != media::kNoMediaTime) {
        ticks = frame.pts90k;
    } else {
        if (framesInStream_ == 1 && frame.streamMs == 0 && lastTicks_ == 0 && !useArrival_) {
            useArrival_ = true;
            based_ = false;
        }
        ticks = (useArrival_ ? frame.receivedUs / 1000 : frame.streamMs) * 90;
    }
    ++framesInStream_;
    constexpr std::int64_t kJump = 10 * 90000;
    if (!based_ || ticks - lastTicks_ > kJump || lastTicks_ - ticks > kJump) {
        // A new timeline goes on 40 ms after the last frame.
        based_ = true;
        baseTicks_ = ticks;
        baseRtp_ = anyFrame_ ? lastRtp_ + 3600 : lastRtp_;
    }
    lastTicks_ = ticks;
    lastRtp_ = baseRtp_ + static_cast<std::uint32_t>(ticks - baseTicks_);
    anyFrame_ = true;
    return lastRtp_;
}

void ChannelSink::Refuse(const std::string& why) {
    // Said once until the frames change; the viewers wait for a key frame that can be sent.
    if (why != lastProblem_) {
        lastProblem_ = why;
        InboxItem item = Item(InboxItem::Kind::kFrame);
        item.problem = why;
        inbox_.Push(std::move(item));
    }
    waitKey_ = true;
}

void ChannelSink::OnFrame(const media::FrameView& frame) {
    if (frame.codec != media::Codec::kUnknown) codec_ = frame.codec;
    if (waitKey_ && !frame.key) return;
    const std::uint32_t rtpTime = RtpTime(frame);
    InboxItem item = Item(InboxItem::Kind::kFrame);
    std::string why;
    if (frame.key) {
        MediaFormat format;
        if (!FormatFromKeyFrame(codec_, frame.Bytes(), format, why)) {
            Refuse(why);
            return;
        }
        if (!format_ || format_->fmtp != format.fmtp || format_->codec != format.codec) {
            format_ = std::make_shared<const MediaFormat>(std::move(format));
            item.format = format_;
        }
    }
    auto packets = std::make_shared<PacketizedFrame>();
    if (!packetizer_.Packetize(codec_, frame.Bytes(), rtpTime, *packets, why)) {
        Refuse(why);
        return;
    }
    lastProblem_.clear();
    packets->key = frame.key;
    packets->wallUs = clock_.UnixMs() * 1000;
    item.frame = std::move(packets);
    // A new format must reach the network thread even when the frame does not fit.
    std::shared_ptr<const MediaFormat> format = item.format;
    waitKey_ = false;
    if (!inbox_.Push(std::move(item))) {
        waitKey_ = true;
        if (format) {
            InboxItem formatOnly = Item(InboxItem::Kind::kFrame);
            formatOnly.format = std::move(format);
            inbox_.Push(std::move(formatOnly));
        }
    }
}

}  // namespace zeb::relay
