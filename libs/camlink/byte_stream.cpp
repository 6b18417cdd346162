#include "camlink/byte_stream.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace zeb::camlink {
namespace {

NetError ErrnoError(int err) {
    switch (err) {
        case ECONNREFUSED:
        case EHOSTUNREACH:
        case ENETUNREACH:
        case EADDRNOTAVAIL:
            return NetError::kUnreachable;
        case ETIMEDOUT:
            return NetError::kTimedOut;
        case ECONNRESET:
        case EPIPE:
            return NetError::kClosed;
        default:
            return NetError::kFailed;
    }
}

}  // namespace

std::int64_t MonotonicMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

TcpStream::~TcpStream() {
    if (fd_ >= 0) close(fd_);
}

NetError TcpStream::Wait(short events, int timeoutMs) {
    const std::int64_t end = MonotonicMs() + std::max(timeoutMs, 0);
    for (;;) {
        if (stop_.load()) return NetError::kCancelled;
        const std::int64_t left = end - MonotonicMs();
        pollfd pfd{fd_, events, 0};
        const int n = poll(&pfd, 1, static_cast<int>(std::clamp<std::int64_t>(left, 0, kSliceMs)));
        if (n > 0) return NetError::kOk;
        if (n < 0 && errno != EINTR) return ErrnoError(errno);
        if (left <= 0) return NetError::kTimedOut;
    }
}

NetError TcpStream::Open(const std::string& host, int port, int timeoutMs) {
    const std::int64_t end = MonotonicMs() + timeoutMs;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_ADDRCONFIG;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr)
        return NetError::kUnreachable;
    NetError result = NetError::kUnreachable;
    for (const addrinfo* ai = found; ai != nullptr; ai = ai->ai_next) {
        const int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, ai->ai_protocol);
        if (fd < 0) continue;
        fd_ = fd;
        if (connect(fd, ai->ai_addr, ai->ai_addrlen) == 0) {
            result = NetError::kOk;
        } else if (errno != EINPROGRESS) {
            result = ErrnoError(errno);
        } else {
            result = Wait(POLLOUT, static_cast<int>(end - MonotonicMs()));
            if (result == NetError::kOk) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
                if (err != 0) result = ErrnoError(err);
            }
        }
        if (result == NetError::kOk) break;
        close(fd);
        fd_ = -1;
        if (result == NetError::kCancelled || result == NetError::kTimedOut) break;
    }
    freeaddrinfo(found);
    if (result != NetError::kOk) return result;
    const int one = 1;
    setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    const int rcvbuf = 1 << 20;  // room for a burst of key frames
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof rcvbuf);
    return NetError::kOk;
}

void TcpStream::SetBlockMode(bool blocks) {
    const int lowWater = blocks ? kLowWater : 1;
    setsockopt(fd_, SOL_SOCKET, SO_RCVLOWAT, &lowWater, sizeof lowWater);
}

long TcpStream::Take(std::uint8_t* data, std::size_t size) {
    const ssize_t n = recv(fd_, data, size, MSG_DONTWAIT);
    if (n > 0) return static_cast<long>(n);
    if (n == 0) return static_cast<long>(NetError::kClosed);
    if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK)
        return static_cast<long>(ErrnoError(errno));
    return static_cast<long>(NetError::kTimedOut);
}

long TcpStream::Read(std::uint8_t* data, std::size_t size, int timeoutMs) {
    if (fd_ < 0) return static_cast<long>(NetError::kFailed);
    // Not waiting: the caller knows the socket is readable, or only looks.
    if (timeoutMs <= 0)
        return stop_.load() ? static_cast<long>(NetError::kCancelled) : Take(data, size);
    const std::int64_t end = MonotonicMs() + timeoutMs;
    for (;;) {
        // One slice at most: a wait that ends short of the low-water mark still
        // reads what came.
        const int slice =
            static_cast<int>(std::clamp<std::int64_t>(end - MonotonicMs(), 0, kSliceMs));
        const NetError wait = Wait(POLLIN, slice);
        if (wait != NetError::kOk && wait != NetError::kTimedOut) return static_cast<long>(wait);
        const long n = Take(data, size);
        if (n != static_cast<long>(NetError::kTimedOut) || MonotonicMs() >= end) return n;
    }
}

NetError TcpStream::Write(const std::uint8_t* data, std::size_t size, int timeoutMs) {
    if (fd_ < 0) return NetError::kFailed;
    const std::int64_t end = MonotonicMs() + timeoutMs;
    while (size > 0) {
        const ssize_t n = send(fd_, data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return ErrnoError(errno);
        const NetError wait = Wait(POLLOUT, static_cast<int>(end - MonotonicMs()));
        if (wait != NetError::kOk) return wait;
    }
    return NetError::kOk;
}

}  // namespace zeb::camlink
