#include "support/ceph_gateway.h"

#include <csignal>
#include <cstdio>
#include <map>
#include <sstream>

#include "support/private_network.h"

namespace zeb::test {

std::string StartPrivateGateway(CephGateway& gateway, const std::vector<std::string>& buckets) {
    std::string error;
    if (!EnterPrivateNetwork(error)) return "no network namespace for the gateway: " + error;
    if (!gateway.Start(buckets))
        return "the Ceph gateway cannot start here (packages ceph-mon, ceph-osd, radosgw): " +
               gateway.error();
    std::printf("[ gateway  ] started in %.1f s\n", gateway.startSeconds());
    return {};
}

CephGateway::~CephGateway() {
    Stop();
}

bool CephGateway::Start(const std::vector<std::string>& buckets) {
    std::vector<std::string> args = {SupportScriptPath("ceph_gateway.py"), "--dir",
                                     workdir_ / "cluster"};
    for (const std::string& b : buckets) args.insert(args.end(), {"--bucket", b});
    if (!process_.Start("/usr/bin/python3", args, {}, workdir_ / "gateway")) {
        error_ = "cannot start /usr/bin/python3";
        return false;
    }
    std::string line;
    const bool up = WaitUntil(
        [&] {
            const std::string out = process_.StdOut();
            for (const char* word : {"GATEWAY ", "FAILED "}) {
                const auto at = out.find(word);
                const auto end = out.find('\n', at);
                if (at != std::string::npos && end != std::string::npos) {
                    line = out.substr(at, end - at);
                    return true;
                }
            }
            return process_.Wait(0, nullptr);
        },
        120000);
    if (!up || line.rfind("GATEWAY ", 0) != 0) {
        error_ = line.empty() ? "the gateway did not come up: " + process_.StdErr() : line;
        Stop();
        return false;
    }
    std::map<std::string, std::string> fields;
    std::istringstream words(line.substr(8));
    for (std::string w; words >> w;) {
        const auto eq = w.find('=');
        if (eq != std::string::npos) fields[w.substr(0, eq)] = w.substr(eq + 1);
    }
    httpPort_ = std::atoi(fields["http"].c_str());
    httpsPort_ = std::atoi(fields["https"].c_str());
    accessKey_ = fields["access"];
    secretKey_ = fields["secret"];
    caFile_ = fields["ca"];
    startSeconds_ = std::atof(fields["seconds"].c_str());
    return true;
}

s3link::StoreConfig CephGateway::ClientConfig(const std::string& bucket) const {
    s3link::StoreConfig config;
    config.endpoint = HttpsEndpoint();
    config.caFile = caFile_;
    config.bucket = bucket;
    config.accessKey = accessKey_;
    config.secretKey = secretKey_;
    return config;
}

void CephGateway::Stop() {
    if (process_.pid() <= 0) return;
    process_.Signal(SIGTERM);
    if (!process_.Wait(10000, nullptr)) process_.Kill();
}

bool CephGateway::StopRadosGateway() {
    return Ask(SIGUSR1, "RGW DOWN\n");
}

bool CephGateway::StartRadosGateway() {
    return Ask(SIGUSR2, "RGW UP\n");
}

bool CephGateway::Ask(int sig, const std::string& reply) {
    auto count = [&] {
        const std::string out = process_.StdOut();
        int n = 0;
        for (auto at = out.find(reply); at != std::string::npos; at = out.find(reply, at + 1)) ++n;
        return n;
    };
    const int before = count();
    if (process_.pid() <= 0 || !process_.Signal(sig)) return false;
    return WaitUntil([&] { return count() > before; }, 120000);
}

}  // namespace zeb::test
