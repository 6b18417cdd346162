#include "live/live_feed_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <system_error>

#include "platform/local_socket.h"
#include "platform/text_rules.h"
#include "platform/window_endpoint.h"

namespace zeb::live {

namespace wire = media::wire;

namespace {

// A request is a few bytes; this much is read at a time.
constexpr std::size_t kRequestRead = 256;

std::int64_t NowMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

}  // namespace

// One subscribing connection, as an asynchronous sink of its channel's fan-out: its
// delivery thread writes the stream to the socket. It owns the socket from registration
// on (the server thread only polls and shuts it down), so the socket stays valid while a
// write that the server gave up on is still running.
class LiveFeedServer::Subscriber final : public media::IFrameSink {
  public:
    explicit Subscriber(int fd) : fd_(fd) {}
    ~Subscriber() override { close(fd_); }
    Subscriber(const Subscriber&) = delete;
    Subscriber& operator=(const Subscriber&) = delete;

    // Under the fan-out's lock as the sink is registered: the ring's frames of the open
    // stream, which the sink's first live frame follows without gap.
    void TakeSnapshot(const media::FrameRing& ring, const media::StreamInfo* open) {
        if (open == nullptr) return;
        ring.CopyTo(snapshot_);
        joined_ = snapshot_.streamOpen;
    }

    void OnStreamStart(const media::StreamInfo& stream) override {
        stream_ = stream;
        out_.clear();
        wire::AppendStreamStart(out_, stream);
        Send(out_);
        awaitingKey_ = true;
        if (!joined_) return;
        joined_ = false;
        for (const media::FrameView& frame : snapshot_.frames) OnFrame(frame);
        snapshot_ = media::RingSnapshot{};  // up to a ring's bound: not kept for the stream
    }

    void OnFrame(const media::FrameView& frame) override {
        if (failed_) return;
        if (sent_ && frame.sequence <= lastSequence_) return;  // never a frame twice
        if (awaitingKey_ && !frame.key) return;
        // A frame that does not say its codec and size has those of its stream.
        media::FrameView described = frame;
        if (described.codec == media::Codec::kUnknown) {
            described.codec = stream_.codec;
            described.width = stream_.width;
            described.height = stream_.height;
        }
        wire::FrameHead head;
        if (!wire::EncodeFrameHead(described, head)) {
            awaitingKey_ = true;  // too large to send: what follows needs it
            return;
        }
        iovec iov[2] = {{head.data(), head.size()},
                        {const_cast<std::uint8_t*>(frame.data), frame.size}};
        if (!platform::SendAllV(fd_, iov, 2)) return Fail();
        awaitingKey_ = false;
        sent_ = true;
        lastSequence_ = frame.sequence;
    }

    void OnStreamEnd(const media::StreamInfo& stream) override {
        out_.clear();
        wire::AppendStreamEnd(out_, stream);
        Send(out_);
    }

  private:
    void Send(const std::vector<std::uint8_t>& message) {
        if (!failed_ && !platform::SendAll(fd_, message.data(), message.size())) Fail();
    }
    // The peer takes nothing (time-out) or is gone: the server thread sees the socket end
    // and removes the sink.
    void Fail() {
        failed_ = true;
        shutdown(fd_, SHUT_RDWR);
    }

    const int fd_;
    // The delivery thread's own (the snapshot: until its first callback).
    media::RingSnapshot snapshot_;
    media::StreamInfo stream_;
    bool joined_ = false;
    bool failed_ = false;
    bool awaitingKey_ = true;
    bool sent_ = false;
    std::uint64_t lastSequence_ = 0;
    std::vector<std::uint8_t> out_;
};

LiveFeedServer::LiveFeedServer(core::ChannelTable& channels, LiveFeedOptions options)
    : channels_(channels), options_(options) {}

LiveFeedServer::~LiveFeedServer() {
    Close();
}

bool LiveFeedServer::Open(const std::string& socketPath) {
    Close();
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        rings_[i] = std::make_shared<media::FrameRing>(options_.ring);
        ringIds_[i] = Fanout(static_cast<int>(i)).AddInline(rings_[i]);
    }
    listenFd_ = platform::ListenLocal(socketPath, 16);
    bool ok = listenFd_ >= 0 && pipe2(wakeFd_, O_CLOEXEC) == 0;
    if (ok) {
        path_ = socketPath;
        try {
            thread_ = std::thread([this] { Serve(); });
        } catch (const std::system_error&) {
            ok = false;
        }
    }
    if (!ok) Close();
    return ok;
}

void LiveFeedServer::Close() {
    if (thread_.joinable()) {
        const char b = 1;
        if (write(wakeFd_[1], &b, 1) < 0) {
        }
        thread_.join();
    }
    for (auto& c : connections_) Drop(*c, media::RemoveWait::kUntilIdle);
    connections_.clear();
    for (std::size_t i = 0; i < rings_.size(); ++i) {
        if (ringIds_[i] != 0) Fanout(static_cast<int>(i)).Remove(ringIds_[i]);
        ringIds_[i] = 0;
        rings_[i].reset();
    }
    for (int* fd : {&listenFd_, &wakeFd_[0], &wakeFd_[1]}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
    platform::RemoveLocalSocket(path_);
    path_.clear();
}

std::size_t LiveFeedServer::Connections() const {
    core::MutexLock lock(mutex_);
    return connectionCount_;
}

media::RingStats LiveFeedServer::RingOf(int channel, bool sub) const {
    if (channel < 0 || channel >= core::kChannelCount) return {};
    const auto& ring = rings_[static_cast<std::size_t>(FeedOf(channel, sub))];
    return ring != nullptr ? ring->Stats() : media::RingStats{};
}

std::vector<media::LiveChannel> LiveFeedServer::Channels() const {
    std::vector<media::LiveChannel> list(channels_.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        const core::Channel& ch = channels_[i];
        media::LiveChannel& c = list[i];
        c.channel = static_cast<int>(i);
        c.configured = ch.bCameraToken.load() == 1;
        c.name = platform::CleanCameraText(ch.CameraName(), wire::kMaxNameBytes);
        c.streaming = rings_[i] != nullptr && rings_[i]->CurrentStream(c.stream);
        const auto& sub = rings_[static_cast<std::size_t>(FeedOf(c.channel, true))];
        media::StreamInfo subStream;
        c.subStreaming = sub != nullptr && sub->CurrentStream(subStream);
    }
    return list;
}

void LiveFeedServer::Serve() {
    std::vector<pollfd> fds;
    for (;;) {
        fds.assign({{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}});
        std::int64_t deadline = 0;
        for (const auto& c : connections_) {
            fds.push_back({c->fd, POLLIN, 0});
            if (c->deadlineMs != 0 && (deadline == 0 || c->deadlineMs < deadline))
                deadline = c->deadlineMs;
        }
        const int timeout =
            deadline == 0 ? -1 : static_cast<int>(std::max<std::int64_t>(deadline - NowMs(), 0));
        const int n = poll(fds.data(), fds.size(), timeout);
        if (n < 0 && errno != EINTR) return;
        if (n < 0) continue;
        if ((fds[1].revents & POLLIN) != 0) return;
        // Connections by index in fds; a finished one is dropped after the pass.
        const std::int64_t now = NowMs();
        for (std::size_t i = 0; i < connections_.size(); ++i) {
            Connection& c = *connections_[i];
            const short events = fds[i + 2].revents;
            bool keep = true;
            if ((events & (POLLIN | POLLHUP | POLLERR)) != 0) keep = OnReadable(c);
            if (keep && c.deadlineMs != 0 && now >= c.deadlineMs) keep = false;
            if (!keep) {
                Drop(c, media::RemoveWait::kNoWait);
                connections_[i].reset();
            }
        }
        connections_.erase(std::remove(connections_.begin(), connections_.end(), nullptr),
                           connections_.end());
        if ((fds[0].revents & POLLIN) != 0) Accept();
    }
}

void LiveFeedServer::Accept() {
    const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) return;
    if (!platform::PeerIsSameUser(fd)) {  // only the same user is served
        close(fd);
        return;
    }
    platform::SetSendTimeout(fd, options_.sendTimeoutMs);
    if (connections_.size() >= options_.maxConnections) {
        Refuse(fd, wire::RefuseReason::kBusy);
        close(fd);
        return;
    }
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->deadlineMs = NowMs() + options_.requestTimeoutMs;
    connections_.push_back(std::move(c));
    core::MutexLock lock(mutex_);
    connectionCount_ = connections_.size();
}

bool LiveFeedServer::OnReadable(Connection& c) {
    const std::span<std::uint8_t> room = c.decoder.Prepare(kRequestRead);
    const ssize_t n = recv(c.fd, room.data(), room.size(), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return true;
    if (n <= 0) return false;  // closed by the peer, or by a subscriber that failed
    // A subscriber says nothing more: anything it sends ends it.
    if (c.subscriber) return false;
    c.decoder.Commit(static_cast<std::size_t>(n));
    wire::Message request;
    switch (c.decoder.Next(request)) {
        case wire::DecodeResult::kNeedMore:
            return true;
        case wire::DecodeResult::kError:
            Refuse(c.fd, wire::RefuseReason::kBadRequest);
            return false;
        case wire::DecodeResult::kMessage:
            break;
    }
    // One request a connection; nothing may follow it.
    if (c.decoder.Pending() != 0) {
        Refuse(c.fd, wire::RefuseReason::kBadRequest);
        return false;
    }
    return OnRequest(c, request);
}

bool LiveFeedServer::OnRequest(Connection& c, const wire::Message& request) {
    switch (request.type) {
        case wire::MessageType::kListChannels: {
            std::vector<std::uint8_t> answer;
            const std::vector<media::LiveChannel> list = Channels();
            wire::AppendChannelList(answer, list);
            platform::SendAll(c.fd, answer.data(), answer.size());
            return false;
        }
        case wire::MessageType::kSubscribe:
        case wire::MessageType::kSubscribeSub:
            return Subscribe(c, request.channel, request.type == wire::MessageType::kSubscribeSub);
        default:
            Refuse(c.fd, wire::RefuseReason::kBadRequest);
            return false;
    }
}

media::FrameFanout& LiveFeedServer::Fanout(int feed) {
    core::Channel& ch = channels_.At(feed % core::kChannelCount);
    return feed < core::kChannelCount ? ch.Frames() : ch.SubFrames();
}

bool LiveFeedServer::Subscribe(Connection& c, int channel, bool sub) {
    if (channel < 0 || channel >= core::kChannelCount) {
        Refuse(c.fd, wire::RefuseReason::kNoSuchChannel);
        return false;
    }
    std::vector<std::uint8_t> answer;
    wire::AppendSubscribed(answer, channel);
    auto subscriber = std::make_shared<Subscriber>(c.fd);
    c.subscriber = subscriber;
    c.deadlineMs = 0;
    c.feed = FeedOf(channel, sub);
    media::FrameRing& ring = *rings_[static_cast<std::size_t>(c.feed)];
    ring.Watch();  // an idle ring keeps from the next key frame on, a warm one goes on
    media::AsyncSinkOptions options;
    options.capacity = std::max<std::size_t>(options_.queueFrames, 1);
    options.policy = media::DropPolicy::kOldestUntilKey;
    // Answered under the fan-out's lock as the sink is registered: a client told it is
    // subscribed gets every frame pushed from then on, and no frame goes out before the answer.
    bool answered = false;
    options.atRegistration = [&](const media::StreamInfo* open) {
        answered = platform::SendAll(c.fd, answer.data(), answer.size());
        subscriber->TakeSnapshot(ring, open);
    };
    c.sink = Fanout(c.feed).AddAsync(subscriber, std::move(options));
    if (c.sink != 0) return answered;  // not answered: dropped, which removes the sink
    ring.Unwatch();
    Refuse(c.fd, wire::RefuseReason::kUnavailable);
    return false;
}

void LiveFeedServer::Drop(Connection& c, media::RemoveWait wait) {
    if (c.subscriber) {
        // Ends a write the subscriber may be blocked in; the socket closes with it.
        shutdown(c.fd, SHUT_RDWR);
        if (c.sink != 0) {
            Fanout(c.feed).Remove(c.sink, wait);
            rings_[static_cast<std::size_t>(c.feed)]->Unwatch();
        }
        c.subscriber.reset();
    } else {
        close(c.fd);
    }
    c.fd = -1;
    core::MutexLock lock(mutex_);
    if (connectionCount_ > 0) --connectionCount_;
}

bool LiveFeedServer::Refuse(int fd, wire::RefuseReason reason) {
    std::vector<std::uint8_t> answer;
    wire::AppendRefused(answer, reason);
    return platform::SendAll(fd, answer.data(), answer.size());
}

LiveFeedComponent::LiveFeedComponent(core::ChannelTable& channels, std::string runtimeFolder,
                                     logging::ILogSink& log)
    : server_(channels), runtimeFolder_(std::move(runtimeFolder)), log_(log) {}

int LiveFeedComponent::Open_LiveFeed() {
    const std::string path = platform::EndpointPath(runtimeFolder_, media::kLiveFeedEndpoint);
    if (!runtimeFolder_.empty() && server_.Open(path)) return 1;
    log_.WriteLog("Live feed: cannot listen on " + path + ".", 1);
    return 0;
}

void LiveFeedComponent::Close_LiveFeed() {
    server_.Close();
}

}  // namespace zeb::live
