// The ONVIF camera search beside the UPnP one: started by the same
// "act=SearchDevice", it probes on a worker thread of its own and writes what
// answered to onvifdevice.xml (searchdevice.xml stays the UPnP search's). The
// file is written on the loop thread, replaced atomically.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config/silverlight_menu.h"
#include "contracts/log_sink.h"
#include "contracts/onvif_client.h"
#include "contracts/upnp_finder.h"

namespace zeb::config {

inline constexpr char kOnvifDeviceXml[] = "onvifdevice.xml";

// A discovery run (the ONVIF client's Discover, or a test's).
using OnvifDiscover =
    std::function<onvif::Status(const onvif::DiscoverySettings&, const std::atomic<bool>*,
                                std::vector<onvif::DiscoveredDevice>*)>;

// onvifdevice.xml with one "onvifdevice" entry per device (index, name, model,
// address, port, device service address, location); false when it was not saved.
bool WriteOnvifDevices(const std::string& path,
                       const std::vector<onvif::DiscoveredDevice>& devices);

class OnvifSearch {
  public:
    // discover empty: no ONVIF search (Start answers -1).
    OnvifSearch(CSilverlightMenu& config, logging::ILogSink& log, scout::LoopPoster post,
                OnvifDiscover discover, onvif::DiscoverySettings settings = {});
    ~OnvifSearch();
    OnvifSearch(const OnvifSearch&) = delete;
    OnvifSearch& operator=(const OnvifSearch&) = delete;

    // Loop thread. Stops a running search and starts one: 0, or -1 without discovery.
    int Start();
    // Loop thread. Nothing of a stopped search is written afterwards.
    void Stop();
    // Searches whose file was written (tests).
    int Completed() const { return completed_.load(); }

  private:
    CSilverlightMenu& config_;
    logging::ILogSink& log_;
    scout::LoopPoster post_;
    OnvifDiscover discover_;
    onvif::DiscoverySettings settings_;
    std::atomic<bool> stop_{false};
    std::shared_ptr<std::atomic<int>> generation_ = std::make_shared<std::atomic<int>>(0);
    std::atomic<int> completed_{0};
    std::thread worker_;
};

}  // namespace zeb::config
