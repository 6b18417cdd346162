#include "webserver/http_gate.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace zeb::web {
namespace {

void AddressOf(const sockaddr_storage& addr, std::string& ip, int& port) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET6) {
        const auto& in6 = reinterpret_cast<const sockaddr_in6&>(addr);
        inet_ntop(AF_INET6, &in6.sin6_addr, text, sizeof text);
        port = ntohs(in6.sin6_port);
    } else {
        const auto& in4 = reinterpret_cast<const sockaddr_in&>(addr);
        inet_ntop(AF_INET, &in4.sin_addr, text, sizeof text);
        port = ntohs(in4.sin_port);
    }
    ip = text;
}

// The connection's bytes: first those the gate read, then the socket's, each wait
// bounded by the I/O time-out and the request's deadline.
class GateStream final : public httplib::Stream {
  public:
    GateStream(GateConnection& c, platform::IClock& clock, int ioTimeoutMs)
        : c_(c), clock_(clock), ioTimeoutMs_(ioTimeoutMs) {}
    ~GateStream() override { c_.buffered.erase(0, used_); }

    bool is_readable() const override { return used_ < c_.buffered.size() || Wait(POLLIN); }
    bool is_writable() const override { return Wait(POLLOUT); }
    ssize_t read(char* ptr, size_t size) override {
        if (used_ < c_.buffered.size()) {
            std::size_t n = std::min(size, c_.buffered.size() - used_);
            std::memcpy(ptr, c_.buffered.data() + used_, n);
            used_ += n;
            return static_cast<ssize_t>(n);
        }
        if (!Wait(POLLIN)) return -1;
        return Retry([&] { return recv(c_.fd, ptr, size, 0); });
    }
    ssize_t write(const char* ptr, size_t size) override {
        if (!Wait(POLLOUT)) return -1;
        return Retry([&] { return send(c_.fd, ptr, size, MSG_NOSIGNAL); });
    }
    void get_remote_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        getpeername(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        AddressOf(addr, ip, port);
    }
    void get_local_ip_and_port(std::string& ip, int& port) const override {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        getsockname(c_.fd, reinterpret_cast<sockaddr*>(&addr), &len);
        AddressOf(addr, ip, port);
    }
    socket_t socket() const override { return c_.fd; }

  private:
    bool Wait(short events) const {
        for (;;) {
            std::int64_t left = c_.deadlineMs - clock_.MonotonicMs();
            if (left <= 0) return false;
            pollfd p{c_.fd, events, 0};
            int rc = poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, ioTimeoutMs_)));
            if (rc < 0 && errno == EINTR) continue;
            return rc > 0;
        }
    }
    template <class Io>
    static ssize_t Retry(Io io) {
        ssize_t n;
        do {
            n = io();
        } while (n < 0 && errno == EINTR);
        return n;
    }

    GateConnection& c_;
    platform::IClock& clock_;
    int ioTimeoutMs_;
    std::size_t used_ = 0;
};

}  // namespace

void GatedHttpServer::SetServing(bool serving) {
    // Any value but INVALID_SOCKET; httplib itself never uses it while it does not listen.
    svr_sock_ = serving ? std::numeric_limits<int>::max() : INVALID_SOCKET;
}

bool GatedHttpServer::OpenEnded(const std::string& head) const {
    for (const std::string& path : openEndedPaths_) {
        const std::string line = "GET " + path;
        if (head.compare(0, line.size(), line) != 0 || head.size() <= line.size()) continue;
        const char next = head[line.size()];
        if (next == ' ' || next == '?') return true;
    }
    return false;
}

bool GatedHttpServer::Serve(GateConnection& c) {
    if (OpenEnded(c.buffered)) c.deadlineMs = std::numeric_limits<std::int64_t>::max();
    bool closed = false;
    bool ok;
    {
        GateStream stream(c, clock_, ioTimeoutMs_);
        ok = process_request(stream, false, closed, nullptr);
    }
    return ok && !closed;
}

}  // namespace zeb::web
