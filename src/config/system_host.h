// What the system settings handler asks of the recorder around it: the
// dynamic-DNS registration and the companion programs. The controller
// implements it; tests use a fake. Called on the controller's window thread.
#pragma once

#include <string>

#include "contracts/wintypes.h"

namespace zeb::config {

class ISystemHost {
  public:
    virtual ~ISystemHost() = default;
    // Registers the host name with the dynamic-DNS service: 0 success, 1 initialisation
    // failed, otherwise the library's result.
    virtual int StartDDNS(std::string hostName, std::string userId, std::string password,
                          int webPort, int remotePort) = 0;
    // Removes the registration: the library's result (0 = removed).
    virtual int StopDDNS() = 0;
    // 1 = the web server's window was found and told to close, 0 = not found.
    virtual int Unload_SandpiperWebServer() = 0;
    // Rewrites DefURL.js for the web client: 1 = written, 0 = failed.
    virtual int Set_LocalIPAddress_forSilverLight() = 0;
    // 1 = running or started, 0 = start failed.
    virtual int Run_SandpiperWebServer() = 0;
    // 1 = found and told to close, 0 = not found.
    virtual int Unload_NVRStreamRelay() = 0;
    virtual void Run_NVRStreamRelay() = 0;
    // Waits ms milliseconds on the calling (window) thread.
    virtual void Sleep(DWORD ms) = 0;
};

}  // namespace zeb::config
