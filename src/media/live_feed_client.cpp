// The companions' side of the live feed: a subscription is one connection with a reader
// thread of its own, which calls the sink; the channel list is one short connection.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "media/live_feed.h"
#include "media/live_wire.h"
#include "platform/local_socket.h"

namespace zeb::media {

namespace {

constexpr auto kReconnectPause = std::chrono::seconds(1);
constexpr int kListTimeoutMs = 2000;
// What a receive asks for beyond the rest of the current message: small messages come in
// a few calls, and the decoder holds at most this beside one message.
constexpr std::size_t kReceiveSlack = 64 * 1024;

// A connection to the feed's socket that answers as this user; -1 when none.
int ConnectFeed(const std::string& path) {
    const int fd = platform::ConnectLocal(path);
    if (fd < 0) return -1;
    if (platform::PeerIsSameUser(fd)) return fd;
    close(fd);
    return -1;
}

// Receives once into the decoder; false on error, time-out or end of stream.
bool ReceiveSome(int fd, wire::Decoder& decoder) {
    const std::span<std::uint8_t> room = decoder.Prepare(std::max(decoder.Wanted(), kReceiveSlack));
    for (;;) {
        const ssize_t n = recv(fd, room.data(), room.size(), 0);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        decoder.Commit(static_cast<std::size_t>(n));
        return true;
    }
}

bool SendRequest(int fd, const std::vector<std::uint8_t>& request) {
    return platform::SendAll(fd, request.data(), request.size());
}

class Subscription final : public ILiveSubscription {
  public:
    Subscription(std::string path, int channel, bool sub, std::shared_ptr<IFrameSink> sink)
        : path_(std::move(path)), channel_(channel), sub_(sub), sink_(std::move(sink)) {}

    ~Subscription() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

    bool Start() {
        try {
            thread_ = std::thread([this] { Run(); });
        } catch (const std::system_error&) {
            return false;
        }
        return true;
    }

    bool Connected() const override { return connected_.load(std::memory_order_acquire); }

  private:
    void Run() {
        for (;;) {
            const int fd = ConnectFeed(path_);
            if (fd >= 0) {
                {
                    std::lock_guard lock(mutex_);
                    if (stop_) {
                        close(fd);
                        return;
                    }
                    fd_ = fd;
                }
                Serve(fd);
                connected_.store(false, std::memory_order_release);
                EndOpenStream();
                std::lock_guard lock(mutex_);
                fd_ = -1;
                close(fd);
            }
            std::unique_lock lock(mutex_);
            if (wake_.wait_for(lock, kReconnectPause, [this] { return stop_; })) return;
        }
    }

    // One connection, until it breaks or the subscription stops.
    void Serve(int fd) {
        std::vector<std::uint8_t> request;
        wire::AppendSubscribe(request, channel_, sub_);
        if (!SendRequest(fd, request)) return;
        wire::Decoder decoder;
        wire::Message message;
        for (;;) {
            for (;;) {
                const wire::DecodeResult r = decoder.Next(message);
                if (r == wire::DecodeResult::kError) return;
                if (r == wire::DecodeResult::kNeedMore) break;
                if (!Handle(message)) return;
            }
            if (!ReceiveSome(fd, decoder)) return;
        }
    }

    // False: the connection ends (refused, or a message out of place).
    bool Handle(const wire::Message& m) {
        switch (m.type) {
            case wire::MessageType::kSubscribed:
                if (m.channel != channel_) return false;
                connected_.store(true, std::memory_order_release);
                return true;
            case wire::MessageType::kStreamStart:
                if (!Connected() || m.stream.channel != channel_) return false;
                EndOpenStream();
                stream_ = m.stream;
                open_ = true;
                awaitingKey_ = true;
                sink_->OnStreamStart(stream_);
                return true;
            case wire::MessageType::kFrame:
                if (!open_ || m.frame.channel != channel_) return false;
                // The recorder starts every stream at a key frame; a sink never sees less.
                if (awaitingKey_ && !m.frame.key) return true;
                awaitingKey_ = false;
                sink_->OnFrame(m.frame);
                return true;
            case wire::MessageType::kStreamEnd:
                EndOpenStream();
                return true;
            default:
                return false;
        }
    }

    void EndOpenStream() {
        if (!open_) return;
        open_ = false;
        sink_->OnStreamEnd(stream_);
    }

    const std::string path_;
    const int channel_;
    const bool sub_;  // the channel's sub feed
    const std::shared_ptr<IFrameSink> sink_;
    std::thread thread_;
    std::atomic<bool> connected_{false};
    std::mutex mutex_;  // stop_ and fd_
    std::condition_variable wake_;
    bool stop_ = false;
    int fd_ = -1;
    // The reader thread's own.
    bool open_ = false;
    bool awaitingKey_ = false;
    StreamInfo stream_;
};

class LiveFeedClient final : public ILiveFeed {
  public:
    explicit LiveFeedClient(std::string path) : path_(std::move(path)) {}

    std::unique_ptr<ILiveSubscription> Subscribe(int channel,
                                                 std::shared_ptr<IFrameSink> sink) override {
        return Open(channel, false, std::move(sink));
    }
    std::unique_ptr<ILiveSubscription> SubscribeSub(int channel,
                                                    std::shared_ptr<IFrameSink> sink) override {
        return Open(channel, true, std::move(sink));
    }

    bool ListChannels(std::vector<LiveChannel>& channels) override {
        const int fd = ConnectFeed(path_);
        if (fd < 0) return false;
        platform::SetSocketTimeouts(fd, kListTimeoutMs);
        std::vector<std::uint8_t> request;
        wire::AppendListChannels(request);
        bool ok = SendRequest(fd, request);
        wire::Decoder decoder;
        wire::Message message;
        bool answered = false;
        while (ok && !answered) {
            const wire::DecodeResult r = decoder.Next(message);
            if (r == wire::DecodeResult::kMessage) {
                answered = message.type == wire::MessageType::kChannelList;
                ok = answered;
            } else {
                ok = r == wire::DecodeResult::kNeedMore && ReceiveSome(fd, decoder);
            }
        }
        close(fd);
        if (!answered) return false;
        channels = std::move(message.channels);
        return true;
    }

  private:
    std::unique_ptr<ILiveSubscription> Open(int channel, bool sub,
                                            std::shared_ptr<IFrameSink> sink) {
        if (channel < 0 || channel >= static_cast<int>(wire::kMaxChannels) || !sink) return nullptr;
        auto subscription = std::make_unique<Subscription>(path_, channel, sub, std::move(sink));
        if (!subscription->Start()) return nullptr;
        return subscription;
    }

    const std::string path_;
};

}  // namespace

std::unique_ptr<ILiveFeed> ConnectLiveFeed(const std::string& socketPath) {
    return std::make_unique<LiveFeedClient>(socketPath);
}

}  // namespace zeb::media
