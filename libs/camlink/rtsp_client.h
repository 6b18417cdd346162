// RTSP over TCP with interleaved RTP: the requests of a play session (OPTIONS,
// DESCRIBE, SETUP, PLAY, keep-alives, TEARDOWN) and the reading of the
// connection in large blocks, split into interleaved frames and messages.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "camlink/byte_stream.h"
#include "camlink/rtsp_message.h"
#include "camlink/sdp.h"

namespace zeb::camlink {

// Splits what a connection carries into '$' frames and RTSP messages. Data is
// read into one linear buffer; only the unfinished tail moves to the front
// before the next read, so no byte moves more than once. The buffer is left
// uninitialised: its pages are touched only as far as reads reach (a block of a
// playing stream is mostly a few tens of KB), not for the largest block up front.
class InterleavedReader {
  public:
    static constexpr std::size_t kBlockBytes = 256 * 1024;

    class Handler {
      public:
        virtual void OnFrame(int channel, std::span<const std::uint8_t> data) = 0;
        virtual void OnMessage(const RtspMessage& message) = 0;

      protected:
        ~Handler() = default;
    };

    InterleavedReader();
    // Reads one block and hands over everything whole in it. Returns the bytes
    // read (> 0) or a NetError; kFailed also for a malformed message.
    long ReadBlock(IByteStream& stream, int timeoutMs, Handler& handler);
    // The same for bytes already read (tests).
    bool Feed(std::span<const std::uint8_t> data, Handler& handler);
    std::uint64_t SkippedBytes() const { return skipped_; }

  private:
    bool Parse(Handler& handler);  // false: malformed
    void Compact();

    std::unique_ptr<std::uint8_t[]> buffer_;
    std::size_t begin_ = 0, end_ = 0;
    std::uint64_t skipped_ = 0;  // bytes between messages that were neither
};

enum class RtspStatus {
    kOk,
    kCancelled,
    kTimedOut,
    kUnreachable,
    kClosed,
    kFailed,
    kUnauthorized,
    kNotFound,
    kTransportRefused,  // 461
};

RtspStatus FromNetError(NetError error);
// The status of an answer's code: kOk below 300; 401 and 403 kUnauthorized, 404
// kNotFound, the rest kFailed.
RtspStatus FromReplyStatus(int status);
// "404 Not Found" and the like, for the log.
std::string ReplyStatusText(int status);

class RtspClient final : private InterleavedReader::Handler {
  public:
    using RtpSink = std::function<void(std::span<const std::uint8_t>)>;
    using NowFunction = std::function<std::int64_t()>;  // monotonic ms

    RtspClient(IByteStream& stream, RtspUrl url, NowFunction now);

    // No answer is waited for beyond this time (monotonic ms).
    void SetDeadline(std::int64_t deadlineMs) { deadlineMs_ = deadlineMs; }
    // Basic authentication is answered only when allowed (see RtspAuth).
    void AllowBasic(bool allow) { auth_.AllowBasic(allow); }
    // OPTIONS and DESCRIBE (with one retry after a 401 when the URL has credentials),
    // each answer waited for up to waitMs.
    RtspStatus Describe(SessionDescription& sdp, int waitMs);
    // SETUP of the stream over TCP, then PLAY. RTP that comes with or after the
    // PLAY answer goes to sink.
    RtspStatus Play(const SdpVideo& video, RtpSink sink, int waitMs);
    // Reads one block; sends a keep-alive when one is due.
    RtspStatus Receive(int timeoutMs);
    // Ends the session (best effort: the answer is not awaited).
    void Teardown();

    // What went wrong, for the log: "DESCRIBE: 404 Not Found" and the like.
    const std::string& Detail() const { return detail_; }
    // The camera answered the SETUP with 461 Unsupported Transport: it serves no TCP.
    bool TransportRefused() const { return transportRefused_; }
    std::uint64_t SkippedBytes() const { return reader_.SkippedBytes(); }

  private:
    void OnFrame(int channel, std::span<const std::uint8_t> data) override;
    void OnMessage(const RtspMessage& message) override;

    NetError Send(const std::string& method, const std::string& uri, const std::string& extra);
    RtspStatus Exchange(const std::string& method, const std::string& uri, const std::string& extra,
                        RtspMessage& reply, int waitMs);
    RtspStatus Await(int cseq, RtspMessage& reply, std::int64_t endMs);

    IByteStream& stream_;
    const RtspUrl url_;
    const NowFunction now_;
    RtspAuth auth_;
    InterleavedReader reader_;
    RtpSink sink_;
    int rtpChannel_ = 0;
    std::int64_t deadlineMs_ = INT64_MAX;
    int cseq_ = 0;
    int awaited_ = -1;  // CSeq of the request waited for
    bool gotAwaited_ = false;
    RtspMessage awaitedReply_;
    std::string session_;
    std::string base_;  // aggregate control URL
    std::string keepAlive_ = "OPTIONS";
    int keepAliveMs_ = 30000;
    std::int64_t nextKeepAliveMs_ = 0;
    std::string detail_;
    bool transportRefused_ = false;
};

}  // namespace zeb::camlink
