#include "config/ddns_registration.h"

namespace zeb::config {

const char* DDNSResultText(int code) {
    static const char* const kTexts[] = {
        "DB Query Faild",
        "Not found user",
        "Failed Insert device",
        "Failed update device",
        "Failed insert rr",
        "Failed update rr",
        "Failed insert soa",
        "Failed update soa",
        "Failed insert user",
        "Failed update user",
        "already registered hostname",
        "Failed Remove rr",
        "Failed Remove device",
        "Not found MacAddress",
        "Hostname is empty",
        "Internet is disconnected.",
        "Couldn't find the ethernet device",
        "need to set server ip address or domain.",
        "Failed to get host by name.",
        "Failed to send data.",
        "Please, Input Alphabet and Numeral",
        "!,<,>,#,|,*, \\t,\\n,%' %' are unusable charaters with password.",
        "IP Address have to be updated after 5 min.",
    };
    constexpr int kCount = static_cast<int>(sizeof(kTexts) / sizeof(kTexts[0]));
    return code >= 1 && code <= kCount ? kTexts[code - 1] : nullptr;
}

DdnsRegistration::DdnsRegistration(platform::MessageLoop& loop, hostreg::IHostRegClient& client,
                                   logging::ILogSink& log, std::string serviceDomain)
    : loop_(loop), client_(client), log_(log), serviceDomain_(std::move(serviceDomain)) {}

int DdnsRegistration::Report(const char* call, int code) {
    if (code == 0) return 0;
    const char* text = DDNSResultText(code);
    // Written literally: the texts are never formats. No argument of the call is logged.
    std::string line = std::string(call) + "() failed: ";
    line += text != nullptr ? std::string(text) + " (" + std::to_string(code) + ")"
                            : std::to_string(code);
    log_.WriteLog(line, 1);
    return code;
}

int DdnsRegistration::Init() {
    const int rc =
        client_.DDNS_InitDDNSInfo(kDdnsInitType, kDdnsProduct, kDdnsClientVersion, &loop_);
    if (rc == 0) return 0;
    // Any failure of the initialisation counts as code 1.
    return Report("DDNS_InitDDNSInfo", 1);
}

int DdnsRegistration::StartDDNS(std::string hostName, std::string userId, std::string password,
                                int webPort, int remotePort) {
    m_strDdnsName = std::move(hostName);
    m_strDdnsID = std::move(userId);
    m_strDdnsPW = std::move(password);
    m_nDdnsWebPort = webPort;
    m_nDdnsRemotePort = remotePort;

    if (Init() != 0) return 1;
    int rc = client_.DDNS_SetDDNSServer(serviceDomain_.c_str());
    if (rc != 0) return Report("DDNS_SetDDNSServer", rc);
    rc = Register();
    if (rc != 0) return rc;
    if (m_bDdnsTimer == 0) loop_.SetTimer(core::TIMER_DDNS_REFRESH, kDdnsRefreshMs);
    m_bDdnsTimer = 1;
    return 0;
}

int DdnsRegistration::StopDDNS() {
    if (Init() != 0) return 1;
    int rc = client_.DDNS_SetDDNSServer(serviceDomain_.c_str());
    if (rc != 0) return rc;
    rc = client_.DDNS_RemoveDDNSInfo();
    if (rc != 0) {
        Report("DDNS_RemoveDDNSInfo", rc);
        log_.WriteLog(kDdnsRemoveFailedLine, 1);
    }
    client_.DDNS_ClearDDNSInfo();
    if (m_bDdnsTimer != 0) loop_.KillTimer(core::TIMER_DDNS_REFRESH);
    m_bDdnsTimer = 0;
    return rc;
}

int DdnsRegistration::Register() {
    return Report(
        "DDNS_RegisterDDNSInfo",
        client_.DDNS_RegisterDDNSInfo(m_strDdnsName.c_str(), m_strDdnsID.c_str(),
                                      m_strDdnsPW.c_str(), m_nDdnsWebPort, m_nDdnsRemotePort));
}

void DdnsRegistration::RefreshDDNS() {
    // No retry and no back-off: a refused renewal is tried again by the next tick.
    Register();
}

}  // namespace zeb::config
