#include "support/test_camera.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <utility>

namespace zeb::test {
TestCamera::~TestCamera() {
    Stop();
}

void TestCamera::Place(std::vector<std::string> prefix, std::string host) {
    prefix_ = std::move(prefix);
    host_ = std::move(host);
}

bool TestCamera::Start(const std::string& user, const std::string& password) {
    user_ = user;
    password_ = password;
    return Launch(0);
}

bool TestCamera::Restart() {
    return Launch(rtspPort_);
}

bool TestCamera::Launch(int rtspPort) {
    Stop();
    const std::string output = workdir_ / "camera";
    std::vector<std::string> args = prefix_;
    args.insert(args.end(),
                {"/usr/bin/python3", SupportScriptPath("rtsp_camera.py"), "--user", user_,
                 "--password", password_, "--rtsp-port", std::to_string(rtspPort), "--host", host_,
                 "--workdir", workdir_.path()});
    const std::string program = args.front();
    args.erase(args.begin());
    if (!process_.Start(program, args, {}, output)) {
        error_ = "cannot start " + program;
        return false;
    }
    // The first line tells the ports; making the media files takes a few seconds.
    const bool ready = WaitUntil(
        [this] {
            return std::sscanf(process_.StdOut().c_str(), "READY rtsp=%d secure=%d http=%d",
                               &rtspPort_, &securePort_, &httpPort_) == 3 ||
                   process_.Wait(0, nullptr);  // ended before it was ready
        },
        60000);
    if (!ready || !running() || rtspPort_ == 0) {
        error_ = "the camera did not come up: " + process_.StdErr();
        Kill();
        return false;
    }
    return true;
}

void TestCamera::Stop() {
    if (!running()) return;
    process_.Signal(SIGCONT);
    process_.Signal(SIGTERM);
    if (!process_.Wait(5000, nullptr)) process_.Kill();
}

void TestCamera::Kill() {
    process_.Kill();
}

void TestCamera::Freeze() {
    process_.Signal(SIGSTOP);
}

void TestCamera::Thaw() {
    process_.Signal(SIGCONT);
}

std::string TestCamera::RtspUrl(const std::string& path) const {
    return "rtsp://" + host_ + ":" + std::to_string(rtspPort_) + "/" + path;
}

}  // namespace zeb::test
