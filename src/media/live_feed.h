// The live feed: how the recorder hands each channel's frames to its companions (the stream
// relay, the web server). The recorder serves it on a Unix stream socket in the per-user
// runtime folder (mode 0700), to peers of the same user only; one connection carries one
// channel's frames, or one channel list.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/frame.h"
#include "media/frame_sink.h"

namespace zeb::media {

// The socket's name in the runtime folder (through platform::EndpointPath).
inline constexpr char kLiveFeedEndpoint[] = "NVRLiveFeed";

// What the recorder says of one channel.
struct LiveChannel {
    int channel = 0;            // 0-based index
    bool configured = false;    // a camera is set on this channel
    std::string name;           // the camera's name (cleaned text)
    bool streaming = false;     // a stream is open now
    StreamInfo stream;          // valid when streaming
    bool subStreaming = false;  // its sub feed (the camera's second stream) is open now
};

// One running subscription. Destroying it stops it: no sink call starts after the destructor
// returned, and a sink in a stream got its OnStreamEnd.
class ILiveSubscription {
  public:
    virtual ~ILiveSubscription() = default;
    // The feed answers now (connected and subscribed).
    virtual bool Connected() const = 0;
};

// A companion's view of the feed. A subscription delivers one channel's streams to the sink,
// on a thread of the subscription's own: OnStreamStart, frames, OnStreamEnd, as IFrameSink
// says. The first frame of every stream the sink sees is a key frame: on subscribing, the
// recorder's frames from the channel's latest key frame on come first (so a viewer starts at
// once), then the live ones, without gap or repeat. A slow sink loses frames up to the next
// key frame (the feed's queue is bounded) and never slows the store or another subscriber.
// When the recorder goes away or restarts, an open stream ends and the subscription connects
// again by itself (once a second) until it is destroyed.
class ILiveFeed {
  public:
    virtual ~ILiveFeed() = default;
    // Null for a channel outside 0..31 or a null sink.
    virtual std::unique_ptr<ILiveSubscription> Subscribe(int channel,
                                                         std::shared_ptr<IFrameSink> sink) = 0;
    // The same for the channel's sub feed: the camera's second, smaller stream, while the
    // recorder detects motion on it (a stream opens there only then). Null from a feed
    // without sub feeds.
    virtual std::unique_ptr<ILiveSubscription> SubscribeSub(int channel,
                                                            std::shared_ptr<IFrameSink> sink) {
        (void)channel;
        (void)sink;
        return nullptr;
    }
    // The recorder's 32 channels; false when the recorder does not answer.
    virtual bool ListChannels(std::vector<LiveChannel>& channels) = 0;
};

// The feed of the recorder whose socket is socketPath.
std::unique_ptr<ILiveFeed> ConnectLiveFeed(const std::string& socketPath);

}  // namespace zeb::media
