// SandpiperWebServer as a process: it installs the client, owns the window
// "SandpiperWebServer_window", forwards a camera command to a real "ZEB NVR"
// endpoint and ends when its window is asked to close.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/window_endpoint.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "webserver/http_login.h"

namespace zeb::web {
namespace {

int FreeLoopbackPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

// A home with its own data and runtime folders; runtime is "<home>/zeb-nvr".
bool StartWebServer(const test::TempDir& home, int port, test::ChildProcess& server) {
    std::string runtime = home / "zeb-nvr";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);
    return server.Start(test::BinPath("SandpiperWebServer"), {std::to_string(port)},
                        {{"XDG_DATA_HOME", home / "data"}, {"XDG_RUNTIME_DIR", home.path()}},
                        home / "server");
}

TEST(SandpiperWebServerProgram, ForwardsToTheRecorderWindowAndStopsOnClose) {
    test::TempDir home;
    std::string runtime = home / "zeb-nvr";
    std::filesystem::create_directories(runtime);
    chmod(runtime.c_str(), 0700);

    std::mutex mutex;
    std::string received;
    platform::WindowEndpoint recorder;
    ASSERT_TRUE(recorder.Open(runtime, "ZEB NVR",
                              [&](platform::EndpointRequest kind, std::uintptr_t code,
                                  const std::string& data) -> LRESULT {
                                  if (kind != platform::EndpointRequest::CopyData) return 0;
                                  std::lock_guard<std::mutex> lock(mutex);
                                  received =
                                      std::to_string(code) + " " + data.substr(0, data.find('\0'));
                                  return 101;
                              }));

    int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    test::ChildProcess server;
    ASSERT_TRUE(StartWebServer(home, port, server));
    platform::SocketWindowDirectory windows(runtime, 5000);
    ASSERT_TRUE(
        test::WaitUntil([&] { return windows.WindowExists("SandpiperWebServer_window"); }, 10000))
        << server.StdErr();
    EXPECT_TRUE(std::filesystem::exists(home / "data/ZEB NVR/Web/client/index.html"));

    httplib::Client client("127.0.0.1", port);
    std::string code = test::SetupCodeOf(home / "data/ZEB NVR");
    ASSERT_EQ(code.size(), 12u);
    test::WebLogin login = test::LogInOverHttp(client, "correct horse", "/api/setup", code);
    auto res = client.Post("/api/device", login.Headers(),
                           httplib::Params{{"Mode", "1"},
                                           {"ChNo", "1"},
                                           {"CamName", "A&B"},
                                           {"CamAddr", "127.0.0.1"},
                                           {"CamPort", "8554"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body, "{\"ok\":true,\"code\":101,\"meaning\":\"Camera added and saved.\"}");
    {
        std::lock_guard<std::mutex> lock(mutex);
        EXPECT_EQ(
            received,
            "101 act=Device&Mode=1&ChNo=1&CamName=A%26B&CamAddr=127.0.0.1&CamPort=8554&CamDesc="
            "&CamManufacture=&CamModel=&StreamMethod=&StreamCodec=&UserID=&UserPW=");
    }
    std::string stored = test::ReadFile(home / "data/ZEB NVR/WebServer/accounts");
    EXPECT_EQ(stored.rfind("admin:admin:pbkdf2-sha256$", 0), 0u);

    EXPECT_TRUE(windows.PostClose("SandpiperWebServer_window"));
    int status = -1;
    ASSERT_TRUE(server.Wait(10000, &status)) << server.StdErr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << server.StdErr();
    EXPECT_FALSE(windows.WindowExists("SandpiperWebServer_window"));
    EXPECT_NE(server.StdErr().find("[web] Command: act=Device&Mode=1&ChNo=1"), std::string::npos);
    EXPECT_NE(server.StdErr().find("&UserPW=***"), std::string::npos);
    EXPECT_NE(server.StdOut().find("first-use setup code " + code), std::string::npos);
    recorder.CloseEndpoint();
}

TEST(SandpiperWebServerProgram, ASecondServerUnderAnotherHomeFindsThePortTakenAndExits) {
    test::TempDir firstHome, secondHome;
    int port = FreeLoopbackPort();
    ASSERT_GT(port, 0);
    test::ChildProcess first;
    ASSERT_TRUE(StartWebServer(firstHome, port, first));
    platform::SocketWindowDirectory windows(firstHome / "zeb-nvr", 5000);
    ASSERT_TRUE(
        test::WaitUntil([&] { return windows.WindowExists("SandpiperWebServer_window"); }, 10000))
        << first.StdErr();

    test::ChildProcess second;
    ASSERT_TRUE(StartWebServer(secondHome, port, second));
    int status = -1;
    ASSERT_TRUE(second.Wait(10000, &status)) << second.StdErr();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    EXPECT_NE(
        second.StdErr().find("[web] Cannot listen on 127.0.0.1:" + std::to_string(port) + "."),
        std::string::npos)
        << second.StdErr();

    // The first one still answers every request: none goes to the second.
    httplib::Client client("127.0.0.1", port);
    for (int i = 0; i < 4; ++i) {
        auto res = client.Get("/api/session");
        ASSERT_TRUE(res);
        EXPECT_EQ(res->body, "{\"setupNeeded\":true,\"loggedIn\":false}");
    }
    EXPECT_TRUE(windows.PostClose("SandpiperWebServer_window"));
    ASSERT_TRUE(first.Wait(10000, &status)) << first.StdErr();
}

}  // namespace
}  // namespace zeb::web
