// The fleet: every recorder that archives into a bucket registers itself there as
// "fleet/<recorder id>.json" (who it is, where its web client and relay are reached, its
// cameras' states, when it was last seen), and any of them lists the others from it.
// Registrations written by other recorders are untrusted: they are read size-capped and
// every value is checked or cleaned before it is passed on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "contracts/object_store.h"

namespace zeb::archive {

inline constexpr const char* kFleetPrefix = "fleet/";
inline constexpr std::size_t kMaxFleetObjectBytes = 64 * 1024;
inline constexpr std::size_t kMaxFleetText = 64;  // names
inline constexpr std::size_t kMaxFleetUrl = 256;  // addresses
inline constexpr std::size_t kMaxFleetChannels = 32;
inline constexpr std::int64_t kFleetStaleSeconds = 180;

struct FleetChannel {
    int number = 0;  // 1..32
    std::string camera;
    bool connected = false;
    bool recording = false;
    bool operator==(const FleetChannel&) const = default;
};

// What the recorder tells of itself at each registration.
struct FleetState {
    std::string name;  // empty: the host name
    int webPort = 0;
    int relayPort = 0;  // 0: no relay address
    std::vector<FleetChannel> channels;
};

struct FleetRegistration {
    std::string id;
    std::string name;
    std::string url;    // "http(s)://host:port/" or empty
    std::string relay;  // "rtsp://host:port" or empty
    std::int64_t lastSeenUtc = 0;
    std::vector<FleetChannel> channels;
    bool operator==(const FleetRegistration&) const = default;
};

// The object key of a recorder's registration.
std::string FleetKey(const std::string& recorderId);

// The web address users reach the recorder at: publicUrl when set (an http or https URL),
// else the listen address with the port unless it is loopback or "any" (empty then).
std::string FleetWebAddress(const std::string& listenAddress, bool https, int port,
                            const std::string& publicUrl);
// "rtsp://<host of webUrl>:<port>", empty without a web address or a port.
std::string FleetRelayAddress(const std::string& webUrl, int port);

// The registration as a JSON object; extraFields (",\"name\":value...") are added inside it.
std::string FleetRegistrationJson(const FleetRegistration& registration,
                                  const std::string& extraFields = "");
// A registration read from the bucket: false when it is not JSON of that shape, too large,
// or its id is not a recorder id. Texts are cleaned (control characters dropped, capped),
// addresses of another scheme or with characters outside a URL's are left empty.
bool ParseFleetRegistration(const std::string& text, FleetRegistration& out);

// Every registration under kFleetPrefix, read size-capped (at most kMaxFleetRecorders of
// them), sorted by name then id; refused: objects skipped as too large, not registrations,
// named for another id, or answered with a server error twice.
inline constexpr std::size_t kMaxFleetRecorders = 256;
s3link::Status ReadFleet(s3link::IObjectStore& store, std::vector<FleetRegistration>& out,
                         int& refused);

// True for an http:// or https:// address of printable URL characters only.
bool SafeWebUrl(const std::string& url);

}  // namespace zeb::archive
