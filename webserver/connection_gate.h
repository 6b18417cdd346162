// The web port's connections: one thread accepts them and reads each request's head
// (and a small body) without blocking; only a whole request takes a worker. Slow,
// oversized or too many connections are refused here and never hold a worker.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace zeb::web {

struct GateLimits {
    int backlog = 64;                      // the listening socket's accept queue
    int perAddress = 32;                   // live connections from one peer address
    int total = 600;                       // live connections in all
    std::size_t maxHead = 16384;           // request line and headers together; 431 beyond
    std::size_t maxEarlyBody = 65536;      // bodies up to this arrive before a worker is taken
    std::int64_t requestMs = 10000;        // a head (and early body) must arrive within this
    std::int64_t workerRequestMs = 60000;  // the rest of a request, once on a worker
    int workers = 8;
};

// One connection with a whole request head read; handed to a worker.
struct GateConnection {
    int fd = -1;
    std::string peer;      // numeric address
    std::string buffered;  // read already and not yet consumed
    std::int64_t deadlineMs = 0;
};

// SO_REUSEADDR only: a restart may reuse the port, a second server may not share it.
void SetExclusiveListenOptions(int fd);

class ConnectionGate {
  public:
    // Serves the request at the front of buffered (consuming it); true keeps the connection.
    using Handler = std::function<bool(GateConnection&)>;

    ConnectionGate(GateLimits limits, platform::IClock& clock, Handler handler);
    ~ConnectionGate();
    ConnectionGate(const ConnectionGate&) = delete;
    ConnectionGate& operator=(const ConnectionGate&) = delete;

    // The bound port (any free one for port 0), or -1.
    int Bind(const std::string& address, int port);
    // Serves until Stop; false when it could not start.
    bool Run();
    // Safe from any thread, also before Run.
    void Stop();

  private:
    void Wake();
    void Accept(std::map<int, GateConnection>& pending);
    // At a cap a newcomer takes the place of the longest-waiting incomplete request (of
    // peer, when given), so that a crowd cannot lock a browser out; false when none waits.
    bool EvictOldest(std::map<int, GateConnection>& pending, const std::string* peer);
    // Reads what has arrived; false when the connection is done with (closed or handed on).
    bool ReadMore(GateConnection& c);
    void Dispatch(GateConnection&& c);
    void Close(int fd, const std::string& peer);
    void TakeReturned(std::map<int, GateConnection>& pending);

    GateLimits limits_;
    platform::IClock& clock_;
    Handler handler_;
    int listenFd_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stop_{false};
    std::map<std::string, int> perAddress_;  // loop thread only
    int live_ = 0;                           // loop thread only
    std::mutex returnedMutex_;
    std::vector<std::pair<GateConnection, bool>> returned_;  // from workers: keep or close
    struct Workers;
    std::unique_ptr<Workers> workers_;
};

}  // namespace zeb::web
