// The ONVIF device simulator (tests/support/onvif_sim.py) as a test's peer:
// started with its arguments, its ports read, controlled over its HTTP port.
#pragma once

#include <curl/curl.h>

#include <cstdio>
#include <string>
#include <vector>

#include "contracts/onvif_client.h"
#include "hostreg/peer_process.h"

namespace zeb::test {

class OnvifSimPeer {
  public:
    bool Start(std::vector<std::string> args) {
        std::vector<std::string> argv = {"/usr/bin/python3", ZEB_ONVIF_SIM};
        argv.insert(argv.end(), args.begin(), args.end());
        if (!peer_.Start(argv)) return false;
        auto line = peer_.WaitForLine("ONVIF ", 20000);
        return line && std::sscanf(line->c_str(), "ONVIF %d %d", &http_, &udp_) == 2;
    }
    int HttpPort() const { return http_; }
    int DiscoveryPort() const { return udp_; }
    std::string DeviceUrl() const {
        return "http://127.0.0.1:" + std::to_string(http_) + "/onvif/device_service";
    }
    // GET /sim/<what>; the answer's body ("" on failure).
    std::string Control(const std::string& what) const {
        std::string body;
        CURL* h = curl_easy_init();
        if (h == nullptr) return body;
        const std::string url = "http://127.0.0.1:" + std::to_string(http_) + "/sim/" + what;
        curl_easy_setopt(h, CURLOPT_URL, url.c_str());
        curl_easy_setopt(h, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, 5000L);
        curl_easy_setopt(
            h, CURLOPT_WRITEFUNCTION, +[](char* d, size_t s, size_t n, void* u) {
                static_cast<std::string*>(u)->append(d, s * n);
                return s * n;
            });
        curl_easy_setopt(h, CURLOPT_WRITEDATA, &body);
        curl_easy_perform(h);
        curl_easy_cleanup(h);
        return body;
    }
    // One counter of /sim/stats ("renew", "create", "unsubscribe", "subscriptions", ...).
    int Stat(const std::string& name) const {
        const std::string stats = "\n" + Control("stats");
        auto at = stats.find("\n" + name + " ");
        return at == std::string::npos ? -1 : std::atoi(stats.c_str() + at + name.size() + 2);
    }

  private:
    PeerProcess peer_;
    int http_ = 0, udp_ = 0;
};

// A probe to the simulator's unicast discovery port on loopback.
inline onvif::DiscoverySettings UnicastDiscovery(int port, int collectMs) {
    onvif::DiscoverySettings s;
    s.multicastAddress = "127.0.0.1";
    s.port = port;
    s.ipv6 = false;
    s.collectMs = collectMs;
    s.policy.allowLoopback = true;
    return s;
}

}  // namespace zeb::test
