// camlink's RTSP client against a scripted camera on a fake byte stream.
#include <gtest/gtest.h>

#include <string>

#include "camlink/rtsp_client.h"
#include "support/fake_byte_stream.h"

namespace zeb::camlink {
namespace {

const char* const kSdp =
    "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=x\r\nt=0 0\r\na=control:*\r\n"
    "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=control:stream=0\r\n";

std::string CSeqOf(const std::string& request) {
    const auto at = request.find("CSeq: ");
    return request.substr(at + 6, request.find("\r\n", at) - at - 6);
}

std::string Reply(const std::string& request, const std::string& status,
                  const std::string& headers = "", const std::string& body = "") {
    return "RTSP/1.0 " + status + "\r\nCSeq: " + CSeqOf(request) + "\r\n" + headers +
           (body.empty() ? "" : "Content-Length: " + std::to_string(body.size()) + "\r\n") +
           "\r\n" + body;
}

// A camera asking for Digest credentials (user admin, password pw) when digest is set.
struct Camera {
    bool digest = false;
    std::string rtpAfterPlay;
    int unauthorized = 0;

    std::string Answer(const std::string& request) {
        const std::string method = request.substr(0, request.find(' '));
        if (digest &&
            request.find("Authorization: Digest username=\"admin\"") == std::string::npos) {
            ++unauthorized;
            return Reply(request, "401 Unauthorized",
                         "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
        }
        if (digest) {
            // The response must be the one for this method and URI with password pw.
            const auto uriAt = request.find("uri=\"") + 5;
            const std::string uri = request.substr(uriAt, request.find('"', uriAt) - uriAt);
            const std::string want =
                RtspAuth::DigestResponse("admin", "cam", "pw", method, uri, "abc", "", "", "");
            if (request.find("response=\"" + want + "\"") == std::string::npos) {
                ++unauthorized;
                return Reply(request, "401 Unauthorized",
                             "WWW-Authenticate: Digest realm=\"cam\", nonce=\"abc\"\r\n");
            }
        }
        if (method == "OPTIONS")
            return Reply(request, "200 OK",
                         "Public: OPTIONS, DESCRIBE, SETUP, PLAY, GET_PARAMETER\r\n");
        if (method == "DESCRIBE")
            return Reply(request, "200 OK",
                         "Content-Base: rtsp://cam/live/\r\nContent-Type: application/sdp\r\n",
                         kSdp);
        if (method == "SETUP")
            return Reply(
                request, "200 OK",
                "Transport: RTP/AVP/TCP;unicast;interleaved=2-3\r\nSession: S1;timeout=10\r\n");
        if (method == "PLAY") return Reply(request, "200 OK", "Session: S1\r\n") + rtpAfterPlay;
        if (method == "GET_PARAMETER") return Reply(request, "200 OK");
        return "";
    }
};

class RtspClientTest : public ::testing::Test {
  protected:
    void Use(Camera& camera) {
        stream_.answer = [&camera](const std::string& r) { return camera.Answer(r); };
    }
    RtspClient Client(const std::string& url) {
        RtspUrl parsed;
        EXPECT_TRUE(ParseRtspUrl(url, parsed));
        return RtspClient(stream_, parsed, [this] { return nowMs_; });
    }

    test::FakeByteStream stream_;
    std::int64_t nowMs_ = 1000;
};

TEST_F(RtspClientTest, PlaysOverInterleavedTcpWithDigestAndKeepsTheSessionAlive) {
    Camera camera;
    camera.digest = true;
    camera.rtpAfterPlay = std::string{'$', 2, 0, 3} + "rtp" + std::string{'$', 3, 0, 4} + "rtcp";
    Use(camera);
    RtspClient client = Client("rtsp://admin:pw@cam/live");
    SessionDescription sdp;
    ASSERT_EQ(client.Describe(sdp, 1000), RtspStatus::kOk) << client.Detail();
    EXPECT_EQ(camera.unauthorized, 1);  // one challenge, answered once
    ASSERT_EQ(sdp.video.size(), 1u);

    std::vector<std::string> rtp;
    ASSERT_EQ(
        client.Play(
            sdp.video[0],
            [&](std::span<const std::uint8_t> p) { rtp.emplace_back(p.begin(), p.end()); }, 1000),
        RtspStatus::kOk);
    EXPECT_EQ(rtp, std::vector<std::string>{"rtp"});  // channel 2 is the camera's choice
    const auto& r = stream_.requests;
    ASSERT_EQ(r.size(), 5u);  // OPTIONS twice (401), DESCRIBE, SETUP, PLAY
    EXPECT_EQ(r[3].rfind("SETUP rtsp://cam/live/stream=0 RTSP/1.0\r\n", 0), 0u) << r[3];
    EXPECT_NE(r[3].find("Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n"), std::string::npos);
    EXPECT_EQ(r[4].rfind("PLAY rtsp://cam/live/ RTSP/1.0\r\n", 0), 0u) << r[4];
    EXPECT_NE(r[4].find("Session: S1\r\n"), std::string::npos);
    for (const auto& request : r) EXPECT_EQ(request.find(":pw@"), std::string::npos);

    // Half the session time-out later a keep-alive goes out; its answer is ignored.
    EXPECT_EQ(client.Receive(10), RtspStatus::kTimedOut);
    EXPECT_EQ(r.size(), 5u);
    nowMs_ += 5000;
    EXPECT_EQ(client.Receive(10), RtspStatus::kOk);
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[5].rfind("GET_PARAMETER rtsp://cam/live/ RTSP/1.0\r\n", 0), 0u);
    EXPECT_EQ(camera.unauthorized, 1);

    client.Teardown();
    ASSERT_EQ(r.size(), 7u);
    EXPECT_EQ(r[6].rfind("TEARDOWN rtsp://cam/live/ RTSP/1.0\r\n", 0), 0u);
    EXPECT_NE(r[6].find("Session: S1\r\n"), std::string::npos);
}

TEST_F(RtspClientTest, RefusalsAndSilenceGiveTheirStatus) {
    struct Case {
        const char* name;
        const char* url;
        bool digest;
        std::function<std::string(const std::string&)> answer;
        RtspStatus status;
    } const cases[] = {
        {"wrong password", "rtsp://admin:bad@cam/live", true, nullptr, RtspStatus::kUnauthorized},
        {"no credentials", "rtsp://cam/live", true, nullptr, RtspStatus::kUnauthorized},
        {"not found", "rtsp://cam/x", false,
         [](const std::string& r) { return Reply(r, "404 Not Found"); }, RtspStatus::kNotFound},
        {"silent", "rtsp://cam/x", false, [](const std::string&) { return std::string(); },
         RtspStatus::kTimedOut},
        {"no sdp", "rtsp://cam/x", false, [](const std::string& r) { return Reply(r, "200 OK"); },
         RtspStatus::kFailed},
        {"garbage", "rtsp://cam/x", false,
         [](const std::string&) { return std::string("RTSP/1.0 xyz\r\n\r\n"); },
         RtspStatus::kFailed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        stream_ = test::FakeByteStream();
        Camera camera;
        camera.digest = c.digest;
        if (c.answer) {
            stream_.answer = c.answer;
        } else {
            Use(camera);
        }
        RtspClient client = Client(c.url);
        SessionDescription sdp;
        nowMs_ = 1000;
        // The fake time-out does not advance the clock: a wait for 0 ms ends at once.
        EXPECT_EQ(client.Describe(sdp, c.status == RtspStatus::kTimedOut ? 0 : 1000), c.status);
        EXPECT_LE(camera.unauthorized, 2);  // one retry at most per request
    }
}

TEST(RtspReplyStatus, CodesMeanWhatTheySay) {
    const std::pair<int, RtspStatus> cases[] = {
        {200, RtspStatus::kOk},
        {401, RtspStatus::kUnauthorized},
        {403, RtspStatus::kUnauthorized},
        {404, RtspStatus::kNotFound},
        {461, RtspStatus::kTransportRefused},
        {454, RtspStatus::kFailed},
        {503, RtspStatus::kFailed},
    };
    for (const auto& [reply, status] : cases) EXPECT_EQ(FromReplyStatus(reply), status) << reply;
}

TEST_F(RtspClientTest, SetupWithoutInterleavedTransportFails) {
    stream_.answer = [](const std::string& r) {
        if (r.rfind("DESCRIBE", 0) == 0) return Reply(r, "200 OK", "", kSdp);
        if (r.rfind("SETUP", 0) == 0)
            return Reply(r, "200 OK",
                         "Transport: RTP/AVP;unicast;client_port=5000-5001\r\nSession: 1\r\n");
        return Reply(r, "200 OK");
    };
    RtspClient client = Client("rtsp://cam/x");
    SessionDescription sdp;
    ASSERT_EQ(client.Describe(sdp, 1000), RtspStatus::kOk);
    EXPECT_EQ(client.Play(sdp.video[0], nullptr, 1000), RtspStatus::kFailed);
    EXPECT_EQ(client.Detail(), "SETUP: no interleaved TCP transport");
}

}  // namespace
}  // namespace zeb::camlink
