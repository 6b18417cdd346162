#include "camlink/rtsp_client.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstring>

#include "platform/text_rules.h"

namespace zeb::camlink {
namespace {

// Room for the unfinished tail of a block: the largest message or frame.
constexpr std::size_t kMaxPending = kMaxRtspHeader + kMaxRtspBody;
static_assert(kMaxPending >= 4 + 65535);
constexpr std::size_t kBufferBytes = InterleavedReader::kBlockBytes + kMaxPending;
constexpr int kSendWaitMs = 2000;  // a request is small: the socket takes it at once

}  // namespace

std::string ReplyStatusText(int status) {
    switch (status) {
        case 401:
            return "401 Unauthorized";
        case 403:
            return "403 Forbidden";
        case 404:
            return "404 Not Found";
        case 454:
            return "454 Session Not Found";
        case 461:
            return "461 Unsupported Transport";
        default:
            return std::to_string(status);
    }
}

RtspStatus FromReplyStatus(int status) {
    if (status < 300) return RtspStatus::kOk;
    if (status == 401 || status == 403) return RtspStatus::kUnauthorized;
    if (status == 404) return RtspStatus::kNotFound;
    if (status == 461) return RtspStatus::kTransportRefused;
    return RtspStatus::kFailed;
}

RtspStatus FromNetError(NetError error) {
    switch (error) {
        case NetError::kOk:
            return RtspStatus::kOk;
        case NetError::kCancelled:
            return RtspStatus::kCancelled;
        case NetError::kTimedOut:
            return RtspStatus::kTimedOut;
        case NetError::kClosed:
            return RtspStatus::kClosed;
        case NetError::kUnreachable:
            return RtspStatus::kUnreachable;
        case NetError::kFailed:
            break;
    }
    return RtspStatus::kFailed;
}

InterleavedReader::InterleavedReader()
    : buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(kBufferBytes)) {}

void InterleavedReader::Compact() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0) {
        // At most one unfinished frame or message: bounded by kMaxPending.
        std::memmove(buffer_.get(), buffer_.get() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
}

bool InterleavedReader::Parse(Handler& handler) {
    while (begin_ < end_) {
        const std::uint8_t* p = buffer_.get() + begin_;
        const std::size_t n = end_ - begin_;
        if (p[0] == '$') {
            if (n < 4) break;
            const std::size_t length = (std::size_t{p[2]} << 8) | p[3];
            if (n < 4 + length) break;
            begin_ += 4 + length;
            handler.OnFrame(p[1], {p + 4, length});
            continue;
        }
        if (std::isupper(p[0]) != 0) {
            RtspMessage message;
            const long taken = ParseRtspMessage({p, n}, message);
            if (taken < 0) return false;
            if (taken == 0) break;
            begin_ += static_cast<std::size_t>(taken);
            handler.OnMessage(message);
            continue;
        }
        // Neither a frame nor a message: skip to the next frame.
        const void* next = std::memchr(p + 1, '$', n - 1);
        const std::size_t skip =
            next != nullptr ? static_cast<std::size_t>(static_cast<const std::uint8_t*>(next) - p)
                            : n;
        skipped_ += skip;
        begin_ += skip;
    }
    return true;
}

long InterleavedReader::ReadBlock(IByteStream& stream, int timeoutMs, Handler& handler) {
    Compact();
    const long n = stream.Read(buffer_.get() + end_, kBufferBytes - end_, timeoutMs);
    if (n <= 0) return n < 0 ? n : static_cast<long>(NetError::kFailed);
    end_ += static_cast<std::size_t>(n);
    if (!Parse(handler)) return static_cast<long>(NetError::kFailed);
    return n;
}

bool InterleavedReader::Feed(std::span<const std::uint8_t> data, Handler& handler) {
    while (!data.empty()) {
        Compact();
        const std::size_t take = std::min(data.size(), kBufferBytes - end_);
        std::memcpy(buffer_.get() + end_, data.data(), take);
        end_ += take;
        data = data.subspan(take);
        if (!Parse(handler)) return false;
    }
    return true;
}

RtspClient::RtspClient(IByteStream& stream, RtspUrl url, NowFunction now)
    : stream_(stream), url_(std::move(url)), now_(std::move(now)) {
    auth_.SetCredentials(url_.user, url_.password);
}

NetError RtspClient::Send(const std::string& method, const std::string& uri,
                          const std::string& extra) {
    std::string request = method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) +
                          "\r\nUser-Agent: camlink\r\n" + auth_.Header(method, uri);
    if (!session_.empty()) request += "Session: " + session_ + "\r\n";
    request += extra + "\r\n";
    return stream_.Write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(),
                         kSendWaitMs);
}

void RtspClient::OnFrame(int channel, std::span<const std::uint8_t> data) {
    if (channel == rtpChannel_ && sink_) sink_(data);
}

void RtspClient::OnMessage(const RtspMessage& message) {
    // Answers to keep-alives and requests of the server are of no further use.
    if (message.response && message.cseq == awaited_) {
        awaitedReply_ = message;
        gotAwaited_ = true;
    }
}

RtspStatus RtspClient::Await(int cseq, RtspMessage& reply, std::int64_t endMs) {
    awaited_ = cseq;
    gotAwaited_ = false;
    while (!gotAwaited_) {
        const std::int64_t left = endMs - now_();
        if (left <= 0) return RtspStatus::kTimedOut;
        const long n = reader_.ReadBlock(
            stream_, static_cast<int>(std::min<std::int64_t>(left, 60000)), *this);
        if (n < 0) {
            if (static_cast<NetError>(n) == NetError::kFailed) detail_ = "malformed answer";
            return FromNetError(static_cast<NetError>(n));
        }
    }
    awaited_ = -1;
    reply = std::move(awaitedReply_);
    return RtspStatus::kOk;
}

RtspStatus RtspClient::Exchange(const std::string& method, const std::string& uri,
                                const std::string& extra, RtspMessage& reply, int waitMs) {
    for (int attempt = 0;; ++attempt) {
        const NetError sent = Send(method, uri, extra);
        if (sent != NetError::kOk) return FromNetError(sent);
        const RtspStatus status =
            Await(cseq_, reply, std::min<std::int64_t>(now_() + waitMs, deadlineMs_));
        if (status != RtspStatus::kOk) return status;
        if (reply.status == 401 && attempt == 0 && auth_.Challenge(reply.authenticate)) continue;
        if (reply.status < 300) return RtspStatus::kOk;
        detail_ = auth_.RefusedBasic() ? platform::BasicRefusedReason("RTSP")
                                       : method + ": " + ReplyStatusText(reply.status);
        return FromReplyStatus(reply.status);
    }
}

RtspStatus RtspClient::Describe(SessionDescription& sdp, int waitMs) {
    RtspMessage reply;
    RtspStatus status = Exchange("OPTIONS", url_.request, "", reply, waitMs);
    if (status == RtspStatus::kOk) {
        if (reply.publicMethods.find("GET_PARAMETER") != std::string::npos)
            keepAlive_ = "GET_PARAMETER";
    } else if (status != RtspStatus::kFailed && status != RtspStatus::kNotFound) {
        return status;  // some cameras refuse OPTIONS; DESCRIBE decides
    }
    status = Exchange("DESCRIBE", url_.request, "Accept: application/sdp\r\n", reply, waitMs);
    if (status != RtspStatus::kOk) return status;
    if (!ParseSdp(reply.body, sdp)) {
        detail_ = "DESCRIBE: no session description";
        return RtspStatus::kFailed;
    }
    // A request line takes no blank: a base or control with one is not used.
    const auto usable = [](const std::string& url) { return url.find(' ') == std::string::npos; };
    const std::string& base =
        !reply.contentBase.empty() && usable(reply.contentBase) ? reply.contentBase : url_.request;
    base_ = ResolveControl(base, usable(sdp.control) ? sdp.control : std::string());
    return RtspStatus::kOk;
}

RtspStatus RtspClient::Play(const SdpVideo& video, RtpSink sink, int waitMs) {
    const std::string media = ResolveControl(base_, video.control);
    if (media.find(' ') != std::string::npos) {
        detail_ = "SETUP: unusable control URL";
        return RtspStatus::kFailed;
    }
    RtspMessage reply;
    RtspStatus status = Exchange(
        "SETUP", media, "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n", reply, waitMs);
    transportRefused_ = status == RtspStatus::kTransportRefused;
    if (status != RtspStatus::kOk) return status;
    const std::string channels = HeaderParam(reply.transport, "interleaved");
    int channel = -1;
    const auto [ptr, ec] =
        std::from_chars(channels.data(), channels.data() + channels.size(), channel);
    if (ec != std::errc() || channel < 0 || channel > 255 || reply.session.empty()) {
        detail_ = "SETUP: no interleaved TCP transport";
        return RtspStatus::kFailed;
    }
    (void)ptr;
    rtpChannel_ = channel;
    session_ = reply.session;
    if (reply.sessionTimeoutSec > 0) keepAliveMs_ = std::max(reply.sessionTimeoutSec / 2, 2) * 1000;
    sink_ = std::move(sink);
    status = Exchange("PLAY", base_, "Range: npt=0.000-\r\n", reply, waitMs);
    if (status != RtspStatus::kOk) return status;
    nextKeepAliveMs_ = now_() + keepAliveMs_;
    return RtspStatus::kOk;
}

RtspStatus RtspClient::Receive(int timeoutMs) {
    if (now_() >= nextKeepAliveMs_) {
        nextKeepAliveMs_ = now_() + keepAliveMs_;
        const NetError sent = Send(keepAlive_, base_, "");
        if (sent != NetError::kOk) return FromNetError(sent);
    }
    const long n = reader_.ReadBlock(stream_, timeoutMs, *this);
    if (n < 0) {
        if (static_cast<NetError>(n) == NetError::kFailed) detail_ = "malformed data";
        return FromNetError(static_cast<NetError>(n));
    }
    return RtspStatus::kOk;
}

void RtspClient::Teardown() {
    if (session_.empty()) return;
    Send("TEARDOWN", base_, "");
    session_.clear();
}

}  // namespace zeb::camlink
