// Starts the test camera (rtsp_camera.py under /usr/bin/python3) on free
// loopback ports and stops it by its pid. One object, one camera process.
#pragma once

#include <string>
#include <vector>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::test {

class TestCamera {
  public:
    TestCamera() = default;
    ~TestCamera();
    TestCamera(const TestCamera&) = delete;
    TestCamera& operator=(const TestCamera&) = delete;

    // Where the camera runs (before Start): a command put before python3 (say, nsenter into
    // another network namespace) and the address its servers bind instead of 127.0.0.1.
    void Place(std::vector<std::string> prefix, std::string host);
    // The schemes the secure RTSP port offers (before Start): "both" (Digest and Basic, the
    // default), "basic" or "digest".
    void SecureAuth(std::string schemes) { secureAuth_ = std::move(schemes); }
    // Starts the camera and waits (up to 60 s) until it has bound its ports.
    // False when it did not come up; then error() says why.
    bool Start(const std::string& user = "admin", const std::string& password = "s3cr:t@/ü");
    // Starts the camera again (after Kill or Stop) on the RTSP port it had.
    bool Restart();
    // SIGTERM, then SIGKILL when it does not end within 5 s.
    void Stop();
    // SIGKILL at once: the camera dies mid-stream.
    void Kill();
    // SIGSTOP / SIGCONT: connections stay open but carry nothing.
    void Freeze();
    void Thaw();

    bool running() const { return process_.pid() > 0; }
    // True once when the camera process has ended by itself (it is reaped then); a test
    // that only needs a camera may Restart it.
    bool Ended() { return process_.pid() > 0 && process_.Wait(0, nullptr); }
    // What the camera wrote to its standard error.
    std::string StdErr() const { return process_.StdErr(); }
    int rtspPort() const { return rtspPort_; }
    int securePort() const { return securePort_; }  // RTSP with authentication (SecureAuth)
    int httpPort() const { return httpPort_; }
    const std::string& error() const { return error_; }
    // "rtsp://<host>:<port>/<path>"
    std::string RtspUrl(const std::string& path) const;

  private:
    bool Launch(int rtspPort);

    TempDir workdir_;
    std::vector<std::string> prefix_;
    std::string host_ = "127.0.0.1";
    std::string user_;
    std::string password_;
    std::string secureAuth_ = "both";
    ChildProcess process_;
    int rtspPort_ = 0;
    int securePort_ = 0;
    int httpPort_ = 0;
    std::string error_;
};

}  // namespace zeb::test
