// The live relay: an RTSP 1.0 server that serves every channel of the recorder, from the
// live feed, to standard viewers. One network thread (epoll, non-blocking sockets) carries
// every connection; each channel has one feed subscription while it has viewers, and each
// frame is cut into RTP packets once and shared among that channel's viewers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "media/live_feed.h"
#include "platform/clock.h"

namespace zeb::relay {

struct RelayOptions {
    std::string listenAddress = "127.0.0.1";
    int port = 8554;  // 0: a free port
    std::string usersFile;
    std::function<void(const std::string&)> log;

    // Bounds. Connections over a cap are closed at once.
    int maxConnections = 256;
    int maxConnectionsPerAddress = 32;
    int maxSessions = 256;
    std::int64_t requestDeadlineMs = 10000;   // a started request must be complete by then
    std::int64_t idleConnectionMs = 60000;    // a connection without session or request
    std::int64_t sessionTimeoutMs = 60000;    // without a request or RTCP of the viewer
    std::int64_t describeWaitMs = 6000;       // DESCRIBE waits this long for a key frame
    std::int64_t lingerMs = 5000;             // a subscription outlives its last viewer
    std::size_t viewerQueueBytes = 8u << 20;  // frames queued for one viewer
    std::size_t gopCacheBytes = 4u << 20;     // frames kept from the latest key frame
};

class RelayServer {
  public:
    RelayServer(RelayOptions options, media::ILiveFeed& feed, platform::IClock& clock);
    ~RelayServer();
    RelayServer(const RelayServer&) = delete;
    RelayServer& operator=(const RelayServer&) = delete;

    // Binds the RTSP port exclusively and the UDP pair for RTP and RTCP. The RTSP port, or
    // -1 (logged) when either cannot be bound.
    int Bind();
    // The UDP port of RTP (RTCP is the next one) once bound.
    int RtpPort() const;
    // Serves until Stop; false when not bound.
    bool Run();
    // From any thread.
    void Stop();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zeb::relay
