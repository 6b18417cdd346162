// Starting, watching and stopping the companion programs, the web client's
// DefURL.js and opening the web interface. A companion is known only by its
// window endpoint: the web server by its class, the others by their titles.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "contracts/log_sink.h"
#include "core/subsystems.h"
#include "platform/process.h"
#include "platform/window_endpoint.h"

namespace zeb::companions {

inline constexpr const char* kWebServerClass = "SandpiperWebServer_window";
inline constexpr const char* kStreamRelayTitle = "NVRStreamRelay";
inline constexpr const char* kPloverTitle = "Plover";
inline constexpr const char* kWebServerProgram = "SandpiperWebServer";
inline constexpr const char* kStreamRelayProgram = "StreamRelay";
inline constexpr const char* kPloverProgram = "Plover";

// The system settings the companions are started with, read at each start.
class ICompanionSettings {
  public:
    virtual ~ICompanionSettings() = default;
    virtual int WebPort() = 0;
    virtual int RemotePort() = 0;
    virtual bool DdnsEnabled() = 0;
    virtual std::string DdnsName() = 0;
    // The dynamic-DNS service domain (the same as the registration uses).
    virtual std::string DdnsDomain() = 0;
};

// The first IPv4 address of the computer's own host name.
class IHostAddress {
  public:
    virtual ~IHostAddress() = default;
    // False when the host name does not resolve to an IPv4 address.
    virtual bool LocalIPv4(std::string& address) = 0;
};

class ResolverHostAddress final : public IHostAddress {
  public:
    bool LocalIPv4(std::string& address) override;
};

struct CompanionDeps {
    logging::ILogSink& log;
    platform::IWindowDirectory& windows;
    platform::IProgramLauncher& launcher;
    ICompanionSettings& settings;
    IHostAddress& host;
    // The configuration root (m_strAppDataPath), read at each use.
    std::function<std::string()> appDataPath;
    // The record store library's version text.
    std::function<std::string()> storeVersion;
    // Without a desktop the web interface address is logged instead of opened.
    bool headless = true;
    // How an unload waits for the endpoint of a companion it started (default: sleeps).
    std::function<void(int ms)> wait;
};

class CompanionControl final : public core::ICompanions {
  public:
    // How long an unload waits for the endpoint of a companion it started itself.
    static constexpr int kEndpointWaitMs = 5000;

    explicit CompanionControl(CompanionDeps deps) : d_(std::move(deps)) {}

    int Run_SandpiperWebServer() override;
    int Run_NVRStreamRelay() override;
    int Run_Plover() override;
    int Unload_SandpiperWebServer() override;
    int Unload_NVRStreamRelay() override;
    int Unload_Plover() override;
    void Log_ModuleVersions() override;
    int Set_LocalIPAddress_forSilverLight() override;
    void OpenWebSetup() override;

    // The two lines of DefURL.js for an address.
    std::string DefUrlText(const std::string& address);

  private:
    void Log(const std::string& text) { d_.log.WriteLog(text, 1); }
    // Closes a companion by its endpoint. One this control started may not have opened
    // its endpoint yet (a stop right after the start): that one is waited for, at most
    // kEndpointWaitMs, so that it is not left running.
    int Unload(const char* endpoint, std::atomic<bool>& started);

    CompanionDeps d_;
    std::atomic<bool> webStarted_{false};
    std::atomic<bool> relayStarted_{false};
};

}  // namespace zeb::companions
