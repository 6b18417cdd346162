// The text side of camlink's RTSP receiver: URLs, messages, authentication, SDP.
#include <gtest/gtest.h>

#include <span>
#include <string>
#include <utility>
#include <vector>

#include "camlink/rtsp_message.h"
#include "camlink/sdp.h"

namespace zeb::camlink {
namespace {

std::span<const std::uint8_t> Bytes(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct UrlCase {
    const char* url;
    bool ok;
    const char* host;
    int port;
    const char* user;
    const char* password;
    const char* request;
};

void ExpectUrls(bool (*parse)(std::string_view, RtspUrl&), std::span<const UrlCase> cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.url);
        RtspUrl url;
        ASSERT_EQ(parse(c.url, url), c.ok);
        if (!c.ok) continue;
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.user, c.user);
        EXPECT_EQ(url.password, c.password);
        EXPECT_EQ(url.request, c.request);
    }
}

TEST(RtspUrl, SplitsHostPortCredentialsAndRequestUrl) {
    const UrlCase cases[] = {
        {"rtsp://10.0.0.5/h264", true, "10.0.0.5", 554, "", "", "rtsp://10.0.0.5/h264"},
        {"rtsp://admin:s3cr%3At%40%2F@cam:8554/a?b=1", true, "cam", 8554, "admin", "s3cr:t@/",
         "rtsp://cam:8554/a?b=1"},
        {"RTSP://[::1]:9000/x", true, "::1", 9000, "", "", "RTSP://[::1]:9000/x"},
        {"rtsp://u@cam", true, "cam", 554, "u", "", "rtsp://cam"},
        {"rtsp://cam:0/x", false, "", 0, "", "", ""},
        {"rtsp://cam:70000/x", false, "", 0, "", "", ""},
        {"rtsp://:554/x", false, "", 0, "", "", ""},
        {"rtsp://u:%zz@cam/", false, "", 0, "", "", ""},
        {"rtsp://cam/a b", false, "", 0, "", "", ""},
        {"rtsp://cam/a\r\nX: y", false, "", 0, "", "", ""},
        {"http://cam/x", false, "", 0, "", "", ""},
        {"rtsp://[::1/x", false, "", 0, "", "", ""},
    };
    ExpectUrls(&ParseRtspUrl, cases);
}

TEST(RtspMessage, ParsesAResponseWithHeadersAndBody) {
    const std::string text =
        "RTSP/1.0 200 OK\r\nCSeq: 3\r\nContent-Base: rtsp://cam/h264/\r\n"
        "Session: 12AB;timeout=60\r\nContent-Type: application/sdp\r\n"
        "WWW-Authenticate: Basic realm=\"a\"\r\nwww-authenticate: Digest realm=\"a\", "
        "nonce=\"n\"\r\n"
        "Public: OPTIONS, DESCRIBE, GET_PARAMETER\r\nContent-Length: 5\r\n\r\nv=0\r\nRTSP";
    RtspMessage m;
    ASSERT_EQ(ParseRtspMessage(Bytes(text), m), static_cast<long>(text.size() - 4));
    EXPECT_TRUE(m.response);
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.cseq, 3);
    EXPECT_EQ(m.session, "12AB");
    EXPECT_EQ(m.sessionTimeoutSec, 60);
    EXPECT_EQ(m.contentBase, "rtsp://cam/h264/");
    EXPECT_EQ(m.body, "v=0\r\n");
    ASSERT_EQ(m.authenticate.size(), 2u);
    EXPECT_NE(m.publicMethods.find("GET_PARAMETER"), std::string::npos);

    // Every cut short of the whole message asks for more.
    const std::string whole = text.substr(0, text.size() - 4);
    for (std::size_t cut = 0; cut < whole.size(); ++cut) {
        RtspMessage part;
        ASSERT_EQ(ParseRtspMessage(Bytes(whole.substr(0, cut)), part), 0) << cut;
    }

    RtspMessage request;
    const std::string announce = "SET_PARAMETER rtsp://x RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(ParseRtspMessage(Bytes(announce), request), static_cast<long>(announce.size()));
    EXPECT_FALSE(request.response);
    EXPECT_EQ(request.method, "SET_PARAMETER");
}

TEST(RtspMessage, RefusesWhatIsMalformedOrOverTheBounds) {
    std::string manyLines = "RTSP/1.0 200 OK\r\n";
    for (std::size_t i = 0; i < kMaxRtspLines; ++i) manyLines += "X: y\r\n";
    const std::string cases[] = {
        "RTSP/1.0 abc OK\r\n\r\n",
        "RTSP/1.0 20 OK\r\n\r\n",
        "GARBAGE\r\n\r\n",
        "RTSP/1.0 200 OK\r\nContent-Length: 65537\r\n\r\n",
        "RTSP/1.0 200 OK\r\nContent-Length: -1\r\n\r\n",
        "RTSP/1.0 200 OK\r\nContent-Length: 99999999999999999999\r\n\r\n",
        manyLines + "\r\n",
        "RTSP/1.0 200 OK\r\nX: " + std::string(kMaxRtspHeader, 'a'),  // never ends
    };
    for (const auto& text : cases) {
        RtspMessage m;
        EXPECT_EQ(ParseRtspMessage(Bytes(text), m), -1) << text.substr(0, 60);
    }
}

TEST(RtspAuth, DigestMatchesTheReferenceValues) {
    // RFC 2617, section 3.5 (qop=auth).
    EXPECT_EQ(RtspAuth::DigestResponse("Mufasa", "testrealm@host.com", "Circle Of Life", "GET",
                                       "/dir/index.html", "dcd98b7102dd2f0e8b11d0f600bfb0c093",
                                       "00000001", "0a4f113b", "auth"),
              "6629fae49393a05397450978507c4ef1");
    // Without qop: MD5(HA1:nonce:HA2).
    EXPECT_EQ(RtspAuth::DigestResponse("admin", "cam", "pw", "DESCRIBE", "rtsp://10.0.0.1/x", "abc",
                                       "", "", ""),
              "c2dfc649620ee2ea418952c9ebfc4a04");
}

TEST(RtspAuth, PrefersDigestAndAnswersEachRequest) {
    RtspAuth auth;
    EXPECT_FALSE(auth.Challenge({"Basic realm=\"x\""}));  // no credentials: nothing to try
    auth.SetCredentials("admin", "pw");
    EXPECT_EQ(auth.Header("DESCRIBE", "rtsp://10.0.0.1/x"), "");
    ASSERT_TRUE(auth.Challenge({"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"abc\""}));
    EXPECT_EQ(auth.Header("DESCRIBE", "rtsp://10.0.0.1/x"),
              "Authorization: Digest username=\"admin\", realm=\"cam\", nonce=\"abc\", "
              "uri=\"rtsp://10.0.0.1/x\", response=\"c2dfc649620ee2ea418952c9ebfc4a04\"\r\n");
    ASSERT_TRUE(
        auth.Challenge({"Digest realm=\"cam\", nonce=\"n\", qop=\"auth,auth-int\", "
                        "opaque=\"op\""}));
    const std::string header = auth.Header("SETUP", "rtsp://c/t");
    EXPECT_NE(header.find("qop=auth, nc=00000001, cnonce=\""), std::string::npos) << header;
    EXPECT_NE(header.find("opaque=\"op\""), std::string::npos) << header;
    EXPECT_NE(auth.Header("PLAY", "rtsp://c/t").find("nc=00000002"), std::string::npos);

    // Basic alone: refused (nothing sent) until allowed.
    EXPECT_FALSE(auth.Challenge({"Basic realm=\"cam\""}));
    EXPECT_TRUE(auth.RefusedBasic());
    EXPECT_EQ(auth.Header("DESCRIBE", "x"), "");
    auth.AllowBasic(true);
    ASSERT_TRUE(auth.Challenge({"Basic realm=\"cam\""}));
    EXPECT_FALSE(auth.RefusedBasic());
    EXPECT_EQ(auth.Header("DESCRIBE", "x"), "Authorization: Basic YWRtaW46cHc=\r\n");
    // Allowed or not, Digest wins when both are offered.
    ASSERT_TRUE(auth.Challenge({"Basic realm=\"cam\"", "Digest realm=\"cam\", nonce=\"abc\""}));
    EXPECT_EQ(auth.Header("DESCRIBE", "x").substr(0, 22), "Authorization: Digest ");
    EXPECT_FALSE(auth.Challenge({"Digest realm=\"cam\", nonce=\"n\", algorithm=SHA-512-256"}));
    EXPECT_FALSE(auth.Challenge({"Digest realm=\"cam\", nonce=\"n\", algorithm=MD5-sess"}));
    EXPECT_FALSE(auth.Challenge({"Negotiate"}));
}

TEST(RtspAuth, DigestMatchesTheHttpDigestReferenceValues) {
    // RFC 7616, section 3.9.1: the same request answered with MD5 and with SHA-256.
    struct Case {
        RtspAuth::Digest digest;
        const char* response;
    };
    const Case cases[] = {
        {RtspAuth::Digest::kMd5, "8ca523f5e9506fed4657c9700eebdbec"},
        {RtspAuth::Digest::kSha256,
         "753927fa0e85d155564e2e272a28d1802ca10daf4496794697cf8db5856cb6c1"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(RtspAuth::DigestResponse(
                      "Mufasa", "http-auth@example.org", "Circle of Life", "GET", "/dir/index.html",
                      "7ypf/xlj9XXwfDPEoM4URrv/xwf94BcCAzFZH4GiTo0v", "00000001",
                      "f2/wE4q74E6zIJEtWaHKaf5wv/H5QzzpXusqGemxURZJ", "auth", c.digest),
                  c.response);
    }
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(RtspAuth, TakesTheStrongestDigestAndNamesItsAlgorithm) {
    struct Case {
        const char* name;
        std::vector<std::string> challenges;
        const char* algorithm;  // in the answer; "" = none named
    };
    const Case cases[] = {
        {"sha-256 after md5",
         {"Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5",
          "Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", algorithm=SHA-256"},
         ", algorithm=SHA-256"},
        {"sha-256 before md5",
         {"Digest realm=\"r\", nonce=\"n2\", qop=\"auth\", algorithm=SHA-256",
          "Digest realm=\"r\", nonce=\"n1\", qop=\"auth\", algorithm=MD5"},
         ", algorithm=SHA-256"},
        {"md5 in lower case, as motion names it",
         {"Digest realm=\"Motion\",qop=\"auth\",nonce=\"n2\",opaque=\"o\",algorithm=md5"},
         ", algorithm=md5"},
        {"no algorithm named", {"Basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n2\""}, ""},
        {"unknown one skipped",
         {"Digest realm=\"r\", nonce=\"n1\", algorithm=SHA-512-256",
          "Digest realm=\"r\", nonce=\"n2\", algorithm=SHA-256"},
         ", algorithm=SHA-256"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        RtspAuth auth;
        auth.SetCredentials("Mufasa", "Circle of Life");
        ASSERT_TRUE(auth.Challenge(c.challenges));
        const std::string header = auth.Header("GET", "/video");
        EXPECT_EQ(header.rfind("Authorization: Digest username=\"Mufasa\", realm=\"", 0), 0u)
            << header;
        EXPECT_NE(header.find("nonce=\"n2\""), std::string::npos) << header;
        const std::string tail = std::string(c.algorithm) + "\r\n";
        EXPECT_TRUE(header.ends_with(tail)) << header;
        const std::size_t start = header.find("response=\"") + 10;
        const std::size_t hexLength =
            std::string_view(c.algorithm).find("256") != std::string_view::npos ? 64 : 32;
        EXPECT_EQ(header.find('"', start) - start, hexLength) << header;
    }
}

TEST(HttpUrl, SplitsLikeRtspWithThePathForTheRequestLine) {
    const UrlCase cases[] = {
        {"http://cam/video.mjpg", true, "cam", 80, "", "", "http://cam/video.mjpg"},
        {"http://u:p%40@10.0.0.2:8081", true, "10.0.0.2", 8081, "u", "p@", "http://10.0.0.2:8081"},
        {"HTTP://[::1]:81/a?b=c", true, "::1", 81, "", "", "HTTP://[::1]:81/a?b=c"},
        {"rtsp://cam/x", false, "", 0, "", "", ""},
        {"http://cam/a b", false, "", 0, "", "", ""},
        {"http://cam:0/", false, "", 0, "", "", ""},
    };
    ExpectUrls(&ParseHttpUrl, cases);
    const std::pair<const char*, const char*> paths[] = {
        {"http://cam/video.mjpg", "/video.mjpg"},
        {"http://u:p@cam:81", "/"},
        {"http://cam?x=1", "/?x=1"},
    };
    for (const auto& [text, path] : paths) {
        RtspUrl url;
        ASSERT_TRUE(ParseHttpUrl(text, url)) << text;
        EXPECT_EQ(url.path, path) << text;
    }
}

TEST(RtspMessage, ReadsAnHttpAnswerHeaderWithoutItsBody) {
    const std::string answer =
        "HTTP/1.0 200 OK\r\nContent-Type: multipart/x-mixed-replace; boundary=frame\r\n"
        "Content-Length: 99999999999\r\n\r\n--frame\r\n";
    RtspMessage m;
    EXPECT_EQ(ParseRtspMessage(Bytes(answer), m), -1) << "RTSP bounds the body";
    ASSERT_EQ(ParseRtspMessage(Bytes(answer), m, true), static_cast<long>(answer.find("--frame")));
    EXPECT_TRUE(m.response);
    EXPECT_EQ(m.status, 200);
    EXPECT_EQ(m.contentType, "multipart/x-mixed-replace; boundary=frame");
    EXPECT_TRUE(m.body.empty());
}

// A bare CR (or another control character) inside a header or an SDP line would
// split the requests its value is copied into (Authorization, Session, SETUP URL):
// such lines are ignored. (Found by fuzzing: a Digest nonce carried a CR.)
TEST(RtspMessage, ControlCharactersNeverReachARequest) {
    const std::string reply =
        "RTSP/1.0 401 Unauthorized\r\nCSeq: 2\r\n"
        "WWW-Authenticate: Digest realm=\"cam\", nonce=ab\rInjected: 1\r\n"
        "WWW-Authenticate: Basic realm=\"cam\"\r\n"
        "Session: 1234\x01\r\nContent-Base: rtsp://cam/\x7f/\r\n\r\n";
    RtspMessage message;
    ASSERT_GT(ParseRtspMessage(Bytes(reply), message), 0);
    EXPECT_EQ(message.authenticate, std::vector<std::string>{"Basic realm=\"cam\""});
    EXPECT_EQ(message.session, "");
    EXPECT_EQ(message.contentBase, "");
    RtspAuth auth;
    auth.SetCredentials("user", "pass");
    auth.AllowBasic(true);  // what is left is Basic alone
    ASSERT_TRUE(auth.Challenge(message.authenticate));
    EXPECT_EQ(auth.Header("DESCRIBE", "rtsp://cam/"), "Authorization: Basic dXNlcjpwYXNz\r\n");

    SessionDescription sdp;
    ASSERT_TRUE(
        ParseSdp("v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
                 "a=control:track1\rSETUP x\r\n",
                 sdp));
    ASSERT_EQ(sdp.video.size(), 1u);
    EXPECT_EQ(sdp.video[0].control, "");
    EXPECT_FALSE(HasControlChar(ResolveControl("rtsp://cam/", sdp.video[0].control)));
}

TEST(Sdp, FindsTheVideoStreamsAndTheirParameters) {
    const std::string text =
        "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Session\r\nt=0 0\r\na=control:*\r\n"
        "m=audio 0 RTP/AVP 0\r\na=control:stream=0\r\n"
        "m=video 0 RTP/AVP 96 97\r\na=rtpmap:97 JPEG/90000\r\na=rtpmap:96 h264/90000\r\n"
        "a=fmtp:96 packetization-mode=1; sprop-parameter-sets=Z0IAHg==,aM4xsg==;"
        "profile-level-id=42001e\r\na=framerate:25.0\r\na=control:stream=1\r\n"
        "m=video 0 RTP/AVP 26\r\na=control:rtsp://cam/other\r\n";
    SessionDescription sdp;
    ASSERT_TRUE(ParseSdp(text, sdp));
    EXPECT_EQ(sdp.control, "*");
    ASSERT_EQ(sdp.video.size(), 2u);
    const SdpVideo& v = sdp.video[0];
    EXPECT_EQ(v.payloadType, 96);
    EXPECT_EQ(v.encoding, "H264");
    EXPECT_EQ(v.clockRate, 90000);
    EXPECT_EQ(v.frameRate, 25);
    EXPECT_EQ(v.control, "stream=1");
    EXPECT_EQ(FmtpParam(v.fmtp, "sprop-parameter-sets"), "Z0IAHg==,aM4xsg==");
    EXPECT_EQ(FmtpParam(v.fmtp, "PACKETIZATION-MODE"), "1");
    EXPECT_EQ(FmtpParam(v.fmtp, "missing"), "");
    EXPECT_EQ(sdp.video[1].encoding, "JPEG");  // static payload type 26

    EXPECT_EQ(ResolveControl("rtsp://cam/h264/", "stream=1"), "rtsp://cam/h264/stream=1");
    EXPECT_EQ(ResolveControl("rtsp://cam/h264", "stream=1"), "rtsp://cam/h264/stream=1");
    EXPECT_EQ(ResolveControl("rtsp://cam/h264", "*"), "rtsp://cam/h264");
    EXPECT_EQ(ResolveControl("rtsp://cam/h264", ""), "rtsp://cam/h264");
    EXPECT_EQ(ResolveControl("rtsp://cam/h264", "rtsp://cam/other"), "rtsp://cam/other");
}

TEST(Sdp, RefusesTextWithoutVersionOrWithTooManyLines) {
    SessionDescription sdp;
    EXPECT_FALSE(ParseSdp("", sdp));
    EXPECT_FALSE(ParseSdp("m=video 0 RTP/AVP 96\r\n", sdp));
    std::string many = "v=0\r\n";
    for (std::size_t i = 0; i < kMaxSdpLines; ++i) many += "a=x\r\n";
    EXPECT_FALSE(ParseSdp(many, sdp));
    // Odd media lines are skipped, not trusted.
    ASSERT_TRUE(
        ParseSdp("v=0\r\nm=video\r\nm=video 0 RTP/AVP 300\r\nm=video 0 RTP/AVP x\r\n", sdp));
    EXPECT_TRUE(sdp.video.empty());
}

}  // namespace
}  // namespace zeb::camlink
