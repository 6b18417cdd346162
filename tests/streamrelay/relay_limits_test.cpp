// The relay's bounds over real loopback sockets, on its own network thread with a fake
// live feed and a virtual clock: connection caps, the deadlines of idle and half-sent
// requests, the session timeout, the linger of a channel's subscription, the Digest uri,
// and JPEGs it cannot carry.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <thread>

#include "streamrelay/digest_auth.h"
#include "streamrelay/relay_server.h"
#include "support/fake_clock.h"
#include "support/fake_live_feed.h"
#include "support/process_runner.h"
#include "support/sample_stream.h"
#include "support/temp_dir.h"

namespace zeb::relay {
namespace {

using media::Codec;

// One RTSP connection from a chosen loopback address.
class Client {
  public:
    Client(int port, const char* from = "127.0.0.1") {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, from, &a.sin_addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~Client() { close(fd_); }
    bool connected() const { return connected_; }

    void SendText(const std::string& text) {
        ASSERT_EQ(send(fd_, text.data(), text.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(text.size()));
    }
    // The next response head and body; empty when the relay closed or said nothing in 5 s.
    std::string Response() {
        for (;;) {
            const std::size_t end = in_.find("\r\n\r\n");
            if (end != std::string::npos) {
                const std::size_t length = in_.find("Content-Length: ");
                const std::size_t body =
                    length < end ? std::strtoul(in_.c_str() + length + 16, nullptr, 10) : 0;
                if (in_.size() >= end + 4 + body) {
                    std::string r = in_.substr(0, end + 4 + body);
                    in_.erase(0, r.size());
                    return r;
                }
            }
            if (!Read(5000)) return {};
        }
    }
    // True when the relay closed the connection within 5 s.
    bool Closed(int timeoutMs = 5000) {
        for (;;) {
            pollfd p{fd_, POLLIN, 0};
            if (poll(&p, 1, timeoutMs) <= 0) return false;
            char buffer[4096];
            const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
            if (n <= 0) return true;
        }
    }
    // A request with Digest once a nonce is known: the response.
    std::string Ask(const std::string& method, const std::string& uri,
                    const std::string& headers = {}, const std::string& digestUri = {}) {
        std::string text =
            method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers;
        if (!nonce_.empty()) {
            DigestFields f;
            f.nonce = nonce_;
            f.uri = digestUri.empty() ? uri : digestUri;
            const std::string ha1 = Md5Hex(std::string("viewer:") + kRealm + ":secret");
            text += "Authorization: Digest username=\"viewer\", realm=\"ZEB NVR\", nonce=\"" +
                    nonce_ + "\", uri=\"" + f.uri + "\", response=\"" +
                    ExpectedDigestResponse(ha1, method, f) + "\"\r\n";
        }
        SendText(text + "\r\n");
        const std::string r = Response();
        const std::size_t at = r.find("nonce=\"");
        if (at != std::string::npos) nonce_ = r.substr(at + 7, r.find('"', at + 7) - at - 7);
        return r;
    }

  private:
    bool Read(int timeoutMs) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, timeoutMs) <= 0) return false;
        char buffer[4096];
        const ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
        if (n <= 0) return false;
        in_.append(buffer, static_cast<std::size_t>(n));
        return true;
    }

    int fd_ = -1;
    bool connected_ = false;
    std::string in_;
    std::string nonce_;
    int cseq_ = 0;
};

bool Status(const std::string& response, int code) {
    return response.rfind("RTSP/1.0 " + std::to_string(code) + " ", 0) == 0;
}

class RelayLimits : public ::testing::Test {
  protected:
    void Start(RelayOptions options = {}) {
        test::WriteFile(users_,
                        std::string("viewer:ZEB NVR:") + Md5Hex("viewer:ZEB NVR:secret") + "\n");
        chmod(users_.c_str(), 0600);
        media::LiveChannel channel;
        channel.configured = true;
        channel.name = "gate";
        feed_.SetChannel(channel);
        options.port = 0;
        options.usersFile = users_;
        options.log = [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            log_.push_back(line);
        };
        relay_ = std::make_unique<RelayServer>(options, feed_, clock_);
        port_ = relay_->Bind();
        ASSERT_GT(port_, 0);
        thread_ = std::thread([this] { relay_->Run(); });
    }
    void TearDown() override {
        if (!relay_) return;
        relay_->Stop();
        thread_.join();
    }
    std::string Url(const std::string& path = "/ch1") const {
        return "rtsp://127.0.0.1:" + std::to_string(port_) + path;
    }
    // Lines of the log that hold text.
    int Logged(const std::string& text) {
        std::lock_guard lock(mutex_);
        return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const auto& l) {
            return l.find(text) != std::string::npos;
        }));
    }
    // The relay's network thread looks at its deadlines a while after the clock moved.
    void Advance(std::int64_t ms) {
        clock_.Advance(ms);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // A session of channel 1 over TCP (or UDP): its id.
    std::string Setup(Client& c, bool tcp = true) {
        c.Ask("OPTIONS", Url());
        const std::string r = c.Ask("SETUP", Url("/ch1/track1"),
                                    tcp ? "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"
                                        : "Transport: RTP/AVP;unicast;client_port=40000-40001\r\n");
        EXPECT_TRUE(Status(r, 200)) << r;
        const std::size_t at = r.find("Session: ");
        return at == std::string::npos ? std::string()
                                       : r.substr(at + 9, r.find_first_of(";\r", at) - at - 9);
    }

    test::TempDir dir_;
    std::string users_ = dir_ / "users";
    test::FakeClock clock_;
    media::test::FakeLiveFeed feed_;
    std::unique_ptr<RelayServer> relay_;
    std::thread thread_;
    int port_ = 0;
    std::mutex mutex_;
    std::vector<std::string> log_;
};

// Connections over the overall cap or the cap of one address get 503 and are closed; one
// from another address is still served.
TEST_F(RelayLimits, ConnectionsOverACapAreRefused) {
    const struct {
        const char* name;
        int overall, perAddress;
        std::vector<const char*> held;
        const char* from;
        bool served;
    } cases[] = {
        {"overall", 2, 32, {"127.0.0.1", "127.0.0.2"}, "127.0.0.3", false},
        {"per address", 10, 2, {"127.0.0.1", "127.0.0.1"}, "127.0.0.1", false},
        {"other address", 10, 2, {"127.0.0.1", "127.0.0.1"}, "127.0.0.2", true},
        {"under the caps", 3, 3, {"127.0.0.1", "127.0.0.1"}, "127.0.0.1", true},
    };
    for (const auto& c : cases) {
        RelayOptions o;
        o.maxConnections = c.overall;
        o.maxConnectionsPerAddress = c.perAddress;
        Start(o);
        std::vector<std::unique_ptr<Client>> held;
        for (const char* from : c.held) {
            held.push_back(std::make_unique<Client>(port_, from));
            // Answered: the relay counts it.
            EXPECT_TRUE(Status(held.back()->Ask("OPTIONS", Url()), 401)) << c.name;
        }
        Client next(port_, c.from);
        ASSERT_TRUE(next.connected()) << c.name;
        next.SendText("OPTIONS " + Url() + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        const std::string r = next.Response();
        EXPECT_EQ(Status(r, 401), c.served) << c.name << ": " << r;
        EXPECT_EQ(Status(r, 503), !c.served) << c.name << ": " << r;
        if (!c.served) {
            EXPECT_TRUE(next.Closed()) << c.name;
        }
        TearDown();
        relay_.reset();
    }
}

// Before its first request a connection has 10 s; after one, 60 s without a request.
TEST_F(RelayLimits, IdleConnectionsAreClosedAfterTheirDeadline) {
    Start();
    Client silent(port_);
    Client asked(port_);
    // The relay accepts in order: once the second is answered, the first is counted.
    ASSERT_TRUE(Status(asked.Ask("OPTIONS", Url()), 401));
    Advance(10001);
    EXPECT_TRUE(silent.Closed());
    EXPECT_TRUE(Status(asked.Ask("OPTIONS", Url()), 200));
    Advance(60001);
    EXPECT_TRUE(asked.Closed());
}

// A request head that never ends closes its connection after 10 s, though the connection
// had asked before (its idle deadline is 60 s).
TEST_F(RelayLimits, AHalfSentRequestClosesItsConnection) {
    Start();
    Client half(port_);
    Client idle(port_);
    ASSERT_TRUE(Status(half.Ask("OPTIONS", Url()), 401));
    ASSERT_TRUE(Status(idle.Ask("OPTIONS", Url()), 401));
    half.SendText("OPTIONS " + Url() + " RTSP/1.0\r\nCSeq: 9\r\n");
    // Once a later request is answered, the half head was read.
    ASSERT_TRUE(Status(idle.Ask("OPTIONS", Url()), 200));
    Advance(10001);
    // On a loaded machine the half head can reach the relay only after the clock moved
    // (loopback delivery to two sockets is not ordered): it then gets its own deadline.
    bool closed = half.Closed(2000);
    if (!closed) {
        Advance(10001);
        closed = half.Closed();
    }
    EXPECT_TRUE(closed);
    EXPECT_TRUE(Status(idle.Ask("OPTIONS", Url()), 200));
}

// A session lives 60 s after its viewer's last request, over TCP and UDP.
TEST_F(RelayLimits, ASessionWithoutRequestsTimesOutAfterSixtySeconds) {
    Start();
    for (const bool tcp : {true, false}) {
        Client c(port_);
        const std::string id = Setup(c, tcp);
        ASSERT_FALSE(id.empty());
        const std::string session = "Session: " + id + "\r\n";
        Advance(50000);
        EXPECT_TRUE(Status(c.Ask("GET_PARAMETER", Url(), session), 200)) << tcp;
        Advance(50000);  // 50 s after the last request
        EXPECT_TRUE(Status(c.Ask("GET_PARAMETER", Url(), session), 200)) << tcp;
        const int before = Logged("ended: timed out");
        Advance(60001);
        EXPECT_TRUE(test::WaitUntil([&] { return Logged("ended: timed out") > before; }, 5000))
            << tcp;
        // Gone: a new connection cannot play it.
        Client again(port_);
        again.Ask("OPTIONS", Url());
        EXPECT_TRUE(Status(again.Ask("PLAY", Url(), session), 454)) << tcp;
    }
}

// The channel's feed subscription goes 5 s after its last viewer; a viewer back in time
// keeps it.
TEST_F(RelayLimits, TheFeedSubscriptionIsLeftAFewSecondsAfterTheLastViewer) {
    Start();
    Client c(port_);
    std::string id = Setup(c);
    EXPECT_EQ(feed_.Subscribers(0), 1);
    EXPECT_TRUE(Status(c.Ask("TEARDOWN", Url(), "Session: " + id + "\r\n"), 200));
    Advance(4000);
    EXPECT_EQ(feed_.Subscribers(0), 1);
    id = Setup(c);  // back in time
    Advance(6000);
    EXPECT_EQ(feed_.Subscribers(0), 1);
    EXPECT_EQ(feed_.SubscribeCount(), 1);
    EXPECT_TRUE(Status(c.Ask("TEARDOWN", Url(), "Session: " + id + "\r\n"), 200));
    Advance(4999);
    EXPECT_EQ(feed_.Subscribers(0), 1);
    Advance(5001);
    EXPECT_TRUE(test::WaitUntil([&] { return feed_.Subscribers(0) == 0; }, 5000));
    EXPECT_EQ(Logged("Channel 1: no viewer, live feed left."), 1);
}

// A Digest uri that names another resource than the request is a bad request.
TEST_F(RelayLimits, ADigestUriForAnotherResourceIsABadRequest) {
    Start();
    Client c(port_);
    c.Ask("OPTIONS", Url());
    EXPECT_TRUE(Status(c.Ask("OPTIONS", Url(), "", Url("/ch2")), 400));
    EXPECT_TRUE(Status(c.Ask("OPTIONS", Url()), 200));
    EXPECT_EQ(Logged("its Digest uri names another resource"), 1);
}

// JPEGs with Huffman tables of their own are said once and skipped; the next one the
// payload can carry answers the waiting DESCRIBE.
TEST_F(RelayLimits, AJpegWithItsOwnHuffmanTablesIsSaidOnceAndSkipped) {
    media::test::SampleStreamOptions options;
    options.codec = Codec::kMjpeg;
    options.frames = 2;
    std::vector<media::test::SampleFrame> frames;
    std::string error;
    ASSERT_TRUE(media::test::MakeSampleStream(options, frames, error)) << error;
    std::vector<std::uint8_t> own = frames[0].bytes;
    for (std::size_t i = 2; i + 21 < own.size(); ++i)
        if (own[i] == 0xff && own[i + 1] == 0xc4) {
            own[i + 21] = 0x05;  // the first DC table is no longer the standard one
            break;
        }

    Start();
    Client c(port_);
    c.Ask("OPTIONS", Url());
    // The DESCRIBE subscribes and waits for a key frame it can describe.
    std::string answer;
    std::thread describe([&] { answer = c.Ask("DESCRIBE", Url()); });
    ASSERT_TRUE(test::WaitUntil([&] { return feed_.Subscribers(0) == 1; }, 5000));
    feed_.StartStream({0, Codec::kMjpeg, options.width, options.height, options.frameRate});
    for (std::uint64_t n = 0; n < 5; ++n) {
        media::test::SampleFrame bad = frames[0];
        bad.bytes = own;
        feed_.PushFrame(media::test::SampleView(bad, options, 0, n));
    }
    feed_.PushFrame(media::test::SampleView(frames[1], options, 0, 5));
    describe.join();
    EXPECT_TRUE(Status(answer, 200)) << answer;
    EXPECT_NE(answer.find("JPEG/90000"), std::string::npos) << answer;
    EXPECT_EQ(Logged("Channel 1: frames not sent: the JPEG has Huffman tables of its own"), 1);
}

}  // namespace
}  // namespace zeb::relay
