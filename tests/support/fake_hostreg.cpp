#include "support/fake_hostreg.h"

namespace zeb::test {

namespace {
std::string Text(const char* s) {
    return s ? s : "(null)";
}
}  // namespace

void FakeHostReg::SetResult(const std::string& function, int code) {
    std::lock_guard lock(mutex_);
    results_[function] = code;
}

void FakeHostReg::QueueResult(const std::string& function, int code) {
    std::lock_guard lock(mutex_);
    queued_[function].push_back(code);
}

std::vector<FakeHostReg::Call> FakeHostReg::Calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::string> FakeHostReg::CallNames() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> names;
    for (const auto& c : calls_) names.push_back(c.function);
    return names;
}

int FakeHostReg::CountOf(const std::string& function) const {
    std::lock_guard lock(mutex_);
    int n = 0;
    for (const auto& c : calls_) n += c.function == function ? 1 : 0;
    return n;
}

HWND FakeHostReg::Window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

void FakeHostReg::ClearCalls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

int FakeHostReg::Record(const std::string& function, std::vector<std::string> args) {
    std::lock_guard lock(mutex_);
    calls_.push_back({function, std::move(args)});
    auto q = queued_.find(function);
    if (q != queued_.end() && !q->second.empty()) {
        int code = q->second.front();
        q->second.erase(q->second.begin());
        return code;
    }
    auto r = results_.find(function);
    return r == results_.end() ? 0 : r->second;
}

int FakeHostReg::DDNS_InitDDNSInfo(int nType, const char* szProduct, const char* szVersion,
                                   HWND hWnd) {
    {
        std::lock_guard lock(mutex_);
        window_ = hWnd;
    }
    return Record("DDNS_InitDDNSInfo", {std::to_string(nType), Text(szProduct), Text(szVersion),
                                        hWnd ? "window" : "null"});
}

int FakeHostReg::DDNS_SetDDNSServer(const char* szDomain) {
    return Record("DDNS_SetDDNSServer", {Text(szDomain)});
}

int FakeHostReg::DDNS_RegisterDDNSInfo(const char* szHostName, const char* szUserId,
                                       const char* szPassword, int nWebPort, int nRemotePort) {
    return Record("DDNS_RegisterDDNSInfo", {Text(szHostName), Text(szUserId), Text(szPassword),
                                            std::to_string(nWebPort), std::to_string(nRemotePort)});
}

int FakeHostReg::DDNS_RemoveDDNSInfo() {
    return Record("DDNS_RemoveDDNSInfo", {});
}

int FakeHostReg::DDNS_ClearDDNSInfo() {
    return Record("DDNS_ClearDDNSInfo", {});
}

}  // namespace zeb::test
