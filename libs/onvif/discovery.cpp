#include "onvif/discovery.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/rand.h>
#include <algorithm>
#include <chrono>
#include <sstream>

#include "onvif/address.h"
#include "onvif/envelope.h"
#include "platform/text_rules.h"
#include "scout/location_check.h"

namespace zeb::onvif {

namespace {

constexpr char kIpv6Group[] = "ff02::c";
constexpr int kSendGapMs = 300;
constexpr std::size_t kMaxScopes = 32;
constexpr std::size_t kMaxXAddrs = 8;

std::vector<std::string> Words(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string w; in >> w;) out.push_back(std::move(w));
    return out;
}

// "onvif://www.onvif.org/name/Front%20Door" -> "Front Door" for prefix "name/".
std::string ScopeValue(const std::vector<std::string>& scopes, std::string_view kind) {
    const std::string prefix = "onvif://www.onvif.org/" + std::string(kind) + "/";
    for (const std::string& s : scopes)
        if (s.rfind(prefix, 0) == 0)
            return platform::CleanCameraText(platform::PercentDecode(s.substr(prefix.size())));
    return {};
}

std::string NewMessageId() {
    unsigned char r[16];
    if (RAND_bytes(r, sizeof(r)) != 1) return {};
    r[6] = static_cast<unsigned char>((r[6] & 0x0f) | 0x40);
    r[8] = static_cast<unsigned char>((r[8] & 0x3f) | 0x80);
    char text[64];
    std::snprintf(text, sizeof(text),
                  "urn:uuid:%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x",
                  r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7], r[8], r[9], r[10], r[11], r[12],
                  r[13], r[14], r[15]);
    return text;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0) close(fd);
    }
};

std::int64_t SteadyMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

std::string ProbeEnvelope(const std::string& messageId) {
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
           "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""
           " xmlns:a=\"http://schemas.xmlsoap.org/ws/2004/08/addressing\""
           " xmlns:d=\"http://schemas.xmlsoap.org/ws/2005/04/discovery\""
           " xmlns:dn=\"http://www.onvif.org/ver10/network/wsdl\"><s:Header>"
           "<a:Action s:mustUnderstand=\"1\">http://schemas.xmlsoap.org/ws/2005/04/discovery/Probe"
           "</a:Action><a:MessageID>" +
           messageId +
           "</a:MessageID><a:To s:mustUnderstand=\"1\">urn:schemas-xmlsoap-org:ws:2005:04:discovery"
           "</a:To></s:Header><s:Body><d:Probe><d:Types>dn:NetworkVideoTransmitter</d:Types>"
           "</d:Probe></s:Body></s:Envelope>";
}

bool ParseProbeMatches(std::string_view datagram, const std::string& messageId,
                       const std::string& sender, const std::vector<std::string>& ownAddresses,
                       bool allowLoopback, std::vector<DiscoveredDevice>* out) {
    Envelope env;
    std::string why;
    if (ParseEnvelope(datagram, {.maxBytes = 64 * 1024, .maxDepth = 16, .maxElements = 2000}, &env,
                      &why) != kOk)
        return false;
    const Element* matches = env.body.Child("ProbeMatches");
    if (matches == nullptr) return false;
    if (env.header.FindText("RelatesTo") != messageId) return false;
    for (const Element* m : matches->Children("ProbeMatch")) {
        const std::string types = m->FindText("Types");
        if (!types.empty() && types.find("NetworkVideoTransmitter") == std::string::npos) continue;
        DiscoveredDevice d;
        if (const Element* ref = m->Child("EndpointReference"))
            d.endpoint = platform::CleanCameraText(ref->FindText("Address"), 128);
        if (d.endpoint.empty()) continue;
        for (std::string& x : Words(m->FindText("XAddrs"))) {
            if (d.xaddrs.size() >= kMaxXAddrs) break;
            if (x.size() > 512 || !IsHttpUrl(x)) continue;
            if (scout::CheckLocation(x, sender, ownAddresses, allowLoopback) ==
                scout::LocationVerdict::kAllowed)
                d.xaddrs.push_back(std::move(x));
        }
        if (d.xaddrs.empty()) continue;
        for (std::string& s : Words(m->FindText("Scopes"))) {
            if (d.scopes.size() >= kMaxScopes) break;
            if (s.size() <= 256) d.scopes.push_back(platform::CleanCameraText(s, 256));
        }
        d.name = ScopeValue(d.scopes, "name");
        d.hardware = ScopeValue(d.scopes, "hardware");
        d.location = ScopeValue(d.scopes, "location");
        d.sender = sender;
        if (out != nullptr) out->push_back(std::move(d));
    }
    return true;
}

void MergeDevice(std::vector<DiscoveredDevice>& list, DiscoveredDevice device) {
    auto known = std::find_if(list.begin(), list.end(), [&](const DiscoveredDevice& d) {
        return d.endpoint == device.endpoint;
    });
    if (known == list.end()) {
        list.push_back(std::move(device));
        return;
    }
    auto add = [](std::vector<std::string>& to, const std::vector<std::string>& from,
                  std::size_t cap) {
        for (const std::string& v : from)
            if (to.size() < cap && std::find(to.begin(), to.end(), v) == to.end()) to.push_back(v);
    };
    add(known->xaddrs, device.xaddrs, kMaxXAddrs);
    add(known->scopes, device.scopes, kMaxScopes);
    for (auto [field, value] :
         {std::pair{&known->name, &device.name}, std::pair{&known->hardware, &device.hardware},
          std::pair{&known->location, &device.location}})
        if (field->empty()) *field = *value;
}

Status Discover(const DiscoverySettings& settings, const std::atomic<bool>* stop,
                std::vector<DiscoveredDevice>* out) {
    const std::string messageId = NewMessageId();
    if (messageId.empty()) return {kErrNetwork, "no random message id"};
    const std::string probe = ProbeEnvelope(messageId);
    Fd v4;
    v4.fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (v4.fd < 0) return {kErrNetwork, "no UDP socket"};
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(settings.port));
    if (inet_pton(AF_INET, settings.multicastAddress.c_str(), &to.sin_addr) != 1)
        return {kErrNetwork, "bad discovery address"};
    unsigned char ttl = 1, loop = 1;
    setsockopt(v4.fd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof(ttl));
    setsockopt(v4.fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof(loop));
    if (!settings.interfaceAddress.empty()) {
        in_addr ifaddr{};
        if (inet_pton(AF_INET, settings.interfaceAddress.c_str(), &ifaddr) != 1)
            return {kErrNetwork, "bad interface address"};
        setsockopt(v4.fd, IPPROTO_IP, IP_MULTICAST_IF, &ifaddr, sizeof(ifaddr));
    }
    Fd v6;
    sockaddr_in6 to6{};
    if (settings.ipv6) {
        v6.fd = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        to6.sin6_family = AF_INET6;
        to6.sin6_port = htons(static_cast<std::uint16_t>(settings.port));
        inet_pton(AF_INET6, kIpv6Group, &to6.sin6_addr);
        if (v6.fd >= 0) {
            int hops = 1;
            setsockopt(v6.fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof(hops));
        }
    }
    const std::vector<std::string> own =
        settings.policy.ownAddresses ? *settings.policy.ownAddresses : scout::InterfaceAddresses();
    std::vector<DiscoveredDevice> found;
    const std::int64_t start = SteadyMs();
    const std::int64_t end = start + settings.collectMs;
    int sent = 0;
    bool anySent = false;
    std::string buffer(settings.maxAnswerBytes + 1, '\0');
    while (!(stop != nullptr && stop->load())) {
        const std::int64_t now = SteadyMs();
        if (now >= end) break;
        if (sent < settings.sends && now >= start + sent * kSendGapMs) {
            anySent |=
                sendto(v4.fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to),
                       sizeof(to)) == static_cast<ssize_t>(probe.size());
            if (v6.fd >= 0)
                anySent |=
                    sendto(v6.fd, probe.data(), probe.size(), 0, reinterpret_cast<sockaddr*>(&to6),
                           sizeof(to6)) == static_cast<ssize_t>(probe.size());
            ++sent;
        }
        pollfd fds[2] = {{v4.fd, POLLIN, 0}, {v6.fd, POLLIN, 0}};
        const std::int64_t nextSend = sent < settings.sends ? start + sent * kSendGapMs : end;
        const int wait =
            static_cast<int>(std::clamp<std::int64_t>(std::min(nextSend, end) - now, 0, 200));
        if (poll(fds, v6.fd >= 0 ? 2 : 1, wait) <= 0) continue;
        for (const pollfd& p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0) continue;
            sockaddr_storage from{};
            socklen_t fromLen = sizeof(from);
            ssize_t n = recvfrom(p.fd, buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromLen);
            if (n <= 0 || static_cast<std::size_t>(n) > settings.maxAnswerBytes) continue;
            char host[INET6_ADDRSTRLEN] = {};
            if (from.ss_family == AF_INET)
                inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(&from)->sin_addr, host,
                          sizeof(host));
            else
                inet_ntop(AF_INET6, &reinterpret_cast<sockaddr_in6*>(&from)->sin6_addr, host,
                          sizeof(host));
            std::vector<DiscoveredDevice> matches;
            ParseProbeMatches(std::string_view(buffer.data(), static_cast<std::size_t>(n)),
                              messageId, host, own, settings.policy.allowLoopback, &matches);
            for (DiscoveredDevice& d : matches)
                if (found.size() < settings.maxDevices ||
                    std::any_of(found.begin(), found.end(), [&](const DiscoveredDevice& f) {
                        return f.endpoint == d.endpoint;
                    }))
                    MergeDevice(found, std::move(d));
        }
    }
    if (out != nullptr) *out = std::move(found);
    if (stop != nullptr && stop->load()) return {kErrStopped, "stopped"};
    if (!anySent) return {kErrNetwork, "the probe could not be sent"};
    return {};
}

}  // namespace zeb::onvif
