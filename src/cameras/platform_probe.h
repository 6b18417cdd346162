// The platform probe: asks a camera over HTTP which model it is
// ("cgi-bin/Param.cgi?action=list&group=sysinfo.platform").
#pragma once

#include <string>
#include <string_view>

#include "contracts/log_sink.h"

namespace zeb::cameras {

struct ProbeResult {
    // 1: the probe ran to its end (whatever the HTTP status); 0: network failure.
    int status = 0;
    // True when a model line was found (or the failure set "unknown").
    bool modelFound = false;
    std::string model;
};

// Probes a camera; runs on the probe thread.
class ICameraProber {
  public:
    virtual ~ICameraProber() = default;
    // allowBasic: the credentials may answer a Basic challenge (sent in the clear).
    virtual ProbeResult ProbeCameraPlatform(const std::string& address, int port,
                                            const std::string& user, const std::string& password,
                                            bool allowBasic) = 0;
};

// The model named by a probe answer's body, by the line rules of the query:
// "HERON07T" / "RAVEN07T" platform lines, any other platform value, or for
// "A_TYPE" a later "sysinfo.modelname" line. found is false when no line matched.
std::string ModelOfProbeBody(std::string_view body, bool& found);

// The URL of the probe for a camera, or "" when the address or port could change
// anything but the host and port of that URL (or are not an address at all).
std::string ProbeUrl(std::string_view address, int port);

struct ProbeTimeouts {
    long connectMs = 3000;
    long totalMs = 5000;
};

// The probe on libcurl: agent "SandpiperHTTPSession", digest (or, when allowed, basic)
// authentication with the camera's credentials after a challenge, no proxy, no redirects.
class CurlCameraProber final : public ICameraProber {
  public:
    explicit CurlCameraProber(logging::ILogSink& log, ProbeTimeouts timeouts = {});
    ProbeResult ProbeCameraPlatform(const std::string& address, int port, const std::string& user,
                                    const std::string& password, bool allowBasic) override;

  private:
    logging::ILogSink& log_;
    ProbeTimeouts timeouts_;
};

}  // namespace zeb::cameras
