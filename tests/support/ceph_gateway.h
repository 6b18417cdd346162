// Starts a single-node Ceph cluster with the RADOS Gateway (ceph_gateway.py under
// /usr/bin/python3) on free loopback ports, and stops it by its pid. Call from a
// process in a network namespace of its own (support/private_network.h).
#pragma once

#include <string>
#include <vector>

#include "contracts/object_store.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

class CephGateway {
  public:
    CephGateway() = default;
    ~CephGateway();
    CephGateway(const CephGateway&) = delete;
    CephGateway& operator=(const CephGateway&) = delete;

    // False when the packages are missing or the cluster did not come up
    // (error() says why); waits up to 120 s.
    bool Start(const std::vector<std::string>& buckets);
    void Stop();
    // radosgw alone stopped (its ports closed) and started again on the same ports, the
    // cluster kept; false when it did not happen within 120 s.
    bool StopRadosGateway();
    bool StartRadosGateway();

    std::string HttpEndpoint() const { return "http://127.0.0.1:" + std::to_string(httpPort_); }
    std::string HttpsEndpoint() const { return "https://127.0.0.1:" + std::to_string(httpsPort_); }
    const std::string& accessKey() const { return accessKey_; }
    const std::string& secretKey() const { return secretKey_; }
    const std::string& caFile() const { return caFile_; }  // the throwaway CA of this run
    // A client's settings for one of its buckets over HTTPS with the run's CA.
    s3link::StoreConfig ClientConfig(const std::string& bucket) const;
    double startSeconds() const { return startSeconds_; }
    const std::string& error() const { return error_; }

  private:
    // Sends sig to the script and waits for one more line `reply` on its output.
    bool Ask(int sig, const std::string& reply);

    TempDir workdir_;
    ChildProcess process_;
    int httpPort_ = 0;
    int httpsPort_ = 0;
    std::string accessKey_, secretKey_, caFile_, error_;
    double startSeconds_ = 0;
};

// Moves this process into a user and network namespace of its own and starts the gateway
// there with the buckets: empty when it runs, else why the cases that need it skip.
std::string StartPrivateGateway(CephGateway& gateway, const std::vector<std::string>& buckets);

}  // namespace zeb::test
