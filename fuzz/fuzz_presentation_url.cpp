// The UPnP side: an SSDP answer, the device description behind it, its
// presentation URL resolved and taken apart into host and port, and the entry
// the recorder adds to searchdevice.xml for it.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "config/upnp_search.h"
#include "recorder_env.h"
#include "scout/description.h"
#include "scout/ssdp.h"

// Input: an SSDP datagram, a line "--", then a description document; without the
// separator the whole input is both, and also a presentation URL by itself.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto& env = zeb::fuzz::RecorderEnv::Get();
    const std::string input = zeb::fuzz::InputText(data, size);
    const std::size_t cut = input.find("\n--\n");
    const std::string_view datagram =
        std::string_view(input).substr(0, cut == std::string::npos ? input.size() : cut);
    const std::string_view document = cut == std::string::npos
                                          ? std::string_view(input)
                                          : std::string_view(input).substr(cut + 4);

    std::string location = "http://192.168.0.20:49152/description.xml";
    if (auto answer = zeb::scout::ParseSsdpResponse(datagram)) {
        (void)zeb::scout::UdnFromUsn(answer->usn);
        location = answer->location;
    }
    (void)zeb::scout::ResolveUrl(location, document.substr(0, 256));

    zeb::config::UPnPSearch search(env.config, env.dlg->Log(), nullptr);
    if (auto info = zeb::scout::ParseDeviceDescription(document, location)) {
        search.OnUPnPDeviceFound(zeb::scout::UPnPDevice(*info));
    }
    // The presentation URL as a device may name it, unchecked.
    zeb::scout::UPnPDeviceInfo raw;
    raw.presentationURL = zeb::scout::Utf8ToWide(datagram);
    raw.hasPresentationURL = true;
    const zeb::scout::UPnPDevice device(raw);
    std::string host, port;
    zeb::config::ParsePresentationURL(&device, &host, &port);
    env.dlg->m_ListLog.DeleteAllItems();
    return 0;
}
