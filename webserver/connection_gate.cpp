#include "webserver/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace zeb::web {
namespace {

constexpr int kTickMs = 100;  // deadlines are checked at least this often while any is open

const char kTooLarge[] =
    "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: "
    "close\r\n\r\n";
const char kTimedOut[] =
    "HTTP/1.1 408 Request Timeout\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

std::string PeerAddress(const sockaddr_storage& addr) {
    char text[INET6_ADDRSTRLEN] = {};
    if (addr.ss_family == AF_INET)
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in&>(addr).sin_addr, text, sizeof text);
    else if (addr.ss_family == AF_INET6)
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6&>(addr).sin6_addr, text,
                  sizeof text);
    return text;
}

// The end of the head ("\r\n\r\n" or a bare "\n\n"), or npos.
std::size_t HeadEnd(const std::string& data) {
    std::size_t crlf = data.find("\r\n\r\n");
    std::size_t lf = data.find("\n\n");
    if (crlf != std::string::npos && (lf == std::string::npos || crlf + 1 < lf)) return crlf + 4;
    return lf == std::string::npos ? std::string::npos : lf + 2;
}

// Content-Length of a head; -1 when the body's length is not given that way or the
// client waits for "100 Continue" before it sends the body.
long long BodyLength(const std::string& head) {
    long long length = 0;
    std::size_t at = 0;
    while ((at = head.find('\n', at)) != std::string::npos) {
        ++at;
        std::size_t colon = head.find(':', at);
        std::size_t eol = head.find('\n', at);
        if (colon == std::string::npos || colon > eol) continue;
        std::string name = head.substr(at, colon - at);
        std::transform(name.begin(), name.end(), name.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        if (name == "transfer-encoding" || name == "expect") return -1;
        if (name == "content-length") length = std::strtoll(head.c_str() + colon + 1, nullptr, 10);
    }
    return length;
}

void SendBestEffort(int fd, const char* text) {
    [[maybe_unused]] ssize_t n = send(fd, text, std::strlen(text), MSG_NOSIGNAL | MSG_DONTWAIT);
}

}  // namespace

struct ConnectionGate::Workers {
    explicit Workers(int n) : pool(static_cast<std::size_t>(n)) {}
    httplib::ThreadPool pool;
};

void SetExclusiveListenOptions(int fd) {
    int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
}

ConnectionGate::ConnectionGate(GateLimits limits, platform::IClock& clock, Handler handler)
    : limits_(limits), clock_(clock), handler_(std::move(handler)) {
    if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

ConnectionGate::~ConnectionGate() {
    Stop();
    if (listenFd_ >= 0) close(listenFd_);
    for (int fd : wake_)
        if (fd >= 0) close(fd);
}

int ConnectionGate::Bind(const std::string& address, int port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    if (wake_[0] < 0 ||
        getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0)
        return -1;
    for (addrinfo* ai = found; ai && listenFd_ < 0; ai = ai->ai_next) {
        int fd =
            socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
        if (fd < 0) continue;
        SetExclusiveListenOptions(fd);
        if (bind(fd, ai->ai_addr, ai->ai_addrlen) == 0 && listen(fd, limits_.backlog) == 0)
            listenFd_ = fd;
        else
            close(fd);
    }
    freeaddrinfo(found);
    if (listenFd_ < 0) return -1;
    sockaddr_storage bound{};
    socklen_t len = sizeof bound;
    getsockname(listenFd_, reinterpret_cast<sockaddr*>(&bound), &len);
    return bound.ss_family == AF_INET6
               ? ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port)
               : ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

void ConnectionGate::Stop() {
    stop_ = true;
    Wake();
}

void ConnectionGate::Wake() {
    if (wake_[1] < 0) return;
    [[maybe_unused]] ssize_t n = write(wake_[1], "x", 1);
}

bool ConnectionGate::Run() {
    if (listenFd_ < 0) return false;
    workers_ = std::make_unique<Workers>(limits_.workers);
    std::map<int, GateConnection> pending;
    std::vector<pollfd> fds;
    while (!stop_) {
        fds.assign({{listenFd_, POLLIN, 0}, {wake_[0], POLLIN, 0}});
        for (const auto& [fd, p] : pending) fds.push_back({fd, POLLIN, 0});
        // Nothing pending, no deadline: sleep until a connection or a wake.
        if (poll(fds.data(), fds.size(), pending.empty() ? -1 : kTickMs) < 0 && errno != EINTR)
            break;
        char drain[64];
        while (read(wake_[0], drain, sizeof drain) > 0) {
        }
        TakeReturned(pending);
        for (std::size_t i = 2; i < fds.size(); ++i) {
            if (fds[i].revents == 0) continue;
            auto it = pending.find(fds[i].fd);
            if (it != pending.end() && !ReadMore(it->second)) pending.erase(it);
        }
        std::int64_t now = clock_.MonotonicMs();
        for (auto it = pending.begin(); it != pending.end();) {
            if (now < it->second.deadlineMs) {
                ++it;
                continue;
            }
            if (!it->second.buffered.empty()) SendBestEffort(it->first, kTimedOut);
            Close(it->first, it->second.peer);
            it = pending.erase(it);
        }
        if (fds[0].revents & POLLIN) Accept(pending);
    }
    workers_->pool.shutdown();  // lets running requests end
    workers_.reset();
    TakeReturned(pending);
    for (const auto& [fd, p] : pending) Close(fd, p.peer);
    return true;
}

void ConnectionGate::Accept(std::map<int, GateConnection>& pending) {
    // Takes everything queued, so that a flood is refused at once instead of waiting.
    for (;;) {
        sockaddr_storage addr{};
        socklen_t len = sizeof addr;
        int fd = accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len,
                         SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        std::string peer = PeerAddress(addr);
        auto count = perAddress_.find(peer);
        bool peerFull = count != perAddress_.end() && count->second >= limits_.perAddress;
        if ((peerFull || live_ >= limits_.total) &&
            !EvictOldest(pending, peerFull ? &peer : nullptr)) {
            close(fd);
            continue;
        }
        ++perAddress_[peer];
        ++live_;
        GateConnection c;
        c.fd = fd;
        c.peer = peer;
        c.deadlineMs = clock_.MonotonicMs() + limits_.requestMs;
        pending.emplace(fd, std::move(c));
    }
}

bool ConnectionGate::EvictOldest(std::map<int, GateConnection>& pending, const std::string* peer) {
    auto oldest = pending.end();
    for (auto it = pending.begin(); it != pending.end(); ++it)
        if ((!peer || it->second.peer == *peer) &&
            (oldest == pending.end() || it->second.deadlineMs < oldest->second.deadlineMs))
            oldest = it;
    if (oldest == pending.end()) return false;
    Close(oldest->first, oldest->second.peer);
    pending.erase(oldest);
    return true;
}

bool ConnectionGate::ReadMore(GateConnection& c) {
    char buf[4096];
    for (;;) {
        ssize_t n = recv(c.fd, buf, sizeof buf, 0);
        if (n > 0) {
            c.buffered.append(buf, static_cast<std::size_t>(n));
            if (c.buffered.size() > limits_.maxHead + limits_.maxEarlyBody) break;
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        if (n < 0 && errno == EINTR) continue;
        Close(c.fd, c.peer);  // the peer closed or failed
        return false;
    }
    std::size_t head = HeadEnd(c.buffered);
    if ((head == std::string::npos && c.buffered.size() > limits_.maxHead) ||
        (head != std::string::npos && head > limits_.maxHead)) {
        SendBestEffort(c.fd, kTooLarge);
        Close(c.fd, c.peer);
        return false;
    }
    if (head == std::string::npos) return true;
    long long body = BodyLength(c.buffered.substr(0, head));
    bool early = body >= 0 && static_cast<std::size_t>(body) <= limits_.maxEarlyBody;
    if (early && c.buffered.size() < head + static_cast<std::size_t>(body)) return true;
    Dispatch(std::move(c));
    return false;
}

void ConnectionGate::Dispatch(GateConnection&& c) {
    auto conn = std::make_shared<GateConnection>(std::move(c));
    conn->deadlineMs = clock_.MonotonicMs() + limits_.workerRequestMs;
    workers_->pool.enqueue([this, conn] {
        bool keep = !stop_ && handler_(*conn);
        {
            std::lock_guard<std::mutex> lock(returnedMutex_);
            returned_.emplace_back(std::move(*conn), keep);
        }
        Wake();
    });
}

void ConnectionGate::TakeReturned(std::map<int, GateConnection>& pending) {
    std::vector<std::pair<GateConnection, bool>> back;
    {
        std::lock_guard<std::mutex> lock(returnedMutex_);
        back.swap(returned_);
    }
    for (auto& [conn, keep] : back) {
        if (!keep || stop_) {
            Close(conn.fd, conn.peer);
            continue;
        }
        conn.deadlineMs = clock_.MonotonicMs() + limits_.requestMs;
        int fd = conn.fd;
        // A pipelined request may be buffered whole already.
        if (ReadMore(conn)) pending.emplace(fd, std::move(conn));
    }
}

void ConnectionGate::Close(int fd, const std::string& peer) {
    close(fd);
    --live_;
    auto it = perAddress_.find(peer);
    if (it != perAddress_.end() && --it->second <= 0) perAddress_.erase(it);
}

}  // namespace zeb::web
