// The feed's side of a channel: a sink on the subscription's thread that cuts each frame
// into RTP packets (once for all viewers) and hands them, through the inbox, to the network
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "media/frame_sink.h"
#include "platform/clock.h"
#include "streamrelay/media_format.h"
#include "streamrelay/rtp_packetizer.h"

namespace zeb::relay {

struct InboxItem {
    enum class Kind { kStart, kFrame, kEnd };
    Kind kind = Kind::kFrame;
    int channel = 0;
    std::uint64_t generation = 0;  // the subscription it came from
    media::Codec codec = media::Codec::kUnknown;
    std::shared_ptr<const PacketizedFrame> frame;
    std::shared_ptr<const MediaFormat> format;  // with a key frame whose format changed
    std::string problem;                        // a frame that could not be sent: why
};

// Items of every channel for the network thread, bounded per channel: a channel whose
// items the network thread has not taken loses frames up to the next key frame.
class Inbox {
  public:
    explicit Inbox(int wakeFd, std::size_t capPerChannel = 8u << 20)
        : wakeFd_(wakeFd), cap_(capPerChannel) {}
    // False when the channel's items are over the bound (the item is dropped).
    bool Push(InboxItem item);
    void Take(std::vector<InboxItem>& out);

  private:
    std::mutex mutex_;
    std::vector<InboxItem> items_;
    std::array<std::size_t, 32> bytes_{};
    int wakeFd_;
    std::size_t cap_;
};

class ChannelSink final : public media::IFrameSink {
  public:
    ChannelSink(int channel, std::uint64_t generation, std::uint32_t ssrc, Inbox& inbox,
                platform::IClock& clock);

    void OnStreamStart(const media::StreamInfo& stream) override;
    void OnFrame(const media::FrameView& frame) override;
    void OnStreamEnd(const media::StreamInfo& stream) override;

  private:
    // The frame's RTP time: 90 kHz from the stream time (the arrival time when the stream
    // has none), continuing the last one when the timeline starts again.
    std::uint32_t RtpTime(const media::FrameView& frame);
    InboxItem Item(InboxItem::Kind kind) const;
    // A frame that cannot be sent.
    void Refuse(const std::string& why);

    int channel_;
    std::uint64_t generation_;
    Inbox& inbox_;
    platform::IClock& clock_;
    RtpPacketizer packetizer_;
    media::Codec codec_ = media::Codec::kUnknown;
    bool waitKey_ = true;
    std::shared_ptr<const MediaFormat> format_;
    std::string lastProblem_;
    // Timeline.
    bool based_ = false;
    bool useArrival_ = false;
    int framesInStream_ = 0;
    std::int64_t baseTicks_ = 0, lastTicks_ = 0;  // 90 kHz
    std::uint32_t baseRtp_ = 0, lastRtp_ = 0;
    bool anyFrame_ = false;
};

}  // namespace zeb::relay
