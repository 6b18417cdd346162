// Contract of the ONVIF library (zeb::onvif): WS-Discovery of network video
// transmitters, the device and media services of one camera, and a PullPoint
// event subscription per camera on a thread of its own. Every call answers a
// Status; nothing throws across this boundary.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace zeb::onvif {

// Result codes (Status::code).
enum : int {
    kOk = 0,
    kErrNetwork = -1,     // no connection, reset, or an HTTP status other than 200/400/500
    kErrTimeout = -2,     // the camera did not answer in time
    kErrAuth = -3,        // the camera refused the credentials
    kErrFault = -4,       // a SOAP fault other than a refusal of the credentials
    kErrMalformed = -5,   // not a SOAP envelope, or not the answer asked for
    kErrTooLarge = -6,    // the answer is larger than the limit
    kErrRefused = -7,     // the address may not be asked (loopback, our own, not the camera's)
    kErrNotOffered = -8,  // the camera offers no such service
    kErrStopped = -9,     // stopped by the caller
};

struct Status {
    int code = kOk;
    std::string reason;  // for people: "camera refused the credentials (ter:NotAuthorized)"
    bool ok() const { return code == kOk; }
};

struct Credentials {
    std::string user;
    std::string password;
};

// Which addresses the library may send to: never loopback or this machine's own
// addresses (tests allow loopback), and for a camera only the camera's host.
struct AddressPolicy {
    bool allowLoopback = false;
    std::optional<std::vector<std::string>> ownAddresses;  // unset: the interfaces' IPv4 addresses
};

// ---- discovery

struct DiscoverySettings {
    std::string multicastAddress = "239.255.255.250";  // a unicast address is allowed (tests)
    int port = 3702;
    std::string interfaceAddress;  // IPv4 address of the interface to send on; empty: default
    bool ipv6 = true;              // also probe ff02::c
    int sends = 2;                 // probes sent, 300 ms apart
    int collectMs = 3000;          // how long answers are collected
    std::size_t maxDevices = 64;
    std::size_t maxAnswerBytes = 64 * 1024;
    AddressPolicy policy;
};

struct DiscoveredDevice {
    std::string endpoint;             // the endpoint reference (urn:uuid:...)
    std::vector<std::string> xaddrs;  // device service addresses on the answering host
    std::vector<std::string> scopes;
    std::string name, hardware, location;  // from the onvif://www.onvif.org/... scopes, decoded
    std::string sender;                    // the address the answer came from
};

// ---- one camera

struct CameraTarget {
    std::string deviceUrl;  // http://HOST[:PORT]/onvif/device_service (no user part)
    Credentials credentials;
    long timeoutMs = 5000;
    std::size_t maxEnvelopeBytes = 1024 * 1024;
    AddressPolicy policy;
};

struct DeviceInformation {
    std::string manufacturer, model, firmwareVersion, serialNumber, hardwareId;
};

struct MediaProfile {
    std::string token, name;
    std::string encoding;  // "H264", "H265", "JPEG", "MPEG4", ...
    int width = 0, height = 0;
    bool media2 = false;  // listed by the Media2 service
};

enum class StreamTransport { kRtspTcp, kRtspUdp };

struct CameraServices {
    std::string media, media2,
        events;  // service addresses (on the camera's host); empty: not offered
    bool pullPoint = false;
};

class IOnvifCamera {
  public:
    virtual ~IOnvifCamera() = default;
    // GetSystemDateAndTime (the clock offset for the security token) and the
    // service addresses (GetServices, else GetCapabilities).
    virtual Status Connect() = 0;
    // The camera's clock minus ours, in seconds; valid after Connect.
    virtual std::int64_t ClockOffsetSeconds() const = 0;
    virtual const CameraServices& Services() const = 0;
    virtual Status GetDeviceInformation(DeviceInformation* out) = 0;
    // Media profiles, and the Media2 ones (H.265) where the camera offers Media2.
    virtual Status GetProfiles(std::vector<MediaProfile>* out) = 0;
    virtual Status GetStreamUri(const MediaProfile& profile, StreamTransport transport,
                                std::string* uri) = 0;
    virtual Status GetSnapshotUri(const MediaProfile& profile, std::string* uri) = 0;
};

// ---- events

struct CameraEvent {
    enum class Kind { kMotion, kInput };
    Kind kind = Kind::kMotion;
    bool active = false;
    std::string topic;       // "tns1:RuleEngine/CellMotionDetector/Motion"
    std::string source;      // the input token or video source of the event
    std::int64_t utcMs = 0;  // the camera's event time, corrected by its clock offset; 0 unknown
};

struct EventSettings {
    int pullTimeoutSeconds = 10;  // PullMessages long-poll
    int terminationSeconds = 60;  // asked subscription time; renewed before it ends
    int retryMs = 5000;           // wait before subscribing again after a failure
};

// A running subscription; stops (Unsubscribe included) when destroyed. The
// callbacks run on the subscription's own thread.
class IEventSubscription {
  public:
    virtual ~IEventSubscription() = default;
    virtual Status LastStatus() const = 0;
    // Subscriptions made so far (the first and every one after a failure).
    virtual int Subscriptions() const = 0;
};

using EventCallback = std::function<void(const CameraEvent&)>;
using StateCallback = std::function<void(const Status&)>;

class IOnvifClient {
  public:
    virtual ~IOnvifClient() = default;
    // Probes and collects answers; returns when the collection ends or *stop turns true.
    virtual Status Discover(const DiscoverySettings& settings, const std::atomic<bool>* stop,
                            std::vector<DiscoveredDevice>* out) = 0;
    virtual std::unique_ptr<IOnvifCamera> OpenCamera(const CameraTarget& target) = 0;
    // Starts the subscription thread; onState hears every change of its status.
    virtual std::unique_ptr<IEventSubscription> Subscribe(const CameraTarget& target,
                                                          const EventSettings& settings,
                                                          EventCallback onEvent,
                                                          StateCallback onState) = 0;
};

}  // namespace zeb::onvif
