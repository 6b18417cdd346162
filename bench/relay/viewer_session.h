// One RTSP viewer session driven by an epoll loop: DESCRIBE, SETUP (TCP
// interleaved or UDP), PLAY, keep-alives, TEARDOWN, with Digest or Basic
// authentication when the URL carries credentials. Every H.264 packet is looked
// at only far enough to find the bench cameras' SEIs (single NAL unit, STAP-A,
// the first fragment of an FU-A): frames are counted by their counters, and each
// frame's latency is its receive time less its capture time.
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "bench/frames/frame_counter.h"
#include "camlink/rtsp_client.h"
#include "camlink/rtsp_message.h"

namespace zeb::bench {

struct ViewerOptions {
    bool udp = false;
    int connectTimeoutMs = 10000;  // connect through PLAY answered
    int stallMs = 3000;            // no frame for this long while playing: one stall
    std::string source;            // IPv4 address the sockets are bound to; empty: any
};

// Frame latencies in microseconds: every frame's, and those of frames received
// after a session's first kSettleMs of playing (past any start-up burst).
struct Latencies {
    static constexpr std::int64_t kSettleMs = 2000;
    std::vector<std::int64_t> all;
    std::vector<std::int64_t> settled;
};

// The wall clock (CLOCK_REALTIME) in microseconds, as the cameras stamp frames.
std::int64_t RealtimeUs();
// The monotonic clock in milliseconds: every timeout.
std::int64_t MonotonicNowMs();

class ViewerSession final : private camlink::InterleavedReader::Handler {
  public:
    enum class State { kIdle, kConnecting, kDescribe, kSetup, kPlay, kPlaying, kFailed, kEnded };

    // latencies: where every frame's latency goes (shared by the sessions of a run).
    ViewerSession(std::string url, const ViewerOptions& options, Latencies& latencies);
    ~ViewerSession();
    ViewerSession(const ViewerSession&) = delete;
    ViewerSession& operator=(const ViewerSession&) = delete;

    // Starts the connect; the session's sockets join the epoll set.
    void Start(int epollFd, std::int64_t nowMs);
    // An epoll event for one of the session's sockets (tag from its epoll data).
    void OnEvent(int tag, std::uint32_t events, std::int64_t nowMs);
    // Timeouts, keep-alives and stalls.
    void Tick(std::int64_t nowMs);
    // Sends a TEARDOWN when playing and closes every socket.
    void End();

    // Tags of the epoll data: the session pointer's low bits are free.
    static constexpr int kTcpTag = 0, kRtpTag = 1, kRtcpTag = 2;

    State state() const { return state_; }
    // Playing, failed or ended: no longer on its way to playing.
    bool Settled() const {
        return state_ == State::kPlaying || state_ == State::kFailed || state_ == State::kEnded;
    }
    const std::string& url() const { return url_; }
    // Where and why the session failed ("SETUP: 401 Unauthorized"); empty when it did not.
    const std::string& failure() const { return failure_; }
    bool failedBeforePlaying() const { return failedBeforePlaying_; }
    // Start to PLAY answered, -1 when never.
    std::int64_t connectMs() const { return playingMs_ < 0 ? -1 : playingMs_ - startMs_; }
    const SequenceCheck& frames() const { return sequence_; }
    std::uint64_t timedFrames() const { return timed_; }
    std::uint64_t lostPackets() const { return lostPackets_; }
    std::uint64_t bytes() const { return bytes_; }
    int stalls() const { return stalls_; }

  private:
    void OnFrame(int channel, std::span<const std::uint8_t> data) override;
    void OnMessage(const camlink::RtspMessage& message) override;

    void Connected();
    void Request(const std::string& method, const std::string& uri, const std::string& extra);
    void Resend();
    bool Send(const std::string& method, const std::string& uri, const std::string& extra);
    void OnReply(const camlink::RtspMessage& reply);
    void OnDescribe(const camlink::RtspMessage& reply);
    void OnSetup(const camlink::RtspMessage& reply);
    void ReadTcp();
    void ReadUdp(int fd, bool rtp);
    void OnRtp(std::span<const std::uint8_t> packet);
    void OnSei(std::span<const std::uint8_t> nal, std::uint32_t timestamp);
    void Measured();
    bool OpenUdp();
    // The source address of the options; false when it is not an IPv4 address.
    bool SourceAddress(sockaddr_in& out) const;
    void Fail(const std::string& why);
    void Watch(int fd, int tag, std::uint32_t events, bool add);
    void CloseAll();

    const std::string url_;
    const ViewerOptions options_;
    Latencies& latencies_;
    camlink::RtspUrl parsed_;
    camlink::RtspAuth auth_;
    camlink::InterleavedReader reader_;
    State state_ = State::kIdle;
    int epoll_ = -1;
    int tcp_ = -1, rtp_ = -1, rtcp_ = -1;
    int rtpPort_ = 0;
    int rtpChannel_ = 0;
    int payloadType_ = 96;
    std::string base_, media_, session_;
    std::string method_, uri_, extra_;  // the request awaited, for a retry after a 401
    int cseq_ = 0;
    bool retried_ = false;
    std::int64_t startMs_ = 0, playingMs_ = -1, lastFrameMs_ = 0;
    std::int64_t keepAliveMs_ = 30000, nextKeepAliveMs_ = 0;
    std::int64_t readUs_ = 0;  // wall clock of the read being handled
    bool stalled_ = false;
    int stalls_ = 0;
    std::string failure_;
    bool failedBeforePlaying_ = false;
    SequenceCheck sequence_;
    std::optional<std::int64_t> captureUs_;  // of the frame being received
    std::uint32_t captureTimestamp_ = 0;
    std::uint64_t timed_ = 0;
    bool haveSequence_ = false;
    std::uint16_t lastSequence_ = 0;
    std::uint64_t lostPackets_ = 0;
    std::uint64_t bytes_ = 0;
};

}  // namespace zeb::bench
