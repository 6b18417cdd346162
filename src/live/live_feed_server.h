// The recorder's side of the live feed: a server on a Unix stream socket in the runtime
// folder that hands each channel's frames to the companions (the stream relay, the web
// server) without a second camera connection. Per channel two feeds, its stream and its
// sub feed (the sub fan-out: the camera's second stream while motion is detected on it);
// per feed a FrameRing (inline on its fan-out) keeps the frames from the latest key frame while
// the feed is watched and for a while after (a viewer starts at once); per
// subscribing connection an asynchronous sink of that fan-out writes to the socket, so a viewer
// never slows the store. Protocol: media/live_wire.h; design: docs/design/live-feed.md.
#pragma once

#include <array>
#include <cstddef>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contracts/log_sink.h"
#include "core/channel.h"
#include "core/subsystems.h"
#include "core/thread_annotations.h"
#include "media/frame_fanout.h"
#include "media/frame_ring.h"
#include "media/live_feed.h"
#include "media/live_wire.h"

namespace zeb::live {

// How long a feed's ring goes on keeping frames after its last viewer left.
inline constexpr std::int64_t kLiveRingKeepMs = 10 * 60 * 1000;

struct LiveFeedOptions {
    std::size_t maxConnections = 64;  // beyond them a connection is refused (busy)
    std::size_t queueFrames = 32;     // each subscriber's queue on its channel's fan-out
    int sendTimeoutMs = 5000;         // a subscriber that takes nothing this long is dropped
    int requestTimeoutMs = 5000;      // a connection sends its request within this
    // Per feed, on demand: a feed watched within the last kLiveRingKeepMs keeps its latest
    // picture group for the next viewer; the others hold nothing.
    media::FrameRingOptions ring{4u << 20, 512, 0, kLiveRingKeepMs};
};

class LiveFeedServer {
  public:
    // The channels outlive the server.
    explicit LiveFeedServer(core::ChannelTable& channels, LiveFeedOptions options = {});
    ~LiveFeedServer();
    LiveFeedServer(const LiveFeedServer&) = delete;
    LiveFeedServer& operator=(const LiveFeedServer&) = delete;

    // Registers the rings and listens as socketPath (a stale socket file is replaced, a
    // live one is not); false when it cannot listen. Opening an open server closes it first.
    bool Open(const std::string& socketPath);
    // Drops every connection and returns once no callback of a subscriber runs, then
    // takes the rings off the channels. Before the channels' streams go away.
    void Close();
    bool IsOpen() const { return thread_.joinable(); }

    // What ListChannels answers now. Any thread.
    std::vector<media::LiveChannel> Channels() const;
    // What a feed's ring holds now (empty while closed). Any thread.
    media::RingStats RingOf(int channel, bool sub) const;
    // Connections now (subscribers and requests not yet answered). Any thread.
    std::size_t Connections() const EXCLUDES(mutex_);

  private:
    class Subscriber;
    struct Connection {
        int fd = -1;
        std::int64_t deadlineMs = 0;  // for the request; 0 once subscribed
        media::wire::Decoder decoder;
        int feed = -1;  // FeedOf
        media::SinkId sink = 0;
        std::shared_ptr<Subscriber> subscriber;
    };

    void Serve();
    void Accept();
    // False: the connection is done (answered, refused, broken, or gone quiet).
    bool OnReadable(Connection& c);
    bool OnRequest(Connection& c, const media::wire::Message& request);
    bool Subscribe(Connection& c, int channel, bool sub);
    // Feeds 0..31 are the channels' streams, 32..63 their sub feeds.
    static int FeedOf(int channel, bool sub) {
        return sub ? channel + core::kChannelCount : channel;
    }
    media::FrameFanout& Fanout(int feed);
    void Drop(Connection& c, media::RemoveWait wait);
    bool Refuse(int fd, media::wire::RefuseReason reason);

    core::ChannelTable& channels_;
    const LiveFeedOptions options_;
    std::array<std::shared_ptr<media::FrameRing>, 2 * core::kChannelCount> rings_;
    std::array<media::SinkId, 2 * core::kChannelCount> ringIds_{};
    std::string path_;
    int listenFd_ = -1;
    int wakeFd_[2] = {-1, -1};
    std::thread thread_;
    // The server thread's own, and Close's once it ended.
    std::vector<std::unique_ptr<Connection>> connections_;
    mutable core::Mutex mutex_;
    std::size_t connectionCount_ GUARDED_BY(mutex_) = 0;
};

// The live feed as a component of the recorder: its socket in the runtime folder.
class LiveFeedComponent final : public core::ILiveFeedService {
  public:
    LiveFeedComponent(core::ChannelTable& channels, std::string runtimeFolder,
                      logging::ILogSink& log);
    int Open_LiveFeed() override;
    void Close_LiveFeed() override;
    LiveFeedServer& Server() { return server_; }

  private:
    LiveFeedServer server_;
    const std::string runtimeFolder_;
    logging::ILogSink& log_;
};

}  // namespace zeb::live
