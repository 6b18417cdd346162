// What a camera sends the ONVIF library: SOAP envelopes (answers, faults,
// notifications, profiles, services) and discovery answers.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "onvif/address.h"
#include "onvif/camera.h"
#include "onvif/discovery.h"
#include "onvif/envelope.h"
#include "onvif/events.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace zeb::onvif;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    Envelope env;
    std::string why;
    if (ParseEnvelope(text, {.maxBytes = 64 * 1024}, &env, &why) == kOk) {
        SoapFault fault;
        if (FindFault(env.body, &fault)) (void)FaultStatus(fault);
        (void)ParseNotifications(env.body, 1000);
        (void)ParseProfiles(env.body, size % 2 == 0);
        CameraServices s = ParseServices(env.body, "http://192.168.1.20/onvif/device_service");
        // Service addresses never leave the camera's host.
        for (const std::string* a : {&s.media, &s.media2, &s.events})
            if (!a->empty() && a->rfind("http://192.168.1.20", 0) != 0) __builtin_trap();
        (void)ParseSystemTime(env.body);
    } else if (why.empty()) {
        __builtin_trap();
    }
    std::vector<DiscoveredDevice> found;
    ParseProbeMatches(text, "urn:uuid:probe", "192.168.1.20", {"192.168.1.10"}, false, &found);
    for (const DiscoveredDevice& d : found)
        for (const std::string& x : d.xaddrs)
            if (x.size() < 19 || x.compare(7, 12, "192.168.1.20") != 0 || !IsHttpUrl(x))
                __builtin_trap();
    return 0;
}
