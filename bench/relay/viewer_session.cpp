#include "viewer_session.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>

#include "camlink/byte_stream.h"
#include "camlink/rtp_video.h"
#include "camlink/sdp.h"

namespace zeb::bench {

namespace {

constexpr int kUdpBufferBytes = 4 * 1024 * 1024;
constexpr std::size_t kDatagramBytes = 64 * 1024;

// The session's TCP socket as the reader's byte stream: reads never wait (the
// epoll loop has said there is data), writes are requests of a few hundred bytes.
class SocketStream final : public camlink::IByteStream {
  public:
    explicit SocketStream(int fd) : fd_(fd) {}
    long Read(std::uint8_t* data, std::size_t size, int) override {
        const ssize_t n = recv(fd_, data, size, MSG_DONTWAIT);
        if (n > 0) return static_cast<long>(n);
        if (n == 0) return static_cast<long>(camlink::NetError::kClosed);
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return static_cast<long>(camlink::NetError::kTimedOut);
        return static_cast<long>(camlink::NetError::kFailed);
    }
    camlink::NetError Write(const std::uint8_t* data, std::size_t size, int) override {
        while (size > 0) {
            const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return camlink::NetError::kFailed;  // a full buffer too: never waited for
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        return camlink::NetError::kOk;
    }

  private:
    const int fd_;
};

std::string ErrnoText(int error) {
    return std::strerror(error);
}

int ParseFirstInt(const std::string& text) {
    int value = -1;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

}  // namespace

std::int64_t RealtimeUs() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

std::int64_t MonotonicNowMs() {
    return camlink::MonotonicMs();
}

ViewerSession::ViewerSession(std::string url, const ViewerOptions& options, Latencies& latencies)
    : url_(std::move(url)), options_(options), latencies_(latencies) {}

ViewerSession::~ViewerSession() {
    CloseAll();
}

void ViewerSession::Watch(int fd, int tag, std::uint32_t events, bool add) {
    epoll_event ev{};
    ev.events = events;
    ev.data.u64 = reinterpret_cast<std::uintptr_t>(this) | static_cast<std::uintptr_t>(tag);
    epoll_ctl(epoll_, add ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
}

void ViewerSession::Start(int epollFd, std::int64_t nowMs) {
    epoll_ = epollFd;
    startMs_ = nowMs;
    state_ = State::kConnecting;
    if (!camlink::ParseRtspUrl(url_, parsed_)) return Fail("connect: not an rtsp:// URL");
    auth_.SetCredentials(parsed_.user, parsed_.password);
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string port = std::to_string(parsed_.port);
    if (getaddrinfo(parsed_.host.c_str(), port.c_str(), &hints, &found) != 0 || found == nullptr)
        return Fail("connect: unknown host " + parsed_.host);
    tcp_ = socket(found->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_in source{};
    const bool bound = !options_.source.empty() && found->ai_family == AF_INET;
    if (bound && !SourceAddress(source)) {
        freeaddrinfo(found);
        return Fail("connect: bad source address " + options_.source);
    }
    int rc = tcp_ < 0 ? -1 : 0;
    if (rc == 0 && bound) rc = bind(tcp_, reinterpret_cast<sockaddr*>(&source), sizeof source);
    if (rc == 0) rc = connect(tcp_, found->ai_addr, found->ai_addrlen);
    const int error = errno;
    freeaddrinfo(found);
    if (tcp_ < 0 || (rc != 0 && error != EINPROGRESS)) return Fail("connect: " + ErrnoText(error));
    const int one = 1;
    setsockopt(tcp_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    Watch(tcp_, kTcpTag, EPOLLOUT, true);
}

void ViewerSession::Connected() {
    int error = 0;
    socklen_t len = sizeof error;
    if (getsockopt(tcp_, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
    if (error != 0) return Fail("connect: " + ErrnoText(error));
    Watch(tcp_, kTcpTag, EPOLLIN, false);
    state_ = State::kDescribe;
    Request("DESCRIBE", parsed_.request, "Accept: application/sdp\r\n");
}

void ViewerSession::Request(const std::string& method, const std::string& uri,
                            const std::string& extra) {
    method_ = method;
    uri_ = uri;
    extra_ = extra;
    retried_ = false;
    Resend();
}

void ViewerSession::Resend() {
    if (!Send(method_, uri_, extra_)) Fail(method_ + ": send failed");
}

bool ViewerSession::Send(const std::string& method, const std::string& uri,
                         const std::string& extra) {
    std::string request = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                          "\r\nUser-Agent: bench_rtsp_viewer\r\n" + auth_.Header(method, uri);
    if (!session_.empty()) request += "Session: " + session_ + "\r\n";
    request += extra + "\r\n";
    SocketStream stream(tcp_);
    return stream.Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), 0) ==
           camlink::NetError::kOk;
}

void ViewerSession::OnEvent(int tag, std::uint32_t events, std::int64_t) {
    readUs_ = RealtimeUs();
    if (tag == kRtpTag || tag == kRtcpTag)
        return ReadUdp(tag == kRtpTag ? rtp_ : rtcp_, tag == kRtpTag);
    if (state_ == State::kConnecting) {
        if ((events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) Connected();
        return;
    }
    ReadTcp();
}

void ViewerSession::ReadTcp() {
    SocketStream stream(tcp_);
    const long n = reader_.ReadBlock(stream, 0, *this);
    if (n > 0) {
        bytes_ += static_cast<std::uint64_t>(n);
        return;
    }
    const auto error = static_cast<camlink::NetError>(n);
    if (error == camlink::NetError::kTimedOut) return;
    Fail(error == camlink::NetError::kClosed ? "closed by the server" : "malformed data");
}

void ViewerSession::ReadUdp(int fd, bool rtp) {
    std::uint8_t buffer[kDatagramBytes];
    for (;;) {
        const ssize_t n = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (n <= 0) return;
        bytes_ += static_cast<std::uint64_t>(n);
        if (rtp) OnRtp({buffer, static_cast<std::size_t>(n)});
    }
}

void ViewerSession::OnFrame(int channel, std::span<const std::uint8_t> data) {
    if (channel == rtpChannel_) OnRtp(data);
}

void ViewerSession::OnMessage(const camlink::RtspMessage& message) {
    // Requests of the server and answers to keep-alives are of no further use.
    if (message.response && message.cseq == cseq_) OnReply(message);
}

void ViewerSession::OnReply(const camlink::RtspMessage& reply) {
    if (state_ == State::kFailed) return;
    if (reply.status == 401 && !retried_ && auth_.Challenge(reply.authenticate)) {
        retried_ = true;
        return Resend();
    }
    if (state_ == State::kPlaying || state_ == State::kEnded) return;  // keep-alive answers
    if (reply.status >= 300) return Fail(method_ + ": " + camlink::ReplyStatusText(reply.status));
    switch (state_) {
        case State::kDescribe:
            return OnDescribe(reply);
        case State::kSetup:
            return OnSetup(reply);
        case State::kPlay:
            state_ = State::kPlaying;
            playingMs_ = lastFrameMs_ = MonotonicNowMs();
            nextKeepAliveMs_ = playingMs_ + keepAliveMs_;
            return;
        default:
            return;
    }
}

void ViewerSession::OnDescribe(const camlink::RtspMessage& reply) {
    camlink::SessionDescription sdp;
    if (!camlink::ParseSdp(reply.body, sdp)) return Fail("DESCRIBE: no session description");
    const camlink::SdpVideo* video = nullptr;
    for (const auto& v : sdp.video)
        if (v.encoding == "H264" && video == nullptr) video = &v;
    if (video == nullptr) return Fail("DESCRIBE: no H.264 stream");
    payloadType_ = video->payloadType;
    const std::string& base = reply.contentBase.empty() ? parsed_.request : reply.contentBase;
    base_ = camlink::ResolveControl(base, sdp.control);
    media_ = camlink::ResolveControl(base_, video->control);
    std::string transport;
    if (options_.udp) {
        if (!OpenUdp()) return;
        transport = "Transport: RTP/AVP;unicast;client_port=" + std::to_string(rtpPort_) + "-" +
                    std::to_string(rtpPort_ + 1) + "\r\n";
    } else {
        transport = "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n";
    }
    state_ = State::kSetup;
    Request("SETUP", media_, transport);
}

void ViewerSession::OnSetup(const camlink::RtspMessage& reply) {
    if (reply.session.empty()) return Fail("SETUP: no session");
    if (!options_.udp) {
        rtpChannel_ = ParseFirstInt(camlink::HeaderParam(reply.transport, "interleaved"));
        if (rtpChannel_ < 0 || rtpChannel_ > 255) return Fail("SETUP: no interleaved transport");
    }
    session_ = reply.session;
    if (reply.sessionTimeoutSec > 0)
        keepAliveMs_ = std::max(reply.sessionTimeoutSec / 2, 2) * 1000LL;
    state_ = State::kPlay;
    Request("PLAY", base_, "Range: npt=0.000-\r\n");
}

bool ViewerSession::SourceAddress(sockaddr_in& out) const {
    out = {};
    out.sin_family = AF_INET;
    return inet_pton(AF_INET, options_.source.c_str(), &out.sin_addr) == 1;
}

bool ViewerSession::OpenUdp() {
    // Two neighbouring ports: RTP on the first, RTCP (read and dropped) on the next.
    for (int attempt = 0; attempt < 50; ++attempt) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (!options_.source.empty() && !SourceAddress(addr)) break;
        rtp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        socklen_t len = sizeof addr;
        if (rtp_ < 0 || bind(rtp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
            getsockname(rtp_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
            break;
        rtpPort_ = ntohs(addr.sin_port);
        addr.sin_port = htons(static_cast<std::uint16_t>(rtpPort_ + 1));
        rtcp_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (rtpPort_ < 65535 && rtcp_ >= 0 &&
            bind(rtcp_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
            setsockopt(rtp_, SOL_SOCKET, SO_RCVBUF, &kUdpBufferBytes, sizeof kUdpBufferBytes);
            Watch(rtp_, kRtpTag, EPOLLIN, true);
            Watch(rtcp_, kRtcpTag, EPOLLIN, true);
            return true;
        }
        close(rtp_);
        if (rtcp_ >= 0) close(rtcp_);
        rtp_ = rtcp_ = -1;
    }
    Fail("SETUP: no UDP port pair");
    return false;
}

void ViewerSession::OnRtp(std::span<const std::uint8_t> data) {
    camlink::RtpPacket packet;
    if (!camlink::ParseRtp(data, packet) || packet.payloadType != payloadType_ ||
        packet.payload.empty())
        return;
    if (haveSequence_) {
        const std::uint16_t gap = packet.sequence - lastSequence_ - 1;
        if (gap < 0x8000) lostPackets_ += gap;
    }
    haveSequence_ = true;
    lastSequence_ = packet.sequence;
    // A frame whose marker was lost ends where the next time stamp begins.
    if (captureUs_ && packet.timestamp != captureTimestamp_) Measured();
    const auto payload = packet.payload;
    const int type = payload[0] & 0x1f;
    if (type == 6) {
        OnSei(payload, packet.timestamp);
    } else if (type == 24) {  // STAP-A: 16-bit size, NAL unit, ...
        for (std::size_t at = 1; at + 2 < payload.size();) {
            const std::size_t size = (std::size_t{payload[at]} << 8) | payload[at + 1];
            if (at + 2 + size > payload.size()) break;
            if (size > 0 && (payload[at + 2] & 0x1f) == 6)
                OnSei(payload.subspan(at + 2, size), packet.timestamp);
            at += 2 + size;
        }
    } else if (type == 28 && payload.size() > 2 && (payload[1] & 0x80) != 0 &&
               (payload[1] & 0x1f) == 6) {  // the first fragment of an SEI
        OnSei(payload.subspan(2), packet.timestamp);
    }
    if (captureUs_ && packet.marker) Measured();
}

void ViewerSession::OnSei(std::span<const std::uint8_t> nal, std::uint32_t timestamp) {
    if (const auto counter = FindFrameCounter(nal.data(), nal.size())) {
        sequence_.Add(counter);
        lastFrameMs_ = MonotonicNowMs();
        stalled_ = false;
    }
    if (const auto capture = FindCaptureTimeUs(nal.data(), nal.size())) {
        captureUs_ = static_cast<std::int64_t>(*capture);
        captureTimestamp_ = timestamp;
    }
}

void ViewerSession::Measured() {
    const std::int64_t latency = readUs_ - *captureUs_;
    latencies_.all.push_back(latency);
    if (playingMs_ >= 0 && lastFrameMs_ - playingMs_ >= Latencies::kSettleMs)
        latencies_.settled.push_back(latency);
    ++timed_;
    captureUs_.reset();
}

void ViewerSession::Tick(std::int64_t nowMs) {
    if (state_ == State::kFailed || state_ == State::kEnded || state_ == State::kIdle) return;
    if (state_ != State::kPlaying) {
        if (nowMs - startMs_ > options_.connectTimeoutMs) {
            static const char* const kStages[] = {"", "connect", "DESCRIBE", "SETUP", "PLAY"};
            Fail(std::string(kStages[static_cast<int>(state_)]) + ": no answer within " +
                 std::to_string(options_.connectTimeoutMs) + " ms");
        }
        return;
    }
    if (nowMs >= nextKeepAliveMs_) {
        nextKeepAliveMs_ = nowMs + keepAliveMs_;
        Request("OPTIONS", base_, "");
    }
    if (!stalled_ && nowMs - lastFrameMs_ > options_.stallMs) {
        stalled_ = true;
        ++stalls_;
    }
}

void ViewerSession::Fail(const std::string& why) {
    if (state_ == State::kFailed) return;
    failedBeforePlaying_ = state_ != State::kPlaying;
    failure_ = why;
    state_ = State::kFailed;
    CloseAll();
}

void ViewerSession::End() {
    if (state_ == State::kPlaying) {
        Send("TEARDOWN", base_, "");  // best effort: the answer is not awaited
        state_ = State::kEnded;
    } else if (state_ != State::kFailed && state_ != State::kEnded) {
        Fail("ended before playing");
    }
    CloseAll();
}

void ViewerSession::CloseAll() {
    for (int* fd : {&tcp_, &rtp_, &rtcp_}) {
        if (*fd >= 0) close(*fd);  // leaves the epoll set with it
        *fd = -1;
    }
}

}  // namespace zeb::bench
