// HostRegClient over the dyndns2 update protocol: an HTTPS GET of
// <update URL>?hostname=<name>[&offline=YES] with basic credentials, answered by
// one word ("good", "nochg", "badauth", ...). Credentials go only over verified
// TLS and never reach a log.
#pragma once

#include <string>
#include <string_view>

#include "contracts/hostreg_client.h"

namespace zeb::logging {
class ILogSink;
}

namespace zeb::hostreg {

struct Dyndns2Settings {
    // Must be https; anything else is refused before a credential leaves the process.
    std::string updateUrl = "https://members.dyndns.org/nic/update";
    // PEM file of the certificate authorities to trust; empty = the system's store.
    std::string caFile;
    long connectTimeoutMs = 5000;
    long totalTimeoutMs = 10000;
};

// What one answer of the service means.
struct Dyndns2Answer {
    int code;          // HostRegResult
    const char* word;  // static text of the answer word, or nullptr
};

// Maps an HTTP status and a response body onto a result code.
Dyndns2Answer InterpretDyndns2Answer(long httpStatus, std::string_view body);
// Maps a libcurl transfer error (a CURLcode) onto a result code.
int TransferErrorToResult(int curlCode);
// Full host name to register: a name with a dot stands as it is, a short one is
// placed below domain. Returns 0, kDdnsHostnameEmpty or kDdnsBadCharacters.
int BuildHostName(std::string_view host, std::string_view domain, std::string* fqdn);

class Dyndns2Client final : public IHostRegClient {
  public:
    explicit Dyndns2Client(Dyndns2Settings settings, logging::ILogSink* log = nullptr);
    ~Dyndns2Client() override;
    Dyndns2Client(const Dyndns2Client&) = delete;
    Dyndns2Client& operator=(const Dyndns2Client&) = delete;

    int DDNS_InitDDNSInfo(int nType, const char* szProduct, const char* szVersion,
                          HWND hWnd) override;
    int DDNS_SetDDNSServer(const char* szDomain) override;
    int DDNS_RegisterDDNSInfo(const char* szHostName, const char* szUserId, const char* szPassword,
                              int nWebPort, int nRemotePort) override;
    int DDNS_RemoveDDNSInfo() override;
    int DDNS_ClearDDNSInfo() override;

  private:
    Dyndns2Answer Update(const std::string& fqdn, const std::string& user,
                         const std::string& password, bool offline);
    void Notify(const Dyndns2Answer& answer);
    void ForgetRegistration();

    Dyndns2Settings settings_;
    logging::ILogSink* log_;
    bool initialised_ = false;
    HWND window_ = nullptr;
    std::string userAgent_;
    std::string domain_;
    // The last successful registration, kept across sessions so that a later
    // session can take it off the service.
    bool registered_ = false;
    std::string fqdn_;
    std::string user_;
    std::string password_;
};

}  // namespace zeb::hostreg
