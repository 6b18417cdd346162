// A WebServer that serves on a free loopback port from a thread of its own until it
// is destroyed.
#pragma once

#include <gtest/gtest.h>

#include <thread>

#include "webserver/web_server.h"

namespace zeb::test {

// Options for a server of a test below nvrFolder, with a cheap password hash.
inline web::WebServerOptions TestServerOptions(const std::string& nvrFolder) {
    web::WebServerOptions options;
    options.nvrFolder = nvrFolder;
    options.passwordIterations = 1000;
    return options;
}

class RunningWebServer : public web::WebServer {
  public:
    RunningWebServer(web::WebServerOptions options, platform::IWindowDirectory& recorder,
                     platform::IClock& clock, media::ILiveFeed* liveFeed = nullptr,
                     platform::IDriveTable* drives = nullptr)
        : web::WebServer(std::move(options), recorder, clock, liveFeed, drives), port_(Bind()) {
        EXPECT_GT(port_, 0);
        if (port_ > 0) thread_ = std::thread([this] { Run(); });
    }
    ~RunningWebServer() {
        Stop();
        if (thread_.joinable()) thread_.join();
    }
    int port() const { return port_; }

  private:
    int port_;
    std::thread thread_;
};

}  // namespace zeb::test
