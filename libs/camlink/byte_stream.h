// The byte stream under the RTSP receiver: a TCP socket, or a fake in tests.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace zeb::camlink {

enum class NetError {
    kOk = 0,
    kCancelled = -1,    // the stop flag was raised
    kTimedOut = -2,     // nothing within the time asked for
    kClosed = -3,       // the peer closed the connection
    kUnreachable = -4,  // refused, no route, unknown host
    kFailed = -5,       // any other socket error
};

// Milliseconds of the monotonic clock: the time base of every wait and deadline.
std::int64_t MonotonicMs();

class IByteStream {
  public:
    virtual ~IByteStream() = default;
    // Reads what is there (up to size bytes), waiting at most timeoutMs for the
    // first byte (0: not at all). Returns the count (> 0) or a NetError (never 0).
    virtual long Read(std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
    // Writes all bytes within timeoutMs: NetError::kOk or an error.
    virtual NetError Write(const std::uint8_t* data, std::size_t size, int timeoutMs) = 0;
};

// A TCP connection. Every wait is cut into slices of at most kSliceMs so that
// the stop flag ends it promptly.
class TcpStream final : public IByteStream {
  public:
    static constexpr int kSliceMs = 50;
    // Wakes a read only when this many bytes are queued (or the wait ends): one
    // read per block instead of one per packet.
    static constexpr int kLowWater = 32 * 1024;

    explicit TcpStream(const std::atomic<bool>& stop) : stop_(stop) {}
    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    // host: a name or an IPv4/IPv6 literal (without brackets).
    NetError Open(const std::string& host, int port, int timeoutMs);
    long Read(std::uint8_t* data, std::size_t size, int timeoutMs) override;
    NetError Write(const std::uint8_t* data, std::size_t size, int timeoutMs) override;
    // Lets reads return after each packet again (for request/response exchanges).
    void SetBlockMode(bool blocks);
    int Fd() const { return fd_; }

  private:
    // Polls for events in slices; kOk when they came.
    NetError Wait(short events, int timeoutMs);
    // One recv that does not wait: the count, or kTimedOut when nothing is there.
    long Take(std::uint8_t* data, std::size_t size);

    const std::atomic<bool>& stop_;
    int fd_ = -1;
};

}  // namespace zeb::camlink
