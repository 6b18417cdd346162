// A HostRegClient that records every call and answers with results a test sets.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "contracts/hostreg_client.h"

namespace zeb::test {

class FakeHostReg final : public hostreg::IHostRegClient {
  public:
    struct Call {
        std::string function;           // "DDNS_RegisterDDNSInfo", ...
        std::vector<std::string> args;  // every argument as text (window as "window"/"null")
    };

    // Every later call of function answers code (0 unless set).
    void SetResult(const std::string& function, int code);
    // The next call of function answers code, once; queued before the sticky result.
    void QueueResult(const std::string& function, int code);

    std::vector<Call> Calls() const;
    std::vector<std::string> CallNames() const;
    int CountOf(const std::string& function) const;
    HWND Window() const;
    void ClearCalls();

    int DDNS_InitDDNSInfo(int nType, const char* szProduct, const char* szVersion,
                          HWND hWnd) override;
    int DDNS_SetDDNSServer(const char* szDomain) override;
    int DDNS_RegisterDDNSInfo(const char* szHostName, const char* szUserId, const char* szPassword,
                              int nWebPort, int nRemotePort) override;
    int DDNS_RemoveDDNSInfo() override;
    int DDNS_ClearDDNSInfo() override;

  private:
    int Record(const std::string& function, std::vector<std::string> args);

    mutable std::mutex mutex_;
    std::vector<Call> calls_;
    std::map<std::string, int> results_;
    std::map<std::string, std::vector<int>> queued_;
    HWND window_ = nullptr;
};

}  // namespace zeb::test
