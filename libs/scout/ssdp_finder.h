// ScoutModule's finder: one worker thread per search sends M-SEARCH, collects
// the answers for a fixed time, reads each new device's description and posts
// the device, then the search's end, to the controller's loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contracts/upnp_finder.h"

namespace zeb::logging {
class ILogSink;
}

namespace zeb::scout {

struct ScoutSettings {
    // Where M-SEARCH goes: the SSDP group, or a unicast address (a test peer).
    std::string searchAddress = "239.255.255.250";
    std::uint16_t searchPort = 1900;
    // IPv4 address of the interface multicast leaves by; empty = the system's route.
    std::string interfaceAddress;
    std::string searchTarget = "upnp:rootdevice";
    int mx = 2;           // seconds a device may wait before it answers
    int sends = 2;        // M-SEARCH copies (UDP may lose one)
    int searchMs = 4000;  // how long answers are collected
    int ttl = 2;
    int maxDevices = 64;  // per search
    std::size_t maxDescriptionBytes = 256 * 1024;
    long fetchTimeoutMs = 3000;
    // Descriptions are read only from the address that answered, never from this
    // machine. Tests serve devices on loopback and switch this on.
    bool allowLoopbackDevices = false;
    // This machine's IPv4 addresses, asked once per search; unset: InterfaceAddresses().
    std::function<std::vector<std::string>()> ownAddresses;
};

class SsdpDeviceFinder final : public CASyncUPnPDeviceFinder {
  public:
    // post runs a task on the controller's loop; every callback goes through it.
    SsdpDeviceFinder(ScoutSettings settings, LoopPoster post, logging::ILogSink* log = nullptr);
    ~SsdpDeviceFinder() override;
    SsdpDeviceFinder(const SsdpDeviceFinder&) = delete;
    SsdpDeviceFinder& operator=(const SsdpDeviceFinder&) = delete;

    int Initialize(std::unique_ptr<CAsyncUpnpDeviceFinderImpl> pCallback) override;
    int ProcessAsyncFind() override;
    int StopAsyncFindIfStarted() override;
    int ClearDevice() override;
    int Finalize() override;

    bool Searching() const { return worker_.joinable(); }

  private:
    // What the posted tasks reach; only touched on the loop thread.
    struct Core {
        std::unique_ptr<CAsyncUpnpDeviceFinderImpl> callback;
        std::uint64_t generation = 0;
    };

    void Search(std::uint64_t generation);
    void Deliver(std::uint64_t generation, UPnPDevicePtr device);
    void DeliverEnd(std::uint64_t generation);
    void Log(const std::string& line);

    ScoutSettings settings_;
    LoopPoster post_;
    logging::ILogSink* log_;
    std::shared_ptr<Core> core_;
    std::atomic<bool> stop_{false};
    std::thread worker_;
};

}  // namespace zeb::scout
