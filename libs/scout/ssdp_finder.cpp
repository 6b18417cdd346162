#include "scout/ssdp_finder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <utility>

#include "contracts/log_sink.h"
#include "scout/description.h"
#include "scout/http_fetch.h"
#include "scout/location_check.h"
#include "scout/ssdp.h"

namespace zeb::scout {

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kSendSpacing = std::chrono::milliseconds(300);
constexpr int kPollSliceMs = 100;

class Socket {
  public:
    Socket() : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {}
    ~Socket() {
        if (fd_ >= 0) close(fd_);
    }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int fd() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

SsdpDeviceFinder::SsdpDeviceFinder(ScoutSettings settings, LoopPoster post, logging::ILogSink* log)
    : settings_(std::move(settings)), post_(std::move(post)), log_(log) {}

SsdpDeviceFinder::~SsdpDeviceFinder() {
    Finalize();
}

int SsdpDeviceFinder::Initialize(std::unique_ptr<CAsyncUpnpDeviceFinderImpl> pCallback) {
    if (!pCallback || !post_) return -1;
    StopAsyncFindIfStarted();
    core_ = std::make_shared<Core>();
    core_->callback = std::move(pCallback);
    return 0;
}

int SsdpDeviceFinder::ProcessAsyncFind() {
    if (!core_) return -1;
    StopAsyncFindIfStarted();
    std::uint64_t generation = ++core_->generation;
    worker_ = std::thread([this, generation] { Search(generation); });
    return 0;
}

int SsdpDeviceFinder::StopAsyncFindIfStarted() {
    if (worker_.joinable()) {
        stop_ = true;
        worker_.join();
        stop_ = false;
    }
    // Whatever the stopped search has posted but not yet delivered is dropped.
    if (core_) ++core_->generation;
    return 0;
}

int SsdpDeviceFinder::ClearDevice() {
    if (core_ && core_->callback) core_->callback->ClearDevice();
    return 0;
}

int SsdpDeviceFinder::Finalize() {
    StopAsyncFindIfStarted();
    core_.reset();
    return 0;
}

void SsdpDeviceFinder::Log(const std::string& line) {
    if (log_) log_->WriteLog("[scout] " + line, 0);
}

void SsdpDeviceFinder::Deliver(std::uint64_t generation, UPnPDevicePtr device) {
    post_([weak = std::weak_ptr<Core>(core_), generation, device = std::move(device)] {
        auto core = weak.lock();
        if (!core || core->generation != generation || !core->callback) return;
        std::wstring udn;
        // A device answers for each of its search targets; it is reported once.
        if (device->get_UniqueDeviceName(&udn) && core->callback->FindDeviceByUDN(udn) >= 0) return;
        core->callback->AddDevice(device);
    });
}

void SsdpDeviceFinder::DeliverEnd(std::uint64_t generation) {
    post_([weak = std::weak_ptr<Core>(core_), generation] {
        auto core = weak.lock();
        if (!core || core->generation != generation || !core->callback) return;
        core->callback->SearchComplete();
    });
}

void SsdpDeviceFinder::Search(std::uint64_t generation) {
    Socket sock;
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(settings_.searchPort);
    if (sock.fd() < 0 || inet_pton(AF_INET, settings_.searchAddress.c_str(), &dest.sin_addr) != 1) {
        Log("cannot search at " + settings_.searchAddress);
        DeliverEnd(generation);
        return;
    }
    if (IN_MULTICAST(ntohl(dest.sin_addr.s_addr))) {
        unsigned char ttl = static_cast<unsigned char>(settings_.ttl);
        setsockopt(sock.fd(), IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
        in_addr ifAddr{};
        if (!settings_.interfaceAddress.empty() &&
            inet_pton(AF_INET, settings_.interfaceAddress.c_str(), &ifAddr) == 1)
            setsockopt(sock.fd(), IPPROTO_IP, IP_MULTICAST_IF, &ifAddr, sizeof(ifAddr));
    }
    const std::string request =
        BuildMSearch(settings_.searchAddress + ":" + std::to_string(settings_.searchPort),
                     settings_.searchTarget, settings_.mx);
    const FetchLimits limits{settings_.maxDescriptionBytes, settings_.fetchTimeoutMs};

    const std::vector<std::string> own =
        settings_.ownAddresses ? settings_.ownAddresses() : InterfaceAddresses();

    std::set<std::string> seen;  // locations and device names already handled
    int devices = 0;
    // One answer from sender: a new device's description is read and the device posted.
    auto handle = [&](std::string_view datagram, const std::string& sender) {
        auto answer = ParseSsdpResponse(datagram);
        if (!answer) return;
        auto verdict = CheckLocation(answer->location, sender, own, settings_.allowLoopbackDevices);
        if (verdict != LocationVerdict::kAllowed) {
            // Logged once per sender and location; the location stays open to its own device.
            if (seen.insert("refused " + sender + " " + answer->location).second)
                Log("refused location " + answer->location + " from " + sender + " (" +
                    VerdictText(verdict) + ")");
            return;
        }
        std::string udn = UdnFromUsn(answer->usn);
        if (!seen.insert(answer->location).second) return;
        if (!udn.empty() && !seen.insert(udn).second) return;
        if (devices >= settings_.maxDevices) return;
        auto body = HttpGet(answer->location, limits, &stop_);
        if (!body) {
            if (!stop_) Log("no description at " + answer->location);
            return;
        }
        auto info = ParseDeviceDescription(*body, answer->location);
        if (!info) {
            Log("unusable description at " + answer->location);
            return;
        }
        if (info->udn.empty()) info->udn = Utf8ToWide(udn);
        ++devices;
        Deliver(generation, std::make_shared<UPnPDevice>(std::move(*info)));
    };
    // Reads one datagram, waiting up to waitMs; false when none came.
    auto receive = [&](int waitMs) {
        pollfd p{sock.fd(), POLLIN, 0};
        if (poll(&p, 1, waitMs) <= 0) return false;
        char buf[kMaxSsdpDatagram + 1];
        sockaddr_in from{};
        socklen_t fromLen = sizeof(from);
        ssize_t n =
            recvfrom(sock.fd(), buf, sizeof(buf), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        char sender[INET_ADDRSTRLEN] = "";
        if (n > 0 && inet_ntop(AF_INET, &from.sin_addr, sender, sizeof(sender)) != nullptr)
            handle(std::string_view(buf, static_cast<std::size_t>(n)), sender);
        return true;
    };

    int sent = 0;
    const auto deadline = Clock::now() + std::chrono::milliseconds(settings_.searchMs);
    auto nextSend = Clock::now();
    while (!stop_ && Clock::now() < deadline) {
        if (sent < settings_.sends && Clock::now() >= nextSend) {
            if (sendto(sock.fd(), request.data(), request.size(), 0,
                       reinterpret_cast<const sockaddr*>(&dest), sizeof(dest)) < 0)
                Log("M-SEARCH to " + settings_.searchAddress + " not sent");
            ++sent;
            nextSend = Clock::now() + kSendSpacing;
        }
        receive(kPollSliceMs);
    }
    // Answers that came in time are not lost to slow descriptions before them.
    while (!stop_ && receive(0)) {
    }
    if (!stop_) DeliverEnd(generation);
}

}  // namespace zeb::scout
