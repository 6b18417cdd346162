#include "support/fake_system_host.h"

namespace zeb::test {

int FakeSystemHost::StartDDNS(std::string hostName, std::string userId, std::string password,
                              int webPort, int remotePort) {
    calls.push_back("StartDDNS(" + hostName + "," + userId + "," + password + "," +
                    std::to_string(webPort) + "," + std::to_string(remotePort) + ")");
    return startDdnsResult;
}

int FakeSystemHost::StopDDNS() {
    calls.push_back("StopDDNS");
    return stopDdnsResult;
}

int FakeSystemHost::Unload_SandpiperWebServer() {
    calls.push_back("Unload_SandpiperWebServer");
    return unloadWebServerResult;
}

int FakeSystemHost::Set_LocalIPAddress_forSilverLight() {
    calls.push_back("Set_LocalIPAddress_forSilverLight");
    return setLocalIpResult;
}

int FakeSystemHost::Run_SandpiperWebServer() {
    calls.push_back("Run_SandpiperWebServer");
    return runWebServerResult;
}

int FakeSystemHost::Unload_NVRStreamRelay() {
    calls.push_back("Unload_NVRStreamRelay");
    return unloadStreamRelayResult;
}

void FakeSystemHost::Run_NVRStreamRelay() {
    calls.push_back("Run_NVRStreamRelay");
}

void FakeSystemHost::Sleep(DWORD ms) {
    calls.push_back("Sleep(" + std::to_string(ms) + ")");
}

}  // namespace zeb::test
