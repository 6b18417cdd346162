// A camera added by ONVIF keeps its ONVIF settings in a file of its own,
// onvifcameraNN.xml (NN the channel, 01..32), beside device.xml:
//   <onvifcamera><ChNo>1</ChNo><DeviceUrl>http://HOST[:PORT]/onvif/device_service</DeviceUrl>
//   <Profile>token</Profile><Events>recorder|camera|both</Events></onvifcamera>
// No credentials: they stay in the camera's device.xml entry. The web server
// writes it when an ONVIF camera is added; the recorder reads it.
#pragma once

#include <optional>
#include <string>

namespace zeb::config {

enum class OnvifEventSource { kRecorder, kCamera, kBoth };

struct OnvifCameraEntry {
    int channel = 0;  // 1..32
    std::string deviceUrl;
    std::string profile;
    OnvifEventSource events = OnvifEventSource::kRecorder;
};

// "onvifcamera01.xml" for channel 1; "" outside 1..32.
std::string OnvifCameraFileName(int channel);
// The entry of that channel below basePath's Web/xml; nullopt when there is none or it
// does not load (no document type, entity or network is read).
std::optional<OnvifCameraEntry> ReadOnvifCamera(const std::string& basePath, int channel);
// "recorder", "camera", "both"; anything else is the recorder's own detector.
OnvifEventSource ParseOnvifEventSource(const std::string& text);

}  // namespace zeb::config
