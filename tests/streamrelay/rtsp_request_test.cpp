#include "streamrelay/rtsp_request.h"

#include <gtest/gtest.h>

namespace zeb::relay {
namespace {

struct ParseCase {
    const char* name;
    std::string input;
    ParseStatus status;
    int errorCode;
};

class RequestParse : public ::testing::TestWithParam<ParseCase> {};

TEST_P(RequestParse, GivesTheStatusOfTheInput) {
    RtspRequest req;
    const ParseResult r = ParseRequest(GetParam().input, req);
    EXPECT_EQ(r.status, GetParam().status);
    EXPECT_EQ(r.errorCode, GetParam().errorCode);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RequestParse,
    ::testing::Values(
        ParseCase{"options", "OPTIONS rtsp://h/ch1 RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                  ParseStatus::kRequest, 0},
        ParseCase{"blank_lines_first", "\r\n\r\nOPTIONS * RTSP/1.0\r\nCSeq: 2\r\n\r\n",
                  ParseStatus::kRequest, 0},
        ParseCase{"half_head", "DESCRIBE rtsp://h/ch1 RTSP/1.0\r\nCSeq: 1\r\n",
                  ParseStatus::kIncomplete, 0},
        ParseCase{"body_not_yet_there",
                  "SET_PARAMETER * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 10\r\n\r\nabc",
                  ParseStatus::kIncomplete, 0},
        ParseCase{"interleaved", std::string("$\x01\x00\x08", 4), ParseStatus::kInterleaved, 0},
        ParseCase{"interleaved_head_cut", "$\x01", ParseStatus::kIncomplete, 0},
        ParseCase{"garbage", "\x16\x03\x01\x02\x00 hello", ParseStatus::kBad, 400},
        ParseCase{"http_version", "GET / HTTP/1.1\r\nCSeq: 1\r\n\r\n", ParseStatus::kBad, 400},
        ParseCase{"rtsp_2", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", ParseStatus::kBad, 505},
        ParseCase{"no_cseq", "OPTIONS * RTSP/1.0\r\nUser-Agent: x\r\n\r\n", ParseStatus::kBad, 400},
        ParseCase{"bad_cseq", "OPTIONS * RTSP/1.0\r\nCSeq: 1x\r\n\r\n", ParseStatus::kBad, 400},
        ParseCase{"header_without_colon", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nnonsense\r\n\r\n",
                  ParseStatus::kBad, 400},
        ParseCase{"control_in_header", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: a\x01z\r\n\r\n",
                  ParseStatus::kBad, 400},
        ParseCase{"extra_space_in_line", "OPTIONS  * RTSP/1.0\r\nCSeq: 1\r\n\r\n",
                  ParseStatus::kBad, 400},
        ParseCase{"bad_content_length",
                  "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: -1\r\n\r\n", ParseStatus::kBad,
                  400},
        ParseCase{"body_too_large",
                  "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nContent-Length: 100000\r\n\r\n",
                  ParseStatus::kBad, 413},
        ParseCase{"head_too_large_unended",
                  "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string(9000, 'a'),
                  ParseStatus::kBad, 413},
        ParseCase{"head_too_large_ended",
                  "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string(9000, 'a') + "\r\n\r\n",
                  ParseStatus::kBad, 413}),
    [](const auto& param) { return std::string(param.param.name); });

TEST(RequestParse, TakesHeadersCaseInsensitiveAndTheBody) {
    const std::string text =
        "SET_PARAMETER rtsp://h/ch1 RTSP/1.0\r\ncseq: 7\r\nsession:  ABC;timeout=60 \r\n"
        "Content-Length: 4\r\n\r\nbodyOPTIONS";
    RtspRequest req;
    const ParseResult r = ParseRequest(text, req);
    ASSERT_EQ(r.status, ParseStatus::kRequest);
    EXPECT_EQ(r.consumed, text.size() - 7);
    EXPECT_EQ(req.method, "SET_PARAMETER");
    EXPECT_EQ(req.cseq, "7");
    ASSERT_NE(req.Header("Session"), nullptr);
    EXPECT_EQ(*req.Header("SESSION"), "ABC;timeout=60");
    EXPECT_EQ(req.body, "body");
    EXPECT_EQ(req.Header("Transport"), nullptr);
}

TEST(RequestParse, InterleavedFrameGivesItsLength) {
    RtspRequest req;
    const ParseResult r = ParseRequest(std::string("$\x03\x01\x02rest", 8), req);
    EXPECT_EQ(r.status, ParseStatus::kInterleaved);
    EXPECT_EQ(r.consumed, 4u);
    EXPECT_EQ(r.interleavedChannel, 3);
    EXPECT_EQ(r.interleavedLength, 0x102u);
}

TEST(RequestPathTest, DecodesAndDropsUserAndQuery) {
    struct Case {
        const char* uri;
        bool ok;
        const char* path;
    };
    for (const Case& c :
         {Case{"rtsp://u:p@host:8554/ch1", true, "/ch1"},
          Case{"rtsp://host/Front%20Door/track1?x=1", true, "/Front Door/track1"},
          Case{"RTSP://host", true, "/"}, Case{"/ch2", true, "/ch2"}, Case{"*", false, ""},
          Case{"http://host/ch1", false, ""}, Case{"rtsp://host/a%2", false, ""},
          Case{"rtsp://host/a%zz", false, ""}, Case{"rtsp://host/a%0Ab", false, ""},
          Case{"rtsp://host/a%00b", false, ""}}) {
        std::string path;
        EXPECT_EQ(RequestPath(c.uri, path), c.ok) << c.uri;
        if (c.ok) {
            EXPECT_EQ(path, c.path) << c.uri;
        }
    }
}

TEST(StreamPath, NamesAChannelOrACamera) {
    struct Case {
        const char* path;
        int channel;
        const char* name;
        bool track;
    };
    for (const Case& c :
         {Case{"/ch1", 0, "", false}, Case{"/CH32/", 31, "", false},
          Case{"/ch7/track1", 6, "", true}, Case{"/ch33", -1, "ch33", false},
          Case{"/ch0", -1, "ch0", false}, Case{"/ch01", -1, "ch01", false},
          Case{"/Front Door/track1", -1, "Front Door", true}, Case{"/", -1, "", false}}) {
        const StreamTarget t = ParseStreamPath(c.path);
        EXPECT_EQ(t.channel, c.channel) << c.path;
        EXPECT_EQ(t.name, c.name) << c.path;
        EXPECT_EQ(t.track, c.track) << c.path;
    }
}

TEST(Transport, TakesTheFirstUsableChoice) {
    TransportChoice t;
    ASSERT_EQ(ParseTransport("RTP/AVP/TCP;unicast;interleaved=2-3", t), TransportParse::kOk);
    EXPECT_TRUE(t.tcp);
    EXPECT_EQ(t.interleavedRtp, 2);
    EXPECT_EQ(t.interleavedRtcp, 3);
    ASSERT_EQ(ParseTransport("RTP/AVP;multicast, RTP/AVP;unicast;client_port=5000-5001", t),
              TransportParse::kOk);
    EXPECT_FALSE(t.tcp);
    EXPECT_EQ(t.clientRtp, 5000);
    EXPECT_EQ(t.clientRtcp, 5001);
    EXPECT_EQ(ParseTransport("RTP/AVP/UDP;unicast;client_port=6000", t), TransportParse::kOk);
    EXPECT_EQ(t.clientRtcp, 6001);
    EXPECT_EQ(ParseTransport("RTP/AVP;multicast", t), TransportParse::kUnsupported);
    EXPECT_EQ(ParseTransport("RAW/RAW/UDP;unicast", t), TransportParse::kUnsupported);
    EXPECT_EQ(ParseTransport("RTP/AVP;unicast", t), TransportParse::kUnsupported);
    EXPECT_EQ(ParseTransport("RTP/AVP/TCP;interleaved=x", t), TransportParse::kBad);
    EXPECT_EQ(ParseTransport("RTP/AVP;client_port=0-1", t), TransportParse::kBad);
    EXPECT_EQ(ParseTransport("", t), TransportParse::kBad);
}

TEST(Response, HasStatusCseqLengthAndBody) {
    EXPECT_EQ(BuildResponse(200, "3", {{"Public", "OPTIONS"}}),
              "RTSP/1.0 200 OK\r\nCSeq: 3\r\nPublic: OPTIONS\r\n\r\n");
    EXPECT_EQ(BuildResponse(404, "", {}, "x"),
              "RTSP/1.0 404 Not Found\r\nContent-Length: 1\r\n\r\nx");
}

}  // namespace
}  // namespace zeb::relay
