// Contract of the dynamic-DNS client library (HostRegClient): five calls that
// return 0 for success or a result code, and two notifications posted to the
// window given at initialisation. Call from one thread (the controller's).
#pragma once

#include "contracts/wintypes.h"

namespace zeb::hostreg {

// First parameter 1 = the client's state is normal, anything else = abnormal.
inline constexpr UINT WM_DDNS_RESULT = WM_USER + 1010;
// First parameter = result code of an update (0 = success); second parameter =
// a static narrow text (the service's answer word, "good", "badauth", ...) or 0.
inline constexpr UINT WM_DDNS_UPDATE_RESULT = WM_USER + 1019;

// Result codes (0 = success). The texts of 1..23 belong to the recorder.
enum HostRegResult : int {
    kDdnsOk = 0,
    kDdnsDbQueryFailed = 1,
    kDdnsUserNotFound = 2,
    kDdnsUpdateDeviceFailed = 4,
    kDdnsUpdateRrFailed = 6,
    kDdnsAlreadyRegistered = 11,
    kDdnsRemoveRrFailed = 12,
    kDdnsHostnameEmpty = 15,
    kDdnsDisconnected = 16,
    kDdnsNoServer = 18,
    kDdnsResolveFailed = 19,
    kDdnsSendFailed = 20,
    kDdnsBadCharacters = 21,
    kDdnsTooFrequent = 23,
};

class IHostRegClient {
  public:
    virtual ~IHostRegClient() = default;
    // Starts a session and remembers where notifications go (hWnd may be null).
    virtual int DDNS_InitDDNSInfo(int nType, const char* szProduct, const char* szVersion,
                                  HWND hWnd) = 0;
    // The service domain below which short host names are registered.
    virtual int DDNS_SetDDNSServer(const char* szDomain) = 0;
    // Registers or renews the host name; blocks for at most the client's time-out.
    virtual int DDNS_RegisterDDNSInfo(const char* szHostName, const char* szUserId,
                                      const char* szPassword, int nWebPort, int nRemotePort) = 0;
    // Takes the last registered host off the service; 0 when none was registered.
    virtual int DDNS_RemoveDDNSInfo() = 0;
    // Forgets everything, credentials included.
    virtual int DDNS_ClearDDNSInfo() = 0;
};

// The service domain the recorder passes to DDNS_SetDDNSServer unless configured otherwise.
inline constexpr const char* kDefaultDdnsServiceDomain = "dyndns.org";

}  // namespace zeb::hostreg
