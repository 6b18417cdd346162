// The platform probe: the model read line by line from the camera's answer, and
// the probe URL made from a configured address and port.
#include <cstddef>
#include <cstdint>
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
    (void)zeb::cameras::ProbeUrl(body.substr(0, body.find('\n')), port);
    return 0;
}
