#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <atomic>

#include "platform/window_endpoint.h"
#include "support/temp_dir.h"

using namespace zeb::platform;

namespace {

struct EndpointFixture : ::testing::Test {
    zeb::test::TempDir dir;
    SocketWindowDirectory windows{dir.path(), 2000};
};

TEST_F(EndpointFixture, AWindowExistsWhileItsEndpointIsOpen) {
    EXPECT_FALSE(windows.WindowExists("ZEB NVR"));
    {
        WindowEndpoint ep;
        ASSERT_TRUE(ep.Open(dir.path(), "ZEB NVR",
                            [](EndpointRequest, std::uintptr_t, const std::string&) { return 0; }));
        EXPECT_TRUE(windows.WindowExists("ZEB NVR"));
        EXPECT_FALSE(windows.WindowExists("ZEB NVR2"));
    }
    EXPECT_FALSE(windows.WindowExists("ZEB NVR"));
}

TEST_F(EndpointFixture, CopyDataCarriesCodeAndBytesAndReturnsTheAnswer) {
    std::uintptr_t gotCode = 0;
    std::string gotData;
    WindowEndpoint ep;
    ASSERT_TRUE(ep.Open(dir.path(), "ZEB NVR",
                        [&](EndpointRequest kind, std::uintptr_t code, const std::string& data) {
                            EXPECT_EQ(kind, EndpointRequest::CopyData);
                            gotCode = code;
                            gotData = data;
                            return static_cast<LRESULT>(101);
                        }));
    bool ok = false;
    std::string text("act=Device&ChNo=1\0", 18);
    EXPECT_EQ(windows.SendCopyData("ZEB NVR", 7, text, &ok), 101);
    EXPECT_TRUE(ok);
    EXPECT_EQ(gotCode, 7u);
    EXPECT_EQ(gotData, text);
}

TEST_F(EndpointFixture, CloseAndDestroyReachTheHandler) {
    std::vector<EndpointRequest> kinds;
    WindowEndpoint ep;
    ASSERT_TRUE(ep.Open(dir.path(), "StreamRelay",
                        [&](EndpointRequest kind, std::uintptr_t, const std::string&) {
                            kinds.push_back(kind);
                            return static_cast<LRESULT>(0);
                        }));
    EXPECT_TRUE(windows.PostClose("StreamRelay"));
    EXPECT_TRUE(windows.PostDestroy("StreamRelay"));
    EXPECT_EQ(kinds,
              (std::vector<EndpointRequest>{EndpointRequest::Close, EndpointRequest::Destroy}));
}

TEST_F(EndpointFixture, MessagesToAnAbsentWindowFail) {
    bool ok = true;
    EXPECT_EQ(windows.SendCopyData("nobody", 1, "x", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_FALSE(windows.PostClose("nobody"));
}

TEST_F(EndpointFixture, AStaleSocketIsReplacedButALiveOneIsNot) {
    // A socket file left by a process that died.
    std::string path = EndpointPath(dir.path(), "ZEB NVR");
    int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof(addr.sun_path), "%s", path.c_str());
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    close(fd);
    EXPECT_FALSE(windows.WindowExists("ZEB NVR"));

    auto handler = [](EndpointRequest, std::uintptr_t, const std::string&) {
        return static_cast<LRESULT>(1);
    };
    WindowEndpoint first;
    ASSERT_TRUE(first.Open(dir.path(), "ZEB NVR", handler));
    WindowEndpoint second;
    EXPECT_FALSE(second.Open(dir.path(), "ZEB NVR", handler));
    EXPECT_TRUE(windows.WindowExists("ZEB NVR"));
}

TEST(EndpointPath, NamesNeverLeaveTheFolder) {
    EXPECT_EQ(EndpointPath("/run/x", "ZEB NVR"), "/run/x/ZEB%20NVR.sock");
    EXPECT_EQ(EndpointPath("/run/x", "../../etc/passwd"),
              "/run/x/%2E%2E%2F%2E%2E%2Fetc%2Fpasswd.sock");
    EXPECT_EQ(EndpointPath("/run/x", "SandpiperWebServer_window"),
              "/run/x/SandpiperWebServer_window.sock");
}

// A peer of another user is not served, even when the file system would let it connect.
TEST_F(EndpointFixture, APeerOfAnotherUserIsRefused) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    chmod(dir.path().c_str(), 0755);
    std::atomic<int> served{0};
    WindowEndpoint ep;
    ASSERT_TRUE(
        ep.Open(dir.path(), "ZEB NVR", [&](EndpointRequest, std::uintptr_t, const std::string&) {
            ++served;
            return static_cast<LRESULT>(501);
        }));
    chmod(ep.SocketPath().c_str(), 0777);
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
        SocketWindowDirectory other(dir.path(), 2000);
        bool ok = false;
        other.SendCopyData("ZEB NVR", 1, "act=System", &ok);
        _exit(ok ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's request was answered";
    EXPECT_EQ(served.load(), 0);
}

}  // namespace
