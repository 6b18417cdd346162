// Live frames for the browser: one feed subscription per channel, shared by every page
// that watches the channel, made on demand and dropped a few seconds after the last page
// left. Each channel muxes its frames once (fMP4 fragments, or JPEGs for MJPEG) and hands
// the records to the pages' bounded queues; a page that falls behind loses its frames of
// that channel up to the next key frame and never slows the feed or another page.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "media/live_feed.h"
#include "platform/clock.h"

namespace zeb::web {

struct LiveHubLimits {
    int maxViewers = 8;                       // open live streams (pages) in all
    std::size_t viewerQueueBytes = 8u << 20;  // a page's records not yet sent
    std::size_t keptBytes = 16u << 20;        // a channel's frames kept from its latest key frame
    std::int64_t lingerMs = 5000;             // a subscription outlives its last user by this
    std::int64_t keepAliveMs = 2000;          // a page hears at least this often
    std::int64_t noStreamMs = 3000;           // connected without a stream: lost after this
};

// A feed of the hub: 0..31 a channel's stream, channel + kLiveSubFeed its sub feed (the
// camera's second, smaller stream: tiles), whose records carry the channel's number.
inline constexpr int kLiveSubFeed = 32;

// The codecs a page plays as fMP4; of the others it gets the state and init records only.
enum LivePlays : unsigned { kPlaysH264 = 1, kPlaysH265 = 2, kPlaysMpeg4 = 4, kPlaysAll = 7 };

// A channel's frames from its latest key frame on (one JPEG for MJPEG), for a snapshot.
struct LatestFrames {
    media::Codec codec = media::Codec::kUnknown;
    int width = 0;
    int height = 0;
    std::vector<std::vector<std::uint8_t>> frames;
    std::int64_t newestReceivedUs = 0;
};

class LiveHub;
class ChannelFeed;
class ViewerQueue;

// One page's stream of records.
class LiveViewer {
  public:
    ~LiveViewer();
    LiveViewer(const LiveViewer&) = delete;
    LiveViewer& operator=(const LiveViewer&) = delete;
    // Appends the records that are waiting (or a keep-alive when none came for a while),
    // waiting up to waitMs for one; false once the hub has closed.
    bool Take(std::string& out, int waitMs);

  private:
    friend class LiveHub;
    LiveViewer(LiveHub& hub, std::shared_ptr<ViewerQueue> queue);
    LiveHub& hub_;
    std::shared_ptr<ViewerQueue> queue_;
    std::vector<std::pair<int, std::shared_ptr<ChannelFeed>>> channels_;  // 0-based
};

class LiveHub {
  public:
    LiveHub(media::ILiveFeed& feed, platform::IClock& clock, LiveHubLimits limits = {});
    ~LiveHub();
    LiveHub(const LiveHub&) = delete;
    LiveHub& operator=(const LiveHub&) = delete;

    // The thread that updates the channels' states and drops unused subscriptions once a second;
    // while there is no subscription it sleeps until one is made.
    void StartSweeping();
    // Ends every page's stream and stops the sweeping; safe from any thread.
    void Close();

    // A page watching feeds (channels 0-based, 0..31, or a channel's sub feed); null when
    // maxViewers are open or a feed is none of those.
    std::unique_ptr<LiveViewer> OpenViewer(const std::vector<int>& channels, unsigned plays);
    // The frames of a channel from its latest key frame on. A channel that has no subscription
    // gets one; waits up to waitMs for a key frame and, while the newest frame is older than
    // maxAgeMs, for a newer one. False when no frame came.
    bool Latest(int channel, int waitMs, std::int64_t maxAgeMs, LatestFrames& out);
    bool ListChannels(std::vector<media::LiveChannel>& channels);

    // One sweep now (the thread's step; tests call it directly).
    void Sweep();
    int Subscriptions() const;
    int Viewers() const;

  private:
    friend class LiveViewer;
    struct Channel {
        std::shared_ptr<ChannelFeed> feed;
        std::unique_ptr<media::ILiveSubscription> subscription;
        int users = 0;
        std::int64_t idleSinceMs = 0;
    };
    std::shared_ptr<ChannelFeed> Use(int channel);
    void Release(int channel);
    void ViewerGone();

    media::ILiveFeed& feed_;
    platform::IClock& clock_;
    LiveHubLimits limits_;
    mutable std::mutex mutex_;
    std::map<int, Channel> channels_;
    int viewers_ = 0;
    bool closed_ = false;
    std::vector<std::weak_ptr<ViewerQueue>> queues_;
    std::condition_variable wake_;
    std::thread sweeper_;
};

}  // namespace zeb::web
