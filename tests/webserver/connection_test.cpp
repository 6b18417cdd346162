// The web server's connections under abuse: slow, oversized, flooding and stalled
// clients on plain sockets, while a logged-in browser keeps working.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <thread>
#include <vector>

#include "support/fake_clock.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"
#include "webserver/web_server.h"

namespace zeb::web {
namespace {

// A plain TCP client socket from a chosen loopback address; reads wait at most 10 s.
class RawClient {
  public:
    RawClient(int port, const std::string& from) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        timeval tv{10, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        inet_pton(AF_INET, from.c_str(), &addr.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &addr.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    }
    ~RawClient() { close(fd_); }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;

    bool connected() const { return connected_; }
    bool Send(const std::string& data) {
        return send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    // Sends lines until the server answers or refuses, at most maxBytes; true when it stopped us.
    bool SendUntilRefused(const std::string& line, std::size_t maxBytes) {
        for (std::size_t sent = 0; sent < maxBytes; sent += line.size()) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, 0) > 0 || !Send(line)) return true;
        }
        return false;
    }
    // Everything until the server closes (or 10 s pass: then closed is false).
    std::string ReadToClose(bool* closed) {
        std::string all;
        char buf[4096];
        for (;;) {
            ssize_t n = recv(fd_, buf, sizeof buf, 0);
            if (n > 0) {
                all.append(buf, static_cast<std::size_t>(n));
                continue;
            }
            *closed = n == 0 || errno == ECONNRESET;
            return all;
        }
    }
    // True when the server has closed the connection (end of stream or reset), without waiting.
    bool ClosedByServer() {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0) return false;
        char c;
        return recv(fd_, &c, 1, MSG_DONTWAIT | MSG_PEEK) <= 0;
    }

  private:
    int fd_ = -1;
    bool connected_ = false;
};

// Distinct loopback source addresses: 127.0.1.0, 127.0.1.1, ...
std::string LoopbackAddress(int i) {
    return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(i % 250 + 1);
}

class WebConnectionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::filesystem::create_directories(dir_ / "ZEB NVR/Web/client");
        test::WriteFile(dir_ / "ZEB NVR/Web/client/index.html", "<p>app</p>");
        server_ = std::make_unique<test::RunningWebServer>(
            test::TestServerOptions(dir_ / "ZEB NVR"), recorder_, clock_);
        port_ = server_->port();
        client_ = std::make_unique<httplib::Client>("127.0.0.1", port_);
        client_->set_read_timeout(5, 0);
        login_ = test::LogInOverHttp(*client_, "correct horse", "/api/setup",
                                     test::SetupCodeOf(dir_ / "ZEB NVR"));
    }
    void TearDown() override { server_.reset(); }
    // The logged-in browser's page, within the client's normal time-out.
    void ExpectThePageStillAnswers() {
        auto res = client_->Get("/client/index.html", login_.Headers());
        ASSERT_TRUE(res) << httplib::to_string(res.error());
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(res->body, "<p>app</p>");
    }

    test::TempDir dir_;
    test::FakeClock clock_;
    test::FakeRecorder recorder_;
    std::unique_ptr<test::RunningWebServer> server_;
    std::unique_ptr<httplib::Client> client_;
    int port_ = 0;
    test::WebLogin login_;
};

struct Crowd {
    const char* name;
    int connections;
    int addresses;       // distinct loopback addresses; 0: the browser's own, 127.0.0.1
    const char* opener;  // what each connection sends, never a whole head
    int closed;          // crowd connections that the server closes at once
};

// Crowd connections that the server has closed, once the expected number is reached.
int ClosedByTheServer(std::vector<std::unique_ptr<RawClient>>& crowd, int expected) {
    int closed = 0;
    test::WaitUntil(
        [&] {
            closed = 0;
            for (auto& c : crowd) closed += c->ClosedByServer() ? 1 : 0;
            return closed >= expected;
        },
        10000);
    return closed;
}

constexpr const char* kSlowHead = "GET / HTTP/1.1\r\nHost: a\r\nX-Slow: ";

TEST_F(WebConnectionTest, ALoggedInBrowserKeepsWorkingWhileACrowdHoldsConnections) {
    const Crowd crowds[] = {
        // 32 are kept from one address: the rest are closed, and the oldest gives way to
        // the browser when it shares the address.
        {"slow heads from many addresses", 300, 300, kSlowHead, 0},
        {"slow heads from one address", 300, 1, kSlowHead, 268},
        {"slow heads from the browser's address", 300, 0, kSlowHead, 269},
        {"an idle flood from one address", 600, 1, "", 568},
    };
    int firstAddress = 0;
    for (const Crowd& crowd : crowds) {
        SCOPED_TRACE(crowd.name);
        std::vector<std::unique_ptr<RawClient>> crowdClients;
        for (int i = 0; i < crowd.connections; ++i) {
            crowdClients.push_back(std::make_unique<RawClient>(
                port_, crowd.addresses == 0 ? "127.0.0.1"
                                            : LoopbackAddress(firstAddress + i % crowd.addresses)));
            ASSERT_TRUE(crowdClients.back()->connected()) << i;
            crowdClients.back()->Send(crowd.opener);
        }
        firstAddress += crowd.addresses;
        for (auto& c : crowdClients) c->Send("x");  // the trickle goes on
        ExpectThePageStillAnswers();
        EXPECT_EQ(ClosedByTheServer(crowdClients, crowd.closed), crowd.closed);
    }
}

struct Oversized {
    const char* name;
    std::string line;  // repeated after a request line
    std::size_t bytes;
};

TEST_F(WebConnectionTest, HeadersBeyondTheCapAreRefusedWith431WithoutALogin) {
    const Oversized cases[] = {
        {"many header lines", "X-Pad: " + std::string(90, 'a') + "\r\n", 4u << 20},
        {"one endless header line", std::string(1000, 'b'), 4u << 20},
    };
    for (const Oversized& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient raw(port_, "127.0.0.1");
        ASSERT_TRUE(raw.Send("GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Long: "));
        EXPECT_TRUE(raw.SendUntilRefused(c.line, c.bytes));
        bool closed = false;
        std::string answer = raw.ReadToClose(&closed);
        EXPECT_EQ(answer.rfind("HTTP/1.1 431 ", 0), 0u) << answer.substr(0, 80);
        EXPECT_TRUE(closed);
    }
    // A head below the cap is served as before.
    std::string pad;
    for (int i = 0; i < 3; ++i)
        pad += "X-Pad" + std::to_string(i) + ": " + std::string(4000, 'c') + "\r\n";
    RawClient fits(port_, "127.0.0.1");
    ASSERT_TRUE(fits.Send("GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nCookie: " +
                          login_.cookie + "\r\n" + pad + "Connection: close\r\n\r\n"));
    bool closed = false;
    std::string answer = fits.ReadToClose(&closed);
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 ", 0), 0u) << answer.substr(0, 80);
    ExpectThePageStillAnswers();
}

struct Stalled {
    const char* name;
    const char* sent;
    const char* answer;  // the start of what the server sends before it closes
};

TEST_F(WebConnectionTest, ARequestThatDoesNotArriveInTimeIsClosed) {
    const Stalled cases[] = {
        {"nothing sent", "", ""},
        {"half a head", "GET /client/index.html HTTP/1.1\r\nHost: 127.0.0.1\r\nX-",
         "HTTP/1.1 408 "},
        {"a head without its body",
         "POST /api/login HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\npassword=",
         "HTTP/1.1 408 "},
    };
    for (const Stalled& c : cases) {
        SCOPED_TRACE(c.name);
        RawClient raw(port_, "127.0.0.1");
        ASSERT_TRUE(raw.connected());
        raw.Send(c.sent);
        ExpectThePageStillAnswers();  // the server has taken the stalled connection by now
        clock_.Advance(10001);
        bool closed = false;
        std::string answer = raw.ReadToClose(&closed);
        EXPECT_TRUE(closed);
        EXPECT_EQ(answer.substr(0, std::strlen(c.answer)), c.answer);
    }
    ExpectThePageStillAnswers();
}

TEST_F(WebConnectionTest, ASecondServerCannotShareThePort) {
    test::TempDir other;
    WebServerOptions options;
    options.nvrFolder = other / "ZEB NVR";
    options.port = port_;
    test::FakeRecorder otherRecorder;
    WebServer second(options, otherRecorder, clock_);
    EXPECT_EQ(second.Bind(), -1);
    ExpectThePageStillAnswers();
}

}  // namespace
}  // namespace zeb::web
