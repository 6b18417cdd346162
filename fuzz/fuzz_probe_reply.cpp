// The platform probe: the model read line by line from the camera's answer, and
// the probe URL made from a configured address and port.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "cameras/platform_probe.h"

// Input: two bytes of port, then the answer's body; its first line is also
// taken as a camera address.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const int port = (data[0] << 8 | data[1]) - 1000;
    const std::string_view body(reinterpret_cast<const char*>(data + 2), size - 2);
    bool found = false;
    (void)zeb::cameras::ModelOfProbeBody(body, found);
    // A probe URL names only the camera's host and port: no user info, no other path.
    const std::string url = zeb::cameras::ProbeUrl(body.substr(0, body.find('\n')), port);
    if (!url.empty()) {
        const std::size_t slash = url.find('/', 7);
        if (url.rfind("http://", 0) != 0 || slash == std::string::npos ||
            url.substr(7, slash - 7).find_first_of("@/?# \t\r\n%") != std::string::npos ||
            url.substr(slash) != "/cgi-bin/Param.cgi?action=list&group=sysinfo.platform")
            __builtin_trap();
    }
    return 0;
}
