// A system host that records every call as a line of text and answers with
// configurable results.
#pragma once

#include <string>
#include <vector>

#include "config/system_host.h"

namespace zeb::test {

class FakeSystemHost final : public config::ISystemHost {
  public:
    int StartDDNS(std::string hostName, std::string userId, std::string password, int webPort,
                  int remotePort) override;
    int StopDDNS() override;
    int Unload_SandpiperWebServer() override;
    int Set_LocalIPAddress_forSilverLight() override;
    int Run_SandpiperWebServer() override;
    int Unload_NVRStreamRelay() override;
    void Run_NVRStreamRelay() override;
    void Sleep(DWORD ms) override;

    // Calls in order, e.g. "StartDDNS(host,id,pw,8080,8554)", "StopDDNS", "Sleep(100)".
    std::vector<std::string> calls;
    int startDdnsResult = 0;
    int stopDdnsResult = 0;
    int unloadWebServerResult = 1;
    int setLocalIpResult = 1;
    int runWebServerResult = 1;
    int unloadStreamRelayResult = 1;
};

}  // namespace zeb::test
