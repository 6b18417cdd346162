#include "platform/window_endpoint.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <cerrno>

#include "platform/local_socket.h"

namespace zeb::platform {

namespace {

constexpr std::uint32_t kMagic = 0x5A454257;  // "ZEBW"

struct FrameHeader {
    std::uint32_t magic;
    std::uint32_t kind;
    std::uint64_t code;
    std::uint32_t length;
    std::uint32_t reserved;
};

}  // namespace

std::string EndpointPath(const std::string& folder, const std::string& name) {
    static const char* hex = "0123456789ABCDEF";
    std::string file;
    for (unsigned char c : name) {
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
            c == '_' || c == '-') {
            file.push_back(static_cast<char>(c));
        } else {
            file.push_back('%');
            file.push_back(hex[c >> 4]);
            file.push_back(hex[c & 15]);
        }
    }
    return folder + "/" + file + ".sock";
}

SocketWindowDirectory::SocketWindowDirectory(std::string folder, int timeoutMs)
    : folder_(std::move(folder)), timeoutMs_(timeoutMs) {}

bool SocketWindowDirectory::WindowExists(const std::string& name) {
    int fd = ConnectLocal(EndpointPath(folder_, name));
    if (fd < 0) return false;
    bool same = PeerIsSameUser(fd);
    close(fd);
    return same;
}

bool SocketWindowDirectory::Request(const std::string& name, EndpointRequest kind,
                                    std::uintptr_t code, const std::string& data, LRESULT* answer) {
    if (data.size() > kMaxCopyData) return false;
    int fd = ConnectLocal(EndpointPath(folder_, name));
    if (fd < 0) return false;
    bool ok = PeerIsSameUser(fd);
    if (ok) {
        SetSocketTimeouts(fd, timeoutMs_);
        FrameHeader h{kMagic, static_cast<std::uint32_t>(kind), code,
                      static_cast<std::uint32_t>(data.size()), 0};
        std::int64_t result = 0;
        ok = SendAll(fd, &h, sizeof(h)) && SendAll(fd, data.data(), data.size()) &&
             RecvAll(fd, &result, sizeof(result));
        if (ok && answer != nullptr) *answer = static_cast<LRESULT>(result);
    }
    close(fd);
    return ok;
}

bool SocketWindowDirectory::PostClose(const std::string& name) {
    return Request(name, EndpointRequest::Close, 0, {}, nullptr);
}

bool SocketWindowDirectory::PostDestroy(const std::string& name) {
    return Request(name, EndpointRequest::Destroy, 0, {}, nullptr);
}

LRESULT SocketWindowDirectory::SendCopyData(const std::string& name, std::uintptr_t code,
                                            const std::string& data, bool* ok) {
    LRESULT answer = 0;
    bool sent = Request(name, EndpointRequest::CopyData, code, data, &answer);
    if (ok != nullptr) *ok = sent;
    return sent ? answer : 0;
}

WindowEndpoint::~WindowEndpoint() {
    CloseEndpoint();
}

bool WindowEndpoint::Open(const std::string& folder, const std::string& name, Handler handler) {
    CloseEndpoint();
    if (folder.empty()) return false;
    std::string path = EndpointPath(folder, name);
    int fd = ListenLocal(path, 16);
    if (fd < 0) return false;
    if (pipe2(wakeFd_, O_CLOEXEC) != 0) {
        close(fd);
        RemoveLocalSocket(path);
        return false;
    }
    listenFd_ = fd;
    path_ = path;
    handler_ = std::move(handler);
    thread_ = std::thread([this] { Serve(); });
    return true;
}

void WindowEndpoint::CloseEndpoint() {
    if (listenFd_ < 0) return;
    char b = 1;
    if (write(wakeFd_[1], &b, 1) < 0) {
    }
    if (thread_.joinable()) thread_.join();
    close(listenFd_);
    close(wakeFd_[0]);
    close(wakeFd_[1]);
    listenFd_ = -1;
    wakeFd_[0] = wakeFd_[1] = -1;
    // Remove our socket file only if it is still ours (not replaced by a new owner).
    RemoveLocalSocket(path_);
    path_.clear();
}

void WindowEndpoint::Serve() {
    for (;;) {
        pollfd fds[2] = {{listenFd_, POLLIN, 0}, {wakeFd_[0], POLLIN, 0}};
        int n = poll(fds, 2, -1);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 || (fds[1].revents & POLLIN) != 0) return;
        if ((fds[0].revents & POLLIN) == 0) continue;
        int client = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        ServeClient(client);
        close(client);
    }
}

void WindowEndpoint::ServeClient(int fd) {
    if (!PeerIsSameUser(fd)) return;  // only the same user is served
    SetSocketTimeouts(fd, 2000);
    FrameHeader h{};
    if (!RecvAll(fd, &h, sizeof(h)) || h.magic != kMagic || h.length > kMaxCopyData) return;
    if (h.kind < 1 || h.kind > 4) return;
    std::string data(h.length, '\0');
    if (h.length > 0 && !RecvAll(fd, data.data(), data.size())) return;
    std::int64_t result = 0;
    auto kind = static_cast<EndpointRequest>(h.kind);
    if (kind != EndpointRequest::Ping && handler_)
        result = handler_(kind, static_cast<std::uintptr_t>(h.code), data);
    SendAll(fd, &result, sizeof(result));
}

}  // namespace zeb::platform
