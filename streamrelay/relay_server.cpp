#include "streamrelay/relay_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "streamrelay/channel_sink.h"
#include "streamrelay/digest_auth.h"
#include "streamrelay/media_format.h"
#include "streamrelay/rtp_packetizer.h"
#include "streamrelay/rtsp_request.h"

namespace zeb::relay {

namespace {

constexpr int kChannels = 32;
constexpr std::uint64_t kListenTag = 1, kWakeTag = 2, kRtpTag = 3, kRtcpTag = 4;
constexpr std::uint64_t kFirstConnection = 16;
constexpr std::size_t kMaxIov = 128;
constexpr std::int64_t kSenderReportMs = 5000;
constexpr char kPublic[] = "OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER";

std::string AddressText(const sockaddr_storage& a) {
    char host[INET6_ADDRSTRLEN] = {};
    if (a.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(a).sin_addr, host, sizeof host);
    else if (a.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(a).sin6_addr, host, sizeof host);
    return host;
}

int PortOf(const sockaddr_storage& a) {
    if (a.ss_family == AF_INET) return ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port);
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port);
    return 0;
}

void SetPort(sockaddr_storage& a, int port) {
    if (a.ss_family == AF_INET)
        reinterpret_cast<sockaddr_in&>(a).sin_port = htons(static_cast<std::uint16_t>(port));
    else if (a.ss_family == AF_INET6)
        reinterpret_cast<sockaddr_in6&>(a).sin6_port = htons(static_cast<std::uint16_t>(port));
}

socklen_t LengthOf(const sockaddr_storage& a) {
    return a.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

bool SameEndpoint(const sockaddr_storage& a, const sockaddr_storage& b) {
    return a.ss_family == b.ss_family && PortOf(a) == PortOf(b) && AddressText(a) == AddressText(b);
}

bool ParseAddress(const std::string& text, int port, sockaddr_storage& out) {
    addrinfo hints{};
    hints.ai_flags = AI_NUMERICHOST | AI_PASSIVE;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(text.c_str(), nullptr, &hints, &found) != 0 || found == nullptr) return false;
    std::memset(&out, 0, sizeof out);
    std::memcpy(&out, found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    SetPort(out, port);
    return true;
}

// The request URI without user information, for Content-Base and RTP-Info.
std::string UriWithoutUser(const std::string& uri) {
    if (uri.size() < 7 || !SameNoCase(uri.substr(0, 7), "rtsp://")) return uri;
    const std::size_t hostEnd = uri.find('/', 7);
    const std::size_t at = uri.rfind('@', hostEnd == std::string::npos ? uri.size() : hostEnd);
    if (at == std::string::npos || at < 7) return uri;
    return "rtsp://" + uri.substr(at + 1);
}

std::string BaseUri(const std::string& uri) {
    std::string base = UriWithoutUser(uri);
    base = base.substr(0, base.find_first_of("?#"));
    const std::string track = std::string("/") + kTrackControl;
    if (base.size() > track.size() &&
        base.compare(base.size() - track.size(), track.size(), track) == 0)
        base.resize(base.size() - track.size());
    if (base.empty() || base.back() != '/') base += '/';
    return base;
}

std::string SessionIdOf(const std::string* header) {
    if (header == nullptr) return {};
    return header->substr(0, header->find(';'));
}

using FramePtr = std::shared_ptr<const PacketizedFrame>;

// One queued piece of output: a text (response, RTCP) or a frame's packets.
struct OutItem {
    std::string text;
    FramePtr frame;
    int channelId = 0;  // interleaved channel of the frame's packets
    std::size_t packet = 0;
    std::size_t offset = 0;  // bytes of the current piece already written
    bool Started() const { return packet != 0 || offset != 0; }
};

// A bounded queue of output for one viewer's path (its TCP connection or its UDP pair).
struct OutQueue {
    std::deque<OutItem> items;
    std::size_t frameBytes = 0;

    void PushText(std::string text) {
        OutItem item;
        item.text = std::move(text);
        items.push_back(std::move(item));
    }
    // False when the frame would go over the bound: the frames not started are dropped.
    bool PushFrame(const FramePtr& frame, int channelId, std::size_t cap) {
        if (frameBytes + frame->bytes.size() > cap) {
            DropFrames();
            return false;
        }
        OutItem item;
        item.frame = frame;
        item.channelId = channelId;
        items.push_back(std::move(item));
        frameBytes += frame->bytes.size();
        return true;
    }
    void DropFrames() {
        std::deque<OutItem> kept;
        for (auto& item : items) {
            if (item.frame && !item.Started()) {
                frameBytes -= item.frame->bytes.size();
                continue;
            }
            kept.push_back(std::move(item));
        }
        items.swap(kept);
    }
    void PopFront() {
        if (items.front().frame) frameBytes -= items.front().frame->bytes.size();
        items.pop_front();
    }
};

struct Session {
    std::string id;
    std::string user;
    int channel = 0;
    bool tcp = false;
    std::uint64_t connection = 0;  // the TCP connection of an interleaved session
    int rtpChannel = 0, rtcpChannel = 1;
    sockaddr_storage rtpAddress{}, rtcpAddress{};
    bool playing = false;
    bool waitKey = true;
    std::int64_t lastSeenMs = 0;
    std::int64_t lastReportMs = 0;
    std::uint32_t packets = 0, octets = 0;
    OutQueue udp;  // UDP: what the socket did not take yet
};

enum class Pending { kNone, kDescribe, kDelayed };

struct Connection {
    std::uint64_t id = 0;
    int fd = -1;
    sockaddr_storage peer{};
    sockaddr_storage local{};
    std::string address;
    std::string in;
    std::size_t skip = 0;  // bytes of a client's "$" frame still to drop
    OutQueue out;
    bool writeArmed = false;
    bool closeAfterFlush = false;
    std::int64_t lastRequestMs = 0;
    bool requested = false;            // a whole request came
    std::int64_t partialSinceMs = -1;  // a request has started but not ended
    Pending pending = Pending::kNone;
    RtspRequest pendingRequest;
    int pendingChannel = -1;
    std::int64_t pendingUntilMs = 0;
    std::string delayedResponse;
    bool doomed = false;  // closed by the loop once the current event is done
};

struct ChannelState {
    std::unique_ptr<media::ILiveSubscription> subscription;
    std::uint64_t generation = 0;
    std::uint32_t ssrc = 0;
    media::Codec codec = media::Codec::kUnknown;
    std::shared_ptr<const MediaFormat> format;
    std::vector<FramePtr> gop;
    std::size_t gopBytes = 0;
    bool gopUsable = false;
    std::int64_t unusedSinceMs = -1;
    std::uint32_t lastRtp = 0;
    std::int64_t lastWallUs = 0;
    bool haveFrame = false;
};

// The recorder's channel list, fetched on a thread of its own so that a slow answer never
// holds up the network thread.
class ChannelDirectory {
  public:
    explicit ChannelDirectory(media::ILiveFeed& feed) : feed_(feed) {}
    ~ChannelDirectory() { Stop(); }
    void Start() {
        thread_ = std::thread([this] { Loop(); });
    }
    void Stop() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        wake_.notify_all();
        if (thread_.joinable()) thread_.join();
    }
    void Refresh() {
        {
            std::lock_guard lock(mutex_);
            kicked_ = true;
        }
        wake_.notify_all();
    }
    // False while the recorder never answered.
    bool Snapshot(std::vector<media::LiveChannel>& out) {
        std::lock_guard lock(mutex_);
        if (!known_) return false;
        out = channels_;
        return true;
    }

  private:
    void Loop() {
        std::unique_lock lock(mutex_);
        while (!stop_) {
            lock.unlock();
            std::vector<media::LiveChannel> list;
            const bool ok = feed_.ListChannels(list);
            lock.lock();
            if (ok) {
                channels_ = std::move(list);
                known_ = true;
            }
            kicked_ = false;
            // At most once a second on demand, else every five seconds.
            wake_.wait_for(lock, std::chrono::seconds(1), [this] { return stop_; });
            wake_.wait_for(lock, std::chrono::seconds(4), [this] { return stop_ || kicked_; });
        }
    }

    media::ILiveFeed& feed_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread thread_;
    bool stop_ = false, kicked_ = false, known_ = false;
    std::vector<media::LiveChannel> channels_;
};

}  // namespace

class RelayServer::Impl {
  public:
    Impl(RelayOptions options, media::ILiveFeed& feed, platform::IClock& clock)
        : o_(std::move(options)),
          feed_(feed),
          clock_(clock),
          wakeFd_(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
          inbox_(wakeFd_),
          users_(o_.usersFile, [this](const std::string& line) { Log(line); }),
          nonces_(RandomHex(16)),
          auth_(users_, nonces_),
          directory_(feed) {
        if (!o_.log) o_.log = [](const std::string&) {};
    }

    ~Impl() {
        directory_.Stop();
        for (auto& ch : channels_) ch.subscription.reset();
        for (auto& [id, c] : connections_) close(c.fd);
        for (int fd : {listenFd_, rtpFd_, rtcpFd_, epollFd_, wakeFd_})
            if (fd >= 0) close(fd);
    }

    int Bind();
    bool Run();
    void Stop() {
        stop_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(wakeFd_, &one, sizeof one);
    }
    int rtpPort() const { return rtpPort_; }

  private:
    void Log(const std::string& line) { o_.log(line); }
    std::int64_t Now() { return clock_.MonotonicMs(); }

    bool BindUdpPair(const sockaddr_storage& base);
    void Watch(int fd, std::uint64_t tag, std::uint32_t events);
    void Accept();
    void CloseConnection(std::uint64_t id, const char* why);
    // Closes it after the current event: no caller holds a dangling reference.
    void Doom(Connection& c);
    void CloseDoomed();
    void OnReadable(Connection& c);
    void ProcessInput(Connection& c);
    void HandleRequest(Connection& c, const RtspRequest& req);
    void Send(Connection& c, std::string text);
    void Reply(Connection& c, const RtspRequest& req, int code,
               std::vector<std::pair<std::string, std::string>> headers = {},
               const std::string& body = {});
    void Flush(Connection& c);
    void FlushUdp(Session& s);
    void ArmWrite(Connection& c, bool on);

    bool Resolve(Connection& c, const RtspRequest& req, int& channel, bool& track);
    ChannelState& Use(int channel);
    void AnswerDescribe(Connection& c, const RtspRequest& req, int channel);
    void Describe(Connection& c, const RtspRequest& req);
    void Setup(Connection& c, const RtspRequest& req, const std::string& user);
    void Play(Connection& c, const RtspRequest& req, Session& s);
    void RemoveSession(const std::string& id, const char* why);
    void Deliver(Session& s, const FramePtr& frame);
    void SendReport(Session& s);

    void DrainInbox();
    void OnFrame(int channel, ChannelState& ch, const InboxItem& item);
    void Housekeeping();
    // No connection, session or subscription: housekeeping has nothing to do.
    bool Idle() const;
    void ReadUdp(int fd, bool rtcp);

    RelayOptions o_;
    media::ILiveFeed& feed_;
    platform::IClock& clock_;
    int wakeFd_;
    Inbox inbox_;
    UsersFile users_;
    NonceSource nonces_;
    Authenticator auth_;
    FailureLimiter failures_;
    ChannelDirectory directory_;
    std::atomic<bool> stop_{false};

    int listenFd_ = -1, rtpFd_ = -1, rtcpFd_ = -1, epollFd_ = -1;
    int rtpPort_ = 0;
    bool udpArmed_ = false;
    std::uint64_t nextConnection_ = kFirstConnection;
    std::uint64_t nextGeneration_ = 1;
    std::unordered_map<std::uint64_t, Connection> connections_;
    std::map<std::string, Session> sessions_;
    std::array<ChannelState, kChannels> channels_;
    std::int64_t lastHousekeepingMs_ = 0;
    std::vector<std::uint64_t> doomed_;
};

RelayServer::RelayServer(RelayOptions options, media::ILiveFeed& feed, platform::IClock& clock)
    : impl_(std::make_unique<Impl>(std::move(options), feed, clock)) {}
RelayServer::~RelayServer() = default;
int RelayServer::Bind() {
    return impl_->Bind();
}
int RelayServer::RtpPort() const {
    return impl_->rtpPort();
}
bool RelayServer::Run() {
    return impl_->Run();
}
void RelayServer::Stop() {
    impl_->Stop();
}

bool RelayServer::Impl::BindUdpPair(const sockaddr_storage& base) {
    for (int attempt = 0; attempt < 64; ++attempt) {
        sockaddr_storage a = base;
        SetPort(a, 0);
        const int rtp = socket(a.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (rtp < 0) return false;
        socklen_t len = sizeof a;
        if (bind(rtp, reinterpret_cast<sockaddr*>(&a), LengthOf(a)) != 0 ||
            getsockname(rtp, reinterpret_cast<sockaddr*>(&a), &len) != 0 || PortOf(a) % 2 != 0 ||
            PortOf(a) == 65534) {
            close(rtp);
            continue;
        }
        SetPort(a, PortOf(a) + 1);
        const int rtcp = socket(a.ss_family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (rtcp >= 0 && bind(rtcp, reinterpret_cast<sockaddr*>(&a), LengthOf(a)) == 0) {
            rtpFd_ = rtp;
            rtcpFd_ = rtcp;
            rtpPort_ = PortOf(a) - 1;
            const int size = 1 << 20;
            setsockopt(rtpFd_, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
            return true;
        }
        if (rtcp >= 0) close(rtcp);
        close(rtp);
    }
    return false;
}

int RelayServer::Impl::Bind() {
    sockaddr_storage a{};
    const std::string where = o_.listenAddress + ":" + std::to_string(o_.port);
    if (!ParseAddress(o_.listenAddress, o_.port, a)) {
        Log("Cannot listen on " + where + ": not an address.");
        return -1;
    }
    listenFd_ = socket(a.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    const int on = 1;
    // SO_REUSEADDR only lets a restart bind past connections in TIME_WAIT; a port another
    // program listens on stays refused (no SO_REUSEPORT).
    if (listenFd_ < 0 || setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        bind(listenFd_, reinterpret_cast<sockaddr*>(&a), LengthOf(a)) != 0 ||
        listen(listenFd_, 64) != 0) {
        Log("Cannot listen on " + where + ": " + std::strerror(errno) + ".");
        return -1;
    }
    socklen_t len = sizeof a;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
    if (!BindUdpPair(a)) {
        Log("Cannot bind a UDP port pair for RTP on " + o_.listenAddress + ".");
        return -1;
    }
    epollFd_ = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd_ < 0 || wakeFd_ < 0) return -1;
    Watch(listenFd_, kListenTag, EPOLLIN);
    Watch(wakeFd_, kWakeTag, EPOLLIN);
    Watch(rtpFd_, kRtpTag, EPOLLIN);
    Watch(rtcpFd_, kRtcpTag, EPOLLIN);
    Log("Listening on rtsp://" + o_.listenAddress + ":" + std::to_string(PortOf(a)) +
        "/ (RTP over UDP from port " + std::to_string(rtpPort_) + ").");
    return PortOf(a);
}

void RelayServer::Impl::Watch(int fd, std::uint64_t tag, std::uint32_t events) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = tag;
    epoll_ctl(epollFd_, EPOLL_CTL_ADD, fd, &ev);
}

bool RelayServer::Impl::Run() {
    if (epollFd_ < 0) return false;
    directory_.Start();
    epoll_event events[64];
    while (!stop_) {
        // Idle, the loop sleeps until a connection or a wake instead of every 100 ms.
        const int n = epoll_wait(epollFd_, events, 64, Idle() ? -1 : 100);
        if (n < 0 && errno != EINTR) {
            Log(std::string("epoll_wait failed: ") + std::strerror(errno));
            break;
        }
        for (int i = 0; i < n; ++i) {
            const std::uint64_t tag = events[i].data.u64;
            const std::uint32_t ev = events[i].events;
            if (tag == kListenTag) {
                Accept();
            } else if (tag == kWakeTag) {
                std::uint64_t value = 0;
                [[maybe_unused]] const ssize_t r = read(wakeFd_, &value, sizeof value);
                DrainInbox();
            } else if (tag == kRtpTag || tag == kRtcpTag) {
                if (ev & EPOLLIN) ReadUdp(tag == kRtpTag ? rtpFd_ : rtcpFd_, tag == kRtcpTag);
                if (tag == kRtpTag && (ev & EPOLLOUT)) {
                    epoll_event mod{};
                    mod.events = EPOLLIN;
                    mod.data.u64 = kRtpTag;
                    epoll_ctl(epollFd_, EPOLL_CTL_MOD, rtpFd_, &mod);
                    udpArmed_ = false;
                    for (auto& [id, s] : sessions_)
                        if (!s.tcp && !s.udp.items.empty()) FlushUdp(s);
                }
            } else {
                auto it = connections_.find(tag);
                if (it == connections_.end()) continue;
                Connection& c = it->second;
                if (ev & (EPOLLERR | EPOLLHUP)) {
                    Doom(c);
                    continue;
                }
                if (ev & EPOLLOUT) Flush(c);
                if (!c.doomed && (ev & EPOLLIN)) OnReadable(c);
            }
        }
        CloseDoomed();
        if (Now() - lastHousekeepingMs_ >= 100) Housekeeping();
        CloseDoomed();
    }
    directory_.Stop();
    return true;
}

void RelayServer::Impl::Accept() {
    for (;;) {
        sockaddr_storage peer{};
        socklen_t len = sizeof peer;
        const int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &len,
                               SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        const std::string address = AddressText(peer);
        const int fromAddress = static_cast<int>(
            std::count_if(connections_.begin(), connections_.end(),
                          [&](const auto& e) { return e.second.address == address; }));
        if (static_cast<int>(connections_.size()) >= o_.maxConnections ||
            fromAddress >= o_.maxConnectionsPerAddress) {
            // Over a cap: closed at once, with a status the peer can read.
            const std::string busy = BuildResponse(503, "", {});
            [[maybe_unused]] const ssize_t n = send(fd, busy.data(), busy.size(), MSG_NOSIGNAL);
            close(fd);
            continue;
        }
        const int on = 1;
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection c;
        c.id = nextConnection_++;
        c.fd = fd;
        c.peer = peer;
        c.address = address;
        len = sizeof c.local;
        getsockname(fd, reinterpret_cast<sockaddr*>(&c.local), &len);
        c.lastRequestMs = Now();
        Watch(fd, c.id, EPOLLIN);
        connections_.emplace(c.id, std::move(c));
    }
}

void RelayServer::Impl::CloseConnection(std::uint64_t id, const char* why) {
    auto it = connections_.find(id);
    if (it == connections_.end()) return;
    if (why != nullptr) Log("Connection from " + it->second.address + " closed: " + why + ".");
    // Interleaved sessions end with their connection; UDP sessions live on until they time out.
    std::vector<std::string> ended;
    for (auto& [sid, s] : sessions_)
        if (s.tcp && s.connection == id) ended.push_back(sid);
    epoll_ctl(epollFd_, EPOLL_CTL_DEL, it->second.fd, nullptr);
    close(it->second.fd);
    connections_.erase(it);
    for (const auto& sid : ended) RemoveSession(sid, "its connection closed");
}

void RelayServer::Impl::Doom(Connection& c) {
    if (c.doomed) return;
    c.doomed = true;
    doomed_.push_back(c.id);
}

void RelayServer::Impl::CloseDoomed() {
    std::vector<std::uint64_t> ids;
    ids.swap(doomed_);
    for (std::uint64_t id : ids) CloseConnection(id, nullptr);
}

void RelayServer::Impl::OnReadable(Connection& c) {
    char buffer[16384];
    for (;;) {
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n == 0) {
            Doom(c);
            return;
        }
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            Doom(c);
            return;
        }
        std::size_t at = 0;
        if (c.skip > 0) {
            at = std::min(c.skip, static_cast<std::size_t>(n));
            c.skip -= at;
        }
        c.in.append(buffer + at, static_cast<std::size_t>(n) - at);
        if (c.in.size() > kMaxRequestHead + kMaxRequestBody + 4) {
            // Only a client that sends while its request waits gets here.
            Log("Connection from " + c.address + " closed: too much input.");
            Doom(c);
            return;
        }
        if (c.pending == Pending::kNone) ProcessInput(c);
        if (c.doomed) return;
    }
}

void RelayServer::Impl::ProcessInput(Connection& c) {
    const std::uint64_t id = c.id;
    while (c.pending == Pending::kNone && !c.closeAfterFlush && !c.doomed && !c.in.empty()) {
        if (c.skip > 0) {
            const std::size_t take = std::min(c.skip, c.in.size());
            c.in.erase(0, take);
            c.skip -= take;
            continue;
        }
        RtspRequest req;
        const ParseResult r = ParseRequest(c.in, req);
        if (r.status == ParseStatus::kIncomplete) {
            if (c.partialSinceMs < 0) c.partialSinceMs = Now();
            return;
        }
        c.partialSinceMs = -1;
        if (r.status == ParseStatus::kBad) {
            c.in.clear();
            Send(c, BuildResponse(r.errorCode, "", {}));
            c.closeAfterFlush = true;
            Flush(c);
            return;
        }
        c.in.erase(0, r.consumed);
        if (r.status == ParseStatus::kInterleaved) {
            // RTCP of an interleaved viewer: it is alive.
            c.skip = r.interleavedLength;
            for (auto& [sid, s] : sessions_)
                if (s.tcp && s.connection == id) s.lastSeenMs = Now();
            continue;
        }
        c.lastRequestMs = Now();
        c.requested = true;
        HandleRequest(c, req);
    }
}

void RelayServer::Impl::Send(Connection& c, std::string text) {
    c.out.PushText(std::move(text));
    Flush(c);
}

void RelayServer::Impl::Reply(Connection& c, const RtspRequest& req, int code,
                              std::vector<std::pair<std::string, std::string>> headers,
                              const std::string& body) {
    headers.emplace_back("Server", "ZEB NVR StreamRelay");
    Send(c, BuildResponse(code, req.cseq, headers, body));
}

void RelayServer::Impl::ArmWrite(Connection& c, bool on) {
    if (c.writeArmed == on) return;
    c.writeArmed = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.u64 = c.id;
    epoll_ctl(epollFd_, EPOLL_CTL_MOD, c.fd, &ev);
}

void RelayServer::Impl::Flush(Connection& c) {
    if (c.doomed) return;
    std::array<std::array<std::uint8_t, 4>, kMaxIov> heads;
    while (!c.out.items.empty()) {
        iovec iov[kMaxIov];
        std::size_t count = 0, heads_used = 0;
        for (const OutItem& item : c.out.items) {
            if (count + 2 > kMaxIov) break;
            if (!item.frame) {
                iov[count++] = {const_cast<char*>(item.text.data()) + item.offset,
                                item.text.size() - item.offset};
                continue;
            }
            for (std::size_t p = item.packet;
                 p < item.frame->packets.size() && count + 2 <= kMaxIov; ++p) {
                const std::size_t size = item.frame->packets[p].size;
                auto& h = heads[heads_used++];
                h = {'$', static_cast<std::uint8_t>(item.channelId),
                     static_cast<std::uint8_t>(size >> 8), static_cast<std::uint8_t>(size)};
                const std::size_t skip = p == item.packet ? item.offset : 0;
                if (skip < 4) iov[count++] = {h.data() + skip, 4 - skip};
                const std::size_t inData = skip > 4 ? skip - 4 : 0;
                iov[count++] = {const_cast<std::uint8_t*>(item.frame->PacketData(p)) + inData,
                                size - inData};
            }
        }
        msghdr msg{};
        msg.msg_iov = iov;
        msg.msg_iovlen = count;
        const ssize_t n = sendmsg(c.fd, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                ArmWrite(c, true);
                return;
            }
            Doom(c);
            return;
        }
        // Advance over what was written.
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0 && !c.out.items.empty()) {
            OutItem& item = c.out.items.front();
            if (!item.frame) {
                const std::size_t rest = item.text.size() - item.offset;
                if (left < rest) {
                    item.offset += left;
                    left = 0;
                    break;
                }
                left -= rest;
                c.out.PopFront();
                continue;
            }
            while (left > 0 && item.packet < item.frame->packets.size()) {
                const std::size_t rest = 4 + item.frame->packets[item.packet].size - item.offset;
                if (left < rest) {
                    item.offset += left;
                    left = 0;
                    break;
                }
                left -= rest;
                ++item.packet;
                item.offset = 0;
            }
            if (item.packet == item.frame->packets.size()) c.out.PopFront();
        }
    }
    ArmWrite(c, false);
    if (c.closeAfterFlush) Doom(c);
}

void RelayServer::Impl::FlushUdp(Session& s) {
    while (!s.udp.items.empty()) {
        OutItem& item = s.udp.items.front();
        if (!item.frame) {
            sendto(rtcpFd_, item.text.data(), item.text.size(), MSG_DONTWAIT,
                   reinterpret_cast<const sockaddr*>(&s.rtcpAddress), LengthOf(s.rtcpAddress));
            s.udp.PopFront();
            continue;
        }
        while (item.packet < item.frame->packets.size()) {
            const ssize_t n =
                sendto(rtpFd_, item.frame->PacketData(item.packet),
                       item.frame->packets[item.packet].size, MSG_DONTWAIT,
                       reinterpret_cast<const sockaddr*>(&s.rtpAddress), LengthOf(s.rtpAddress));
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
                if (!udpArmed_) {
                    udpArmed_ = true;
                    epoll_event ev{};
                    ev.events = EPOLLIN | EPOLLOUT;
                    ev.data.u64 = kRtpTag;
                    epoll_ctl(epollFd_, EPOLL_CTL_MOD, rtpFd_, &ev);
                }
                return;
            }
            ++item.packet;  // other errors (an unreachable port): the packet is lost
        }
        s.udp.PopFront();
    }
}

void RelayServer::Impl::ReadUdp(int fd, bool rtcp) {
    char buffer[2048];
    for (;;) {
        sockaddr_storage from{};
        socklen_t len = sizeof from;
        const ssize_t n =
            recvfrom(fd, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 0) return;
        if (!rtcp) continue;
        for (auto& [id, s] : sessions_)
            if (!s.tcp && SameEndpoint(s.rtcpAddress, from)) s.lastSeenMs = Now();
    }
}

bool RelayServer::Impl::Resolve(Connection& c, const RtspRequest& req, int& channel, bool& track) {
    std::string path;
    if (!RequestPath(req.uri, path)) {
        Reply(c, req, 400);
        return false;
    }
    const StreamTarget target = ParseStreamPath(path);
    track = target.track;
    std::vector<media::LiveChannel> list;
    const bool known = directory_.Snapshot(list);
    if (target.channel >= 0) {
        channel = target.channel;
        if (known && static_cast<std::size_t>(channel) < list.size() &&
            !list[static_cast<std::size_t>(channel)].configured) {
            Reply(c, req, 404);
            return false;
        }
        return true;
    }
    if (!target.name.empty()) {
        for (int pass = 0; pass < 2; ++pass) {
            for (const auto& entry : list) {
                if (!entry.configured || entry.name.empty()) continue;
                if (pass == 0 ? entry.name == target.name : SameNoCase(entry.name, target.name)) {
                    channel = entry.channel;
                    return true;
                }
            }
        }
        directory_.Refresh();
    }
    Reply(c, req, 404);
    return false;
}

ChannelState& RelayServer::Impl::Use(int channel) {
    ChannelState& ch = channels_[static_cast<std::size_t>(channel)];
    ch.unusedSinceMs = -1;
    if (!ch.subscription) {
        ch.generation = nextGeneration_++;
        std::uint32_t ssrc = 0;
        const std::string random = RandomHex(4);
        ssrc = static_cast<std::uint32_t>(std::stoul(random, nullptr, 16));
        ch.ssrc = ssrc;
        ch.format.reset();
        ch.gop.clear();
        ch.gopBytes = 0;
        ch.gopUsable = false;
        ch.haveFrame = false;
        auto sink = std::make_shared<ChannelSink>(channel, ch.generation, ssrc, inbox_, clock_);
        ch.subscription = feed_.Subscribe(channel, sink);
        Log("Channel " + std::to_string(channel + 1) + ": subscribed to the live feed.");
    }
    return ch;
}

void RelayServer::Impl::AnswerDescribe(Connection& c, const RtspRequest& req, int channel) {
    const ChannelState& ch = channels_[static_cast<std::size_t>(channel)];
    const std::string sdp =
        BuildSdp(*ch.format, std::to_string(ch.generation), AddressText(c.local),
                 "ZEB NVR channel " + std::to_string(channel + 1));
    Reply(c, req, 200, {{"Content-Base", BaseUri(req.uri)}, {"Content-Type", "application/sdp"}},
          sdp);
}

void RelayServer::Impl::Describe(Connection& c, const RtspRequest& req) {
    int channel = -1;
    bool track = false;
    if (!Resolve(c, req, channel, track)) return;
    ChannelState& ch = Use(channel);
    if (ch.format) {
        AnswerDescribe(c, req, channel);
        return;
    }
    // The SDP needs the parameter sets of a key frame: wait for one.
    c.pending = Pending::kDescribe;
    c.pendingRequest = req;
    c.pendingChannel = channel;
    c.pendingUntilMs = Now() + o_.describeWaitMs;
}

void RelayServer::Impl::Setup(Connection& c, const RtspRequest& req, const std::string& user) {
    int channel = -1;
    bool track = false;
    if (!Resolve(c, req, channel, track)) return;
    const std::string* transportHeader = req.Header("Transport");
    TransportChoice t;
    const TransportParse parsed =
        transportHeader ? ParseTransport(*transportHeader, t) : TransportParse::kBad;
    if (parsed != TransportParse::kOk) {
        Reply(c, req, parsed == TransportParse::kUnsupported ? 461 : 400);
        return;
    }
    const std::string sid = SessionIdOf(req.Header("Session"));
    if (!sid.empty()) {
        // One track a session: a second SETUP is refused.
        Reply(c, req, sessions_.count(sid) != 0 ? 459 : 454);
        return;
    }
    if (static_cast<int>(sessions_.size()) >= o_.maxSessions) {
        Reply(c, req, 453);
        return;
    }
    ChannelState& ch = Use(channel);
    Session s;
    s.id = RandomHex(8);
    s.user = user;
    s.channel = channel;
    s.tcp = t.tcp;
    s.connection = c.id;
    s.lastSeenMs = Now();
    s.lastReportMs = Now() - kSenderReportMs + 1000;
    char ssrc[9];
    std::snprintf(ssrc, sizeof ssrc, "%08X", ch.ssrc);
    std::string transport;
    if (t.tcp) {
        s.rtpChannel = t.interleavedRtp;
        s.rtcpChannel = t.interleavedRtcp;
        transport = "RTP/AVP/TCP;unicast;interleaved=" + std::to_string(t.interleavedRtp) + "-" +
                    std::to_string(t.interleavedRtcp);
    } else {
        s.rtpAddress = s.rtcpAddress = c.peer;
        SetPort(s.rtpAddress, t.clientRtp);
        SetPort(s.rtcpAddress, t.clientRtcp);
        transport = "RTP/AVP;unicast;client_port=" + std::to_string(t.clientRtp) + "-" +
                    std::to_string(t.clientRtcp) + ";server_port=" + std::to_string(rtpPort_) +
                    "-" + std::to_string(rtpPort_ + 1);
    }
    transport += std::string(";ssrc=") + ssrc;
    const std::string id = s.id;
    sessions_.emplace(id, std::move(s));
    Reply(c, req, 200,
          {{"Transport", transport},
           {"Session", id + ";timeout=" + std::to_string(o_.sessionTimeoutMs / 1000)}});
}

void RelayServer::Impl::Play(Connection& c, const RtspRequest& req, Session& s) {
    ChannelState& ch = Use(s.channel);
    std::vector<std::pair<std::string, std::string>> headers = {{"Session", s.id},
                                                                {"Range", "npt=0.000-"}};
    std::string rtpInfo = "url=" + BaseUri(req.uri) + kTrackControl;
    if (ch.gopUsable && !ch.gop.empty())
        rtpInfo += ";seq=" + std::to_string(ch.gop.front()->FirstSeq()) +
                   ";rtptime=" + std::to_string(ch.gop.front()->rtpTime);
    headers.emplace_back("RTP-Info", rtpInfo);
    Reply(c, req, 200, headers);
    if (s.playing) return;
    s.playing = true;
    s.waitKey = true;
    Log("Viewer " + c.address + " plays channel " + std::to_string(s.channel + 1) + " over " +
        (s.tcp ? "TCP." : "UDP."));
    // From the latest key frame on, so that the picture starts at once.
    if (ch.gopUsable)
        for (const FramePtr& frame : ch.gop) Deliver(s, frame);
}

void RelayServer::Impl::RemoveSession(const std::string& id, const char* why) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) return;
    Log("Session of channel " + std::to_string(it->second.channel + 1) + " ended: " + why + ".");
    sessions_.erase(it);
}

void RelayServer::Impl::Deliver(Session& s, const FramePtr& frame) {
    if (!s.playing || (s.waitKey && !frame->key)) return;
    if (s.tcp) {
        auto it = connections_.find(s.connection);
        if (it == connections_.end()) return;
        Connection& c = it->second;
        if (!c.out.PushFrame(frame, s.rtpChannel, o_.viewerQueueBytes)) {
            // Too slow: what waits is dropped; the viewer goes on from the next key frame.
            for (auto& [sid, other] : sessions_)
                if (other.tcp && other.connection == c.id) other.waitKey = true;
            if (!frame->key || !c.out.PushFrame(frame, s.rtpChannel, o_.viewerQueueBytes)) return;
        }
        s.waitKey = false;
        s.packets += static_cast<std::uint32_t>(frame->packets.size());
        s.octets +=
            static_cast<std::uint32_t>(frame->bytes.size() - kRtpHeader * frame->packets.size());
        Flush(c);
        return;
    }
    if (!s.udp.PushFrame(frame, 0, o_.viewerQueueBytes)) {
        s.waitKey = true;
        if (!frame->key || !s.udp.PushFrame(frame, 0, o_.viewerQueueBytes)) return;
    }
    s.waitKey = false;
    s.packets += static_cast<std::uint32_t>(frame->packets.size());
    s.octets +=
        static_cast<std::uint32_t>(frame->bytes.size() - kRtpHeader * frame->packets.size());
    FlushUdp(s);
}

void RelayServer::Impl::SendReport(Session& s) {
    const ChannelState& ch = channels_[static_cast<std::size_t>(s.channel)];
    if (!ch.haveFrame) return;
    const std::int64_t nowUs = clock_.UnixMs() * 1000;
    const std::uint32_t rtpNow =
        ch.lastRtp + static_cast<std::uint32_t>((nowUs - ch.lastWallUs) * 9 / 100);
    const std::vector<std::uint8_t> sr = SenderReport(ch.ssrc, nowUs, rtpNow, s.packets, s.octets);
    s.lastReportMs = Now();
    if (s.tcp) {
        auto it = connections_.find(s.connection);
        if (it == connections_.end()) return;
        std::string text = {'$', static_cast<char>(s.rtcpChannel),
                            static_cast<char>(sr.size() >> 8), static_cast<char>(sr.size() & 0xff)};
        text.append(sr.begin(), sr.end());
        Send(it->second, std::move(text));
        return;
    }
    s.udp.PushText(std::string(sr.begin(), sr.end()));
    FlushUdp(s);
}

void RelayServer::Impl::HandleRequest(Connection& c, const RtspRequest& req) {
    const std::string sid = SessionIdOf(req.Header("Session"));
    auto sit = sid.empty() ? sessions_.end() : sessions_.find(sid);
    const std::string sessionUser = sit != sessions_.end() ? sit->second.user : std::string();
    const AuthResult auth =
        auth_.Check(req.method, req.uri, req.Header("Authorization"), clock_.UnixMs(), sessionUser);
    if (auth.badRequest) {
        Log("Request from " + c.address + " refused: its Digest uri names another resource.");
        Reply(c, req, 400);
        return;
    }
    if (!auth.ok) {
        if (auth.failure) {
            failures_.Failed(c.address, Now());
            Log("Wrong credentials from " + c.address + ".");
        }
        const std::string response = BuildResponse(
            401, req.cseq,
            {{"WWW-Authenticate", auth.challenge}, {"Server", "ZEB NVR StreamRelay"}});
        const std::int64_t delay = auth.failure ? failures_.DelayMs(c.address, Now()) : 0;
        if (delay > 0) {
            c.pending = Pending::kDelayed;
            c.delayedResponse = response;
            c.pendingUntilMs = Now() + delay;
        } else {
            Send(c, response);
        }
        return;
    }
    failures_.Succeeded(c.address);
    if (sit != sessions_.end()) sit->second.lastSeenMs = Now();
    const std::string& m = req.method;
    if (m == "OPTIONS") {
        Reply(c, req, 200, {{"Public", kPublic}});
    } else if (m == "DESCRIBE") {
        Describe(c, req);
    } else if (m == "SETUP") {
        Setup(c, req, auth.user);
    } else if (m == "PLAY" || m == "PAUSE" || m == "TEARDOWN" || m == "GET_PARAMETER") {
        if (sid.empty() && m == "GET_PARAMETER") {
            Reply(c, req, 200);
            return;
        }
        if (sit == sessions_.end() || sit->second.user != auth.user ||
            (sit->second.tcp && sit->second.connection != c.id)) {
            Reply(c, req, 454);
            return;
        }
        Session& s = sit->second;
        if (m == "PLAY") {
            Play(c, req, s);
        } else if (m == "PAUSE") {
            s.playing = false;
            s.udp.DropFrames();
            Reply(c, req, 200, {{"Session", s.id}});
        } else if (m == "TEARDOWN") {
            Reply(c, req, 200, {{"Session", s.id}});
            RemoveSession(sid, "the viewer ended it");
        } else {
            Reply(c, req, 200, {{"Session", s.id}});
        }
    } else {
        Reply(c, req, 501, {{"Public", kPublic}});
    }
}

void RelayServer::Impl::DrainInbox() {
    std::vector<InboxItem> items;
    inbox_.Take(items);
    for (const InboxItem& item : items) {
        ChannelState& ch = channels_[static_cast<std::size_t>(item.channel)];
        if (!ch.subscription || item.generation != ch.generation) continue;
        const std::string name = "Channel " + std::to_string(item.channel + 1);
        switch (item.kind) {
            case InboxItem::Kind::kStart:
                ch.gop.clear();
                ch.gopBytes = 0;
                ch.gopUsable = false;
                if (ch.codec != media::Codec::kUnknown && item.codec != ch.codec) {
                    // Viewers of another codec cannot go on.
                    ch.format.reset();
                    std::vector<std::string> ended;
                    for (auto& [sid, s] : sessions_)
                        if (s.channel == item.channel) ended.push_back(sid);
                    for (const auto& sid : ended) {
                        auto it = sessions_.find(sid);
                        const bool tcp = it->second.tcp;
                        const std::uint64_t conn = it->second.connection;
                        RemoveSession(sid, "the camera's codec changed");
                        auto cit = connections_.find(conn);
                        if (tcp && cit != connections_.end()) Doom(cit->second);
                    }
                }
                ch.codec = item.codec;
                break;
            case InboxItem::Kind::kEnd:
                ch.gop.clear();
                ch.gopBytes = 0;
                ch.gopUsable = false;
                break;
            case InboxItem::Kind::kFrame:
                if (!item.problem.empty()) Log(name + ": frames not sent: " + item.problem + ".");
                OnFrame(item.channel, ch, item);
                break;
        }
    }
}

void RelayServer::Impl::OnFrame(int channel, ChannelState& ch, const InboxItem& item) {
    if (item.format) {
        const bool first = !ch.format;
        ch.format = item.format;
        if (first) {
            // Answer the DESCRIBEs that waited for it.
            std::vector<std::uint64_t> waiting;
            for (auto& [id, c] : connections_)
                if (c.pending == Pending::kDescribe && c.pendingChannel == channel)
                    waiting.push_back(id);
            for (std::uint64_t id : waiting) {
                Connection& c = connections_.at(id);
                c.pending = Pending::kNone;
                AnswerDescribe(c, c.pendingRequest, channel);
                ProcessInput(c);
            }
        }
    }
    if (!item.frame) return;
    const FramePtr& frame = item.frame;
    ch.lastRtp = frame->rtpTime;
    ch.lastWallUs = frame->wallUs;
    ch.haveFrame = true;
    if (frame->key) {
        ch.gop.clear();
        ch.gopBytes = 0;
        ch.gopUsable = true;
    }
    if (ch.gopUsable) {
        if (ch.gopBytes + frame->bytes.size() > o_.gopCacheBytes) {
            ch.gop.clear();
            ch.gopBytes = 0;
            ch.gopUsable = false;
        } else {
            ch.gop.push_back(frame);
            ch.gopBytes += frame->bytes.size();
        }
    }
    std::vector<std::string> viewers;
    for (auto& [sid, s] : sessions_)
        if (s.channel == channel && s.playing) viewers.push_back(sid);
    for (const auto& sid : viewers) {
        auto it = sessions_.find(sid);
        if (it != sessions_.end()) Deliver(it->second, frame);
    }
}

bool RelayServer::Impl::Idle() const {
    return connections_.empty() && sessions_.empty() &&
           std::none_of(channels_.begin(), channels_.end(),
                        [](const ChannelState& ch) { return ch.subscription != nullptr; });
}

void RelayServer::Impl::Housekeeping() {
    const std::int64_t now = Now();
    lastHousekeepingMs_ = now;
    std::vector<std::uint64_t> closing;
    std::vector<std::uint64_t> ready;
    for (auto& [id, c] : connections_) {
        if (c.pending == Pending::kDelayed && now >= c.pendingUntilMs) {
            ready.push_back(id);
            continue;
        }
        if (c.pending == Pending::kDescribe && now >= c.pendingUntilMs) {
            ready.push_back(id);
            continue;
        }
        if (c.partialSinceMs >= 0 && now - c.partialSinceMs > o_.requestDeadlineMs) {
            closing.push_back(id);
            continue;
        }
        const bool hasSession = std::any_of(sessions_.begin(), sessions_.end(), [&](const auto& e) {
            return e.second.connection == id;
        });
        if (!hasSession && c.pending == Pending::kNone &&
            now - c.lastRequestMs > (c.requested ? o_.idleConnectionMs : o_.requestDeadlineMs))
            closing.push_back(id);
    }
    for (std::uint64_t id : closing) CloseConnection(id, "idle or incomplete request");
    for (std::uint64_t id : ready) {
        auto it = connections_.find(id);
        if (it == connections_.end()) continue;
        Connection& c = it->second;
        if (c.pending == Pending::kDelayed) {
            c.pending = Pending::kNone;
            Send(c, std::move(c.delayedResponse));
        } else {
            c.pending = Pending::kNone;
            Reply(c, c.pendingRequest, 503);
        }
        ProcessInput(c);
    }
    std::vector<std::string> expired;
    for (auto& [sid, s] : sessions_) {
        if (now - s.lastSeenMs > o_.sessionTimeoutMs) {
            expired.push_back(sid);
            continue;
        }
        if (s.playing && now - s.lastReportMs >= kSenderReportMs) SendReport(s);
    }
    for (const auto& sid : expired) RemoveSession(sid, "timed out");
    // Channels without viewers give up their subscription after a while.
    std::array<bool, kChannels> used{};
    for (const auto& [sid, s] : sessions_) used[static_cast<std::size_t>(s.channel)] = true;
    for (const auto& [id, c] : connections_)
        if (c.pending == Pending::kDescribe)
            used[static_cast<std::size_t>(c.pendingChannel)] = true;
    for (int i = 0; i < kChannels; ++i) {
        ChannelState& ch = channels_[static_cast<std::size_t>(i)];
        if (!ch.subscription) continue;
        if (used[static_cast<std::size_t>(i)]) {
            ch.unusedSinceMs = -1;
        } else if (ch.unusedSinceMs < 0) {
            ch.unusedSinceMs = now;
        } else if (now - ch.unusedSinceMs >= o_.lingerMs) {
            ch.subscription.reset();
            ch.format.reset();
            ch.gop.clear();
            ch.gopBytes = 0;
            ch.gopUsable = false;
            ch.codec = media::Codec::kUnknown;
            Log("Channel " + std::to_string(i + 1) + ": no viewer, live feed left.");
        }
    }
}

}  // namespace zeb::relay
