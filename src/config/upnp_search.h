// The UPnP device search as the recorder drives it: the finder's life, the
// callback object, host and port from a device's presentation URL, and the
// entries of searchdevice.xml. Every call runs on the controller's loop thread
// (the finder delivers its callbacks there).
#pragma once

#include <memory>
#include <string>

#include "config/silverlight_menu.h"
#include "contracts/log_sink.h"
#include "contracts/upnp_finder.h"

namespace zeb::config {

// Host and port of the device's presentation URL: 0, or -1 when there is no
// device or no host (host and port are then left as they were).
int ParsePresentationURL(const scout::IUPnPDevice* device, std::string* host, std::string* port);

// Appends one "searchdevice" entry to searchdevice.xml, in a document of its own;
// the first device of a search (searchCount 1 or less) first removes every entry.
// A file that does not load, or a failed save, records nothing; a failed re-indent
// is logged to log (when given).
void AddSearchDevice(CSilverlightMenu& config, logging::ILogSink* log, int searchCount, int index,
                     const std::string& model, const std::string& host, const std::string& port);

class UPnPSearch {
  public:
    UPnPSearch(CSilverlightMenu& config, logging::ILogSink& log,
               scout::UPnPFinderFactory makeFinder);
    ~UPnPSearch();
    UPnPSearch(const UPnPSearch&) = delete;
    UPnPSearch& operator=(const UPnPSearch&) = delete;

    // Always 1: makes and initialises the finder; no search starts here.
    int Init_UPnPDevice_forSearch();
    // 1001 search (re)started; -1005 no finder.
    int RestartDeviceSearch();
    void StopDeviceSearch();
    // 1 the finder was released; 0 there was none.
    int Unload_SearchUPnPDeviceList();
    void OnUPnPDeviceFound(const scout::IUPnPDevice& device);

    bool HasFinder() const { return m_pUPnPFinder != nullptr; }
    // Devices reported since the last search start.
    int SearchCount() const { return m_nSearchCount; }

  private:
    CSilverlightMenu& config_;
    logging::ILogSink& log_;
    int m_nSearchCount = 0;
    scout::UPnPFinderFactory makeFinder_;
    std::unique_ptr<scout::CASyncUPnPDeviceFinder> m_pUPnPFinder;
};

}  // namespace zeb::config
