// The recorder's side of the dynamic-DNS registration: registration and removal
// through HostRegClient, the five-minute refresh timer, the texts of the
// library's result codes. Every call runs on the controller's loop thread.
#pragma once

#include <string>

#include "contracts/hostreg_client.h"
#include "contracts/log_sink.h"
#include "core/window_ids.h"
#include "platform/message_loop.h"

namespace zeb::config {

inline constexpr int kDdnsInitType = 1;
inline constexpr char kDdnsProduct[] = "ZEB-NVR";
inline constexpr char kDdnsClientVersion[] = "V1.0.0.1";
inline constexpr UINT kDdnsRefreshMs = 300000;
inline constexpr char kDdnsRemoveFailedLine[] =
    "DDNS Service에서 호스트 정보를 삭제하지 못했습니다.";

// The text of a library result code 1..23; null for 0, negative codes and codes above 23.
const char* DDNSResultText(int code);

class DdnsRegistration {
  public:
    // The loop is the controller's window: its timer and the library's notifications.
    DdnsRegistration(platform::MessageLoop& loop, hostreg::IHostRegClient& client,
                     logging::ILogSink& log,
                     std::string serviceDomain = hostreg::kDefaultDdnsServiceDomain);

    // 0 registered, 1 initialisation failed, otherwise the failing library result.
    int StartDDNS(std::string hostName, std::string userId, std::string password, int webPort,
                  int remotePort);
    // The removal's result, 1 when initialisation failed, or the server call's result.
    int StopDDNS();
    // One renewal with the stored values (the refresh timer).
    void RefreshDDNS();

    const std::string& ServiceDomain() const { return serviceDomain_; }
    // 1 while the refresh timer runs.
    int TimerRunning() const { return m_bDdnsTimer; }

  private:
    int Init();
    // Registers the stored values: 0 or the library's result.
    int Register();
    // Logs the text of a failing result; returns code.
    int Report(const char* call, int code);

    // The values of the last registration, used again by each refresh.
    std::string m_strDdnsName, m_strDdnsID, m_strDdnsPW;
    int m_nDdnsWebPort = 0;
    int m_nDdnsRemotePort = 0;
    int m_bDdnsTimer = 0;
    platform::MessageLoop& loop_;
    hostreg::IHostRegClient& client_;
    logging::ILogSink& log_;
    std::string serviceDomain_;
};

}  // namespace zeb::config
