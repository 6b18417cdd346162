// camlink against the test camera: real RTSP and HTTP sessions on loopback.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string_view>
#include <utility>

#include "camera_suite.h"
#include "camlink/camlink.h"
#include "stream_probe.h"
#include "support/challenge_server.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"

namespace zeb::test {
namespace {

constexpr UINT kConnectMsg = 2026;
constexpr UINT kCloseMsg = 2025;
constexpr int kWaitMs = 30000;  // a bound for failures, not a measure of speed
const char* const kPassword = "s3cr:t@/ü";

class LogLines {
  public:
    void Add(std::string_view line) {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(line);
    }
    std::vector<std::string> All() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

class CamLinkSession : public CameraSuite {
  protected:
    void SetUp() override {
        CameraSuite::SetUp();
        if (HasFatalFailure()) return;
        UseSettings(
            "[camlink]\nConnectTimeoutSec=10\nSilenceTimeoutSec=3\n[motion]\nIntervalMs=100\n");
    }

    void TearDown() override {
        if (session_) {
            EXPECT_EQ(session_->Close(), NETSDK_OK);
            session_.reset();
        }
        for (const auto& line : log_.All()) {
            EXPECT_EQ(line.find("s3cr"), std::string::npos) << line;
            EXPECT_EQ(line.find("s3cr%3A"), std::string::npos) << line;
            EXPECT_EQ(line.rfind("[camlink ch 03] ", 0), 0u) << line;
        }
    }

    void UseSettings(const std::string& ini) {
        WriteFile(dir_ / "camlink.ini", ini);
        camlink::CamLinkOptions options;
        options.settingsPath = dir_ / "camlink.ini";
        options.log = [this](std::string_view line) { log_.Add(line); };
        factory_ = camlink::CreateCamLinkFactory(std::move(options));
    }

    // A session on channel index 2, wired to the window and the receiver.
    CNetOpenSDK& NewSession() {
        session_ = factory_->CreateSession();
        EXPECT_EQ(session_->Open(2, PLATFORM_DM6441, &receiver_), NETSDK_OK);
        receiver_.channel = 2;
        session_->SetSessionManagementMessage(&window_, kConnectMsg, kCloseMsg);
        session_->SetCBFuncReceiveVideoData(&Receiver::OnVideo);
        session_->SetCBFuncMotion(&Receiver::OnMotion);
        EXPECT_EQ(session_->SetBasicAuthAllowed(allowBasic_), NETSDK_OK);
        return *session_;
    }
    // Whether the next sessions may answer Basic alone (the camera's AllowBasic).
    bool allowBasic_ = false;

    int Connect(const std::string& address, unsigned port, TRANS_PROTOCOL protocol,
                STREMA_TYPE type, const char* user = "", const char* password = "") {
        return NewSession().Connect(address.c_str(), port, user, password, protocol, type, 5, 0, 0,
                                    0);
    }

    // Waits for the one connect result and returns its code.
    WPARAM ConnectResult() {
        EXPECT_TRUE(window_.WaitFor(kConnectMsg, 1, kWaitMs));
        const auto results = window_.Messages(kConnectMsg);
        if (results.empty()) return ~WPARAM{0};
        EXPECT_EQ(results[0].lParam, reinterpret_cast<LPARAM>(&receiver_));
        return results[0].wParam;
    }

    // The connected stream is the test camera's 320x240 picture in the codec.
    void ExpectTestPicture(const char* codecName) {
        SIZE size{};
        EXPECT_EQ(session_->GetVideoResolution(&size), NETSDK_OK);
        EXPECT_EQ(size.cx, 320);
        EXPECT_EQ(size.cy, 240);
        char codec[16] = {};
        EXPECT_EQ(session_->GetVideoCodecName(codec), NETSDK_OK);
        EXPECT_STREQ(codec, codecName);
    }

    // Key frames received (delivered or not) since the connection started.
    bool WaitForKeyFramesOnWire(std::uint64_t count) {
        return receiver_.WaitUntil(
            [&](const Receiver&) {
                camlink::CamLinkStats stats{};
                camlink::GetSessionStats(*session_, stats);
                return stats.keyFrames >= count;
            },
            kWaitMs);
    }

    // The receiver that served the last connection, by its counters and log line;
    // http: camlink's MJPEG over HTTP, which has no RTSP counters.
    void ExpectReceiver(bool own, bool http = false) {
        camlink::CamLinkStats stats{};
        ASSERT_TRUE(camlink::GetSessionStats(*session_, stats));
        EXPECT_EQ(stats.rtspReceiver, own && !http);
        EXPECT_EQ(stats.lostPackets, 0u);
        EXPECT_EQ(stats.droppedFrames, 0u);
        const auto lines = log_.All();
        const auto connected = std::find_if(lines.rbegin(), lines.rend(), [](const std::string& l) {
            return l.find("] connected: ") != std::string::npos;
        });
        ASSERT_NE(connected, lines.rend());
        EXPECT_TRUE(connected->ends_with(own ? ", receiver camlink" : ", receiver libavformat"))
            << *connected;
    }

    std::string Rtsp() const { return "127.0.0.1:" + std::to_string(camera_->rtspPort()); }

    TempDir dir_;
    LogLines log_;
    std::unique_ptr<ICameraSdkFactory> factory_;
    RecordingWindow window_;
    Receiver receiver_;
    std::unique_ptr<CNetOpenSDK> session_;
};

struct StreamCase {
    const char* name;
    bool http;  // address on the HTTP port
    TRANS_PROTOCOL protocol;
    STREMA_TYPE type;
    const char* codec;
    int frameRate;
    int tolerance;     // MJPEG over HTTP has no clock: its rate is counted on arrival
    bool ownReceiver;  // camlink's receiver, not libavformat
};

TEST_F(CamLinkSession, EachCodecAndTransportConnectsAndStreams) {
    const StreamCase cases[] = {
        {"h264 over tcp", false, TRANSFER_RTPTCP, ST_H264, "H264", 25, 0, true},
        {"h264 over udp", false, TRANSFER_RTPUDP, ST_H264, "H264", 25, 0, false},
        {"h264 tunnelled over http", false, TRANSFER_HTTP, ST_H264, "H264", 25, 0, false},
        {"mpeg4 over tcp", false, TRANSFER_RTPTCP, ST_MPEG4, "MPEG4", 25, 0, true},
        {"mpeg4 over udp", false, TRANSFER_RTPUDP, ST_MPEG4, "MPEG4", 25, 0, false},
        {"mjpeg over rtsp", false, TRANSFER_RTPTCP, ST_MJPEG, "MJPEG", 10, 0, false},
        {"mjpeg over http", true, TRANSFER_HTTP, ST_MJPEG, "MJPEG", 10, 5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.Clear();
        receiver_.Clear();
        // The tunnel and MJPEG use the camera (HTTP) port; RTSP the address's port.
        const unsigned port =
            static_cast<unsigned>(c.http ? camera_->httpPort() : camera_->rtspPort());
        const std::string address = c.protocol == TRANSFER_HTTP ? std::string("127.0.0.1") : Rtsp();
        ASSERT_EQ(Connect(address, port, c.protocol, c.type), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        ExpectTestPicture(c.codec);
        int fps = -1;
        EXPECT_EQ(session_->GetVideoFrameRate(&fps), NETSDK_OK);
        EXPECT_GE(fps, c.frameRate - c.tolerance);
        EXPECT_LE(fps, c.frameRate + c.tolerance);

        EXPECT_EQ(session_->Play(), NETSDK_OK);
        ASSERT_TRUE(
            receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 2; }, kWaitMs));
        EXPECT_EQ(receiver_.Snapshot([](const Receiver& r) -> std::size_t {
            return r.list().front().type == NETSDK_FRAME_KEY;
        }),
                  1u)
            << "delivery starts at a key frame";
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(receiver_.wrongChannel(), 0);
        EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1u);
        EXPECT_TRUE(window_.Messages(kCloseMsg).empty());
        ExpectReceiver(c.ownReceiver, c.http);
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

struct RefusedTransportCase {
    const char* path;
    TRANS_PROTOCOL protocol;
    STREMA_TYPE type;
    const char* switchLine;  // the one line that tells of the other transport
    bool ownReceiver;
};

TEST_F(CamLinkSession, CameraRefusingTheAskedTransportIsServedOverTheOther) {
    const RefusedTransportCase cases[] = {
        {"/h264udponly", TRANSFER_RTPTCP, ST_H264, "camera refused RTP/AVP/TCP (461); trying UDP",
         false},
        {"/mjpegudponly", TRANSFER_RTPTCP, ST_MJPEG, "camera refused RTP/AVP/TCP (461); trying UDP",
         false},
        {"/h264tcponly", TRANSFER_RTPUDP, ST_H264, "camera refused RTP/AVP (461); trying TCP",
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        window_.Clear();
        receiver_.Clear();
        const std::size_t before = log_.All().size();
        ASSERT_EQ(Connect("rtsp://" + Rtsp() + c.path, 80, c.protocol, c.type), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        EXPECT_EQ(session_->Play(), NETSDK_OK);
        ASSERT_TRUE(
            receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 2; }, kWaitMs));
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1u);
        EXPECT_TRUE(window_.Messages(kCloseMsg).empty());
        ExpectReceiver(c.ownReceiver);
        const auto lines = log_.All();
        EXPECT_EQ(std::count_if(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                                [](const std::string& l) {
                                    return l.find("; trying ") != std::string::npos;
                                }),
                  1);
        EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                            std::string("[camlink ch 03] ") + c.switchLine),
                  lines.end());
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

TEST_F(CamLinkSession, EachConnectStartsWithTheAskedTransport) {
    // The first connect fell back to UDP; the next one asks for TCP again.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        window_.Clear();
        const std::size_t before = log_.All().size();
        ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/h264udponly", 80, TRANSFER_RTPTCP, ST_H264),
                  NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        const auto lines = log_.All();
        EXPECT_NE(std::find(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end(),
                            "[camlink ch 03] camera refused RTP/AVP/TCP (461); trying UDP"),
                  lines.end());
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1u);
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

// `motion` re-serving the test camera's MJPEG stream behind its Digest
// authentication (stream_auth_method 2: qop=auth, MD5, HTTP/1.1 server).
class MotionServer {
  public:
    bool Start(int sourcePort, const std::string& user, const std::string& password) {
        const LoopbackPort free(false);
        port_ = free.port();
        const std::string config = dir_ / "motion.conf";
        WriteFile(config, "daemon off\nsetup_mode off\nlog_level 4\ntarget_dir " + dir_.path() +
                              "\nnetcam_url http://127.0.0.1:" + std::to_string(sourcePort) +
                              "/video.mjpg\nwidth 320\nheight 240\nframerate 10\n"
                              "stream_port " +
                              std::to_string(port_) +
                              "\nstream_localhost on\nstream_auth_method 2\n"
                              "stream_authentication " +
                              user + ":" + password +
                              "\nstream_maxrate 10\nwebcontrol_port 0\npicture_output off\n"
                              "movie_output off\n");
        if (!process_.Start("/usr/bin/motion", {"-n", "-c", config}, {}, dir_ / "motion"))
            return false;
        return test::WaitUntil([this] { return Answers(); }, kWaitMs);
    }
    ~MotionServer() {
        process_.Signal(SIGTERM);
        if (!process_.Wait(5000, nullptr)) process_.Kill();
    }
    int port() const { return port_; }
    std::string log() const { return process_.StdOut() + process_.StdErr(); }

  private:
    bool Answers() const {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port_));
        const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
        close(fd);
        return ok;
    }

    TempDir dir_;
    test::ChildProcess process_;
    int port_ = 0;
};

TEST_F(CamLinkSession, MjpegOverHttpAuthenticatesAsTheServerAsks) {
    const bool haveMotion = std::filesystem::exists("/usr/bin/motion");
    ASSERT_TRUE(haveMotion) << "scripts/install-deps.sh installs motion";
    MotionServer motion;
    ASSERT_TRUE(motion.Start(camera_->httpPort(), "viewer", "m0tion")) << motion.log();
    const std::string http = "http://127.0.0.1:" + std::to_string(camera_->httpPort());
    struct Case {
        const char* name;
        std::string url;
        const char* user;
        const char* password;
        bool allowBasic = false;
    };
    const Case cases[] = {
        {"basic", http + "/secure/video.mjpg", "admin", kPassword, true},
        {"digest md5", http + "/digest/video.mjpg", "admin", kPassword},
        {"digest sha-256", http + "/digest-sha256/video.mjpg", "admin", kPassword},
        {"motion, digest md5", "http://127.0.0.1:" + std::to_string(motion.port()) + "/", "viewer",
         "m0tion"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.Clear();
        receiver_.Clear();
        allowBasic_ = c.allowBasic;
        ASSERT_EQ(Connect(c.url, 80, TRANSFER_HTTP, ST_MJPEG, c.user, c.password), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        ExpectTestPicture("MJPEG");
        EXPECT_EQ(session_->Play(), NETSDK_OK);
        ASSERT_TRUE(
            receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 3; }, kWaitMs));
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1u);
        EXPECT_TRUE(window_.Messages(kCloseMsg).empty());
        ExpectReceiver(true, true);
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

TEST_F(CamLinkSession, EveryH264KeyFrameCarriesSpsAndPps) {
    for (const char* path : {"h264", "h264sdp"}) {  // in-band, and only in the SDP
        SCOPED_TRACE(path);
        window_.Clear();
        receiver_.Clear();
        ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/" + path, 0, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        EXPECT_EQ(session_->Play(), NETSDK_OK);
        ASSERT_TRUE(
            receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 3; }, kWaitMs));
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        ExpectReceiver(true);
        EXPECT_EQ(receiver_.keyFramesWithParameterSets(), receiver_.keyFrames());
        EXPECT_GT(receiver_.frames(), receiver_.keyFrames());
        // Each key frame is a whole picture that starts a recording on its own.
        for (const auto& frame : receiver_.list()) {
            if (frame.type != NETSDK_FRAME_KEY) continue;
            int width = 0, height = 0;
            EXPECT_TRUE(H264DecodesAlone(frame.head, width, height));
            EXPECT_EQ(width, 320);
            EXPECT_EQ(height, 240);
        }
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

// H.265 over TCP comes through camlink's receiver, over UDP through libavformat; both name
// it H265, give the SPS's picture size and put VPS/SPS/PPS in front of every key frame.
TEST_F(CamLinkSession, H265OverTcpAndUdpDeliversWholeKeyFramesWithParameterSets) {
    const struct {
        TRANS_PROTOCOL protocol;
        bool ownReceiver;
    } cases[] = {{TRANSFER_RTPTCP, true}, {TRANSFER_RTPUDP, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ownReceiver ? "tcp" : "udp");
        window_.Clear();
        receiver_.Clear();
        ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/h265", 0, c.protocol, ST_H264), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        char codec[16] = {};
        EXPECT_EQ(session_->GetVideoCodecName(codec), NETSDK_OK);
        EXPECT_STREQ(codec, "H265");
        SIZE size{};
        EXPECT_EQ(session_->GetVideoResolution(&size), NETSDK_OK);
        EXPECT_EQ(size.cx, 320);
        EXPECT_EQ(size.cy, 240);
        int fps = 0;
        EXPECT_EQ(session_->GetVideoFrameRate(&fps), NETSDK_OK);
        EXPECT_EQ(fps, 25);
        EXPECT_EQ(session_->Play(), NETSDK_OK);
        ASSERT_TRUE(
            receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 3; }, kWaitMs));
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        ExpectReceiver(c.ownReceiver);
        EXPECT_EQ(receiver_.list().front().type, NETSDK_FRAME_KEY);
        EXPECT_EQ(receiver_.keyFramesWithParameterSets(true), receiver_.keyFrames());
        EXPECT_GT(receiver_.frames(), receiver_.keyFrames());
        for (const auto& frame : receiver_.list()) {
            if (frame.type != NETSDK_FRAME_KEY) continue;
            int width = 0, height = 0;
            EXPECT_TRUE(H265DecodesAlone(frame.head, width, height));
            EXPECT_EQ(width, 320);
            EXPECT_EQ(height, 240);
        }
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

TEST_F(CamLinkSession, PauseStopsFramesAndPlayResumesAtAKeyFrame) {
    ASSERT_EQ(Connect(Rtsp(), 80, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    EXPECT_EQ(session_->Play(), NETSDK_OK);
    ASSERT_TRUE(receiver_.WaitUntil([](const Receiver& r) { return r.frames() >= 10; }, kWaitMs));
    EXPECT_EQ(session_->Pause(), NETSDK_OK);
    const std::size_t paused = receiver_.Snapshot([](const Receiver& r) { return r.frames(); });
    // Two key frames pass on the wire while paused: the connection stays up.
    camlink::CamLinkStats before{};
    ASSERT_TRUE(camlink::GetSessionStats(*session_, before));
    ASSERT_TRUE(WaitForKeyFramesOnWire(before.keyFrames + 2));
    EXPECT_EQ(receiver_.Snapshot([](const Receiver& r) { return r.frames(); }), paused);
    EXPECT_EQ(session_->Play(), NETSDK_OK);
    ASSERT_TRUE(
        receiver_.WaitUntil([&](const Receiver& r) { return r.frames() >= paused + 5; }, kWaitMs));
    EXPECT_EQ(receiver_.Snapshot([&](const Receiver& r) -> std::size_t {
        return r.list()[paused].type == NETSDK_FRAME_KEY;
    }),
              1u);
    EXPECT_TRUE(window_.Messages(kCloseMsg).empty());
}

TEST_F(CamLinkSession, CallbacksMayAskTheSessionWhileItDisconnects) {
    ASSERT_EQ(Connect(Rtsp(), 80, TRANSFER_RTPUDP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    receiver_.askBack = session_.get();
    EXPECT_EQ(session_->Play(), NETSDK_OK);
    ASSERT_TRUE(receiver_.WaitUntil([](const Receiver& r) { return r.frames() >= 10; }, kWaitMs));
    EXPECT_EQ(session_->Disconnect(), NETSDK_OK);  // while frames keep coming
    const std::size_t frames = receiver_.Snapshot([](const Receiver& r) { return r.frames(); });
    EXPECT_EQ(receiver_.Snapshot([](const Receiver& r) -> std::size_t {
        return static_cast<std::size_t>(r.answersFromCallback());
    }),
              frames);
    EXPECT_EQ(session_->Close(), NETSDK_OK);
    EXPECT_EQ(receiver_.Snapshot([](const Receiver& r) { return r.frames(); }), frames);
}

TEST_F(CamLinkSession, CredentialsArePercentEncodedIntoTheUrl) {
    const std::string secure = "127.0.0.1:" + std::to_string(camera_->securePort());
    ASSERT_EQ(Connect(secure, 80, TRANSFER_RTPTCP, ST_H264, "admin", kPassword), NETSDK_OK);
    EXPECT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    EXPECT_EQ(session_->Play(), NETSDK_OK);
    ASSERT_TRUE(receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 1; }, kWaitMs));
    EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
    ExpectReceiver(true);
}

struct FailureCase {
    const char* name;
    std::string address;
    unsigned port;
    TRANS_PROTOCOL protocol;
    STREMA_TYPE type;
    const char* password;
    WPARAM code;
    const char* detail;  // part of GetLastReason's detail
    bool allowBasic = false;
};

TEST_F(CamLinkSession, FailedConnectsGiveOneFailedResult) {
    UseSettings("[camlink]\nConnectTimeoutSec=2\nIoTimeoutSec=2\n");
    const LoopbackPort closed(false);
    const LoopbackPort blackHole(true);
    const std::string secure = "127.0.0.1:" + std::to_string(camera_->securePort());
    const FailureCase cases[] = {
        {"refused port", "127.0.0.1:" + std::to_string(closed.port()), 80, TRANSFER_RTPTCP, ST_H264,
         "", NETSDK_CONNECT_UNREACHABLE, "open: unreachable"},
        {"wrong path", "rtsp://" + Rtsp() + "/nothing", 80, TRANSFER_RTPTCP, ST_H264, "",
         NETSDK_CONNECT_NOT_FOUND, "DESCRIBE: 404 Not Found"},
        {"bad credentials", secure, 80, TRANSFER_RTPTCP, ST_H264, "wrong",
         NETSDK_CONNECT_UNAUTHORIZED, "401 Unauthorized"},
        {"no credentials", secure, 80, TRANSFER_RTPUDP, ST_H264, nullptr,
         NETSDK_CONNECT_UNAUTHORIZED, "401"},
        {"black hole", "127.0.0.1:" + std::to_string(blackHole.port()), 80, TRANSFER_RTPTCP,
         ST_H264, "", NETSDK_CONNECT_TIMEOUT, "timed out"},
        {"mjpeg wrong path", "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/none",
         80, TRANSFER_HTTP, ST_MJPEG, "", NETSDK_CONNECT_NOT_FOUND, "404"},
        {"mjpeg bad credentials",
         "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/secure/video.mjpg", 80,
         TRANSFER_HTTP, ST_MJPEG, "wrong", NETSDK_CONNECT_UNAUTHORIZED, "401", true},
        {"mjpeg basic not allowed",
         "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/secure/video.mjpg", 80,
         TRANSFER_HTTP, ST_MJPEG, kPassword, NETSDK_CONNECT_UNAUTHORIZED,
         "Basic authentication over plain HTTP"},
        {"mjpeg digest, bad credentials",
         "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/digest-sha256/video.mjpg",
         80, TRANSFER_HTTP, ST_MJPEG, "wrong", NETSDK_CONNECT_UNAUTHORIZED, "401"},
        {"mjpeg digest, no credentials",
         "http://127.0.0.1:" + std::to_string(camera_->httpPort()) + "/digest/video.mjpg", 80,
         TRANSFER_HTTP, ST_MJPEG, nullptr, NETSDK_CONNECT_UNAUTHORIZED, "401"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.Clear();
        const char* user = c.password != nullptr ? "admin" : "";
        allowBasic_ = c.allowBasic;
        ASSERT_EQ(
            Connect(c.address, c.port, c.protocol, c.type, user, c.password ? c.password : ""),
            NETSDK_OK);
        EXPECT_EQ(ConnectResult(), c.code);
        const auto [code, detail] = LastReason(*session_);
        EXPECT_EQ(code, static_cast<int>(c.code));
        EXPECT_NE(detail.find(c.detail), std::string::npos) << detail;
        SIZE size{};
        EXPECT_EQ(session_->GetVideoResolution(&size), NETSDK_E_NO_INFO);
        EXPECT_EQ(session_->Play(), NETSDK_E_STATE);
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(LastReason(*session_).first, static_cast<int>(c.code));  // kept
        EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1u);
        EXPECT_TRUE(window_.Messages(kCloseMsg).empty());
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

// Every client of a connect, camlink's own and libavformat's, keeps the credentials
// until the camera asks for them, and answers with the scheme it asked for: Digest
// when Digest is among the offers, Basic only when the camera's settings allow it (a
// camera offering Basic alone is refused otherwise, the reason saying why).
TEST_F(CamLinkSession, CredentialsGoOnlyToTheSchemeTheCameraAsksFor) {
    UseSettings("[camlink]\nConnectTimeoutSec=5\nIoTimeoutSec=5\n");
    struct Client {
        const char* name;
        const char* scheme;  // of the camera address
        TRANS_PROTOCOL protocol;
        STREMA_TYPE type;
    };
    const Client clients[] = {
        {"camlink rtsp", "rtsp", TRANSFER_RTPTCP, ST_H264},
        {"libavformat rtsp tcp", "rtsp", TRANSFER_RTPTCP, ST_MJPEG},
        {"libavformat rtsp udp", "rtsp", TRANSFER_RTPUDP, ST_H264},
        {"libavformat rtsp over http", "rtsp", TRANSFER_HTTP, ST_H264},
        {"camlink mjpeg over http", "http", TRANSFER_HTTP, ST_MJPEG},
    };
    for (const auto& [challenge, allowBasic, answer] : ChallengeCases()) {
        ChallengeServer server;
        ASSERT_TRUE(server.Start(challenge)) << server.StdErr();
        for (const auto& c : clients) {
            SCOPED_TRACE(std::string(c.name) + ", challenge " + challenge +
                         (allowBasic ? ", Basic allowed" : ""));
            window_.Clear();
            const std::string address =
                std::string(c.scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/live";
            allowBasic_ = allowBasic;
            ASSERT_EQ(Connect(address, 80, c.protocol, c.type, "admin", kPassword), NETSDK_OK);
            const WPARAM result = ConnectResult();
            EXPECT_NE(result, NETSDK_CONNECT_OK);
            if (answer == nullptr) {
                EXPECT_EQ(result, NETSDK_CONNECT_UNAUTHORIZED);
                const std::string plain = std::string_view(c.scheme) == "http" ? "HTTP" : "RTSP";
                const std::string reason = LastReason(*session_).second;
                EXPECT_NE(reason.find("camera asks for Basic authentication over plain " + plain +
                                      "; allow it in the camera's settings"),
                          std::string::npos)
                    << reason;
            }
            EXPECT_EQ(session_->Close(), NETSDK_OK);
            server.ExpectCredentialsOnlyAfterChallenge(answer);
        }
    }
}

// The test camera's RTSP port with Basic alone: refused with the reason unless allowed, over
// camlink's receiver and libavformat's alike; with Digest offered too, Digest answers
// without Basic being allowed.
TEST_F(CamLinkSession, BasicOnlyRtspCameraGetsThePasswordOnlyWhenAllowed) {
    TestCamera basicOnly;
    basicOnly.SecureAuth("basic");
    ASSERT_TRUE(basicOnly.Start()) << basicOnly.error();
    const struct {
        const char* name;
        TestCamera* camera;
        bool allowBasic;
        TRANS_PROTOCOL protocol;
        WPARAM result;
    } cases[] = {
        {"basic only, tcp", &basicOnly, false, TRANSFER_RTPTCP, NETSDK_CONNECT_UNAUTHORIZED},
        {"basic only, udp", &basicOnly, false, TRANSFER_RTPUDP, NETSDK_CONNECT_UNAUTHORIZED},
        {"basic only allowed, tcp", &basicOnly, true, TRANSFER_RTPTCP, NETSDK_CONNECT_OK},
        {"basic only allowed, udp", &basicOnly, true, TRANSFER_RTPUDP, NETSDK_CONNECT_OK},
        {"digest and basic, tcp", camera_, false, TRANSFER_RTPTCP, NETSDK_CONNECT_OK},
        {"digest and basic, udp", camera_, false, TRANSFER_RTPUDP, NETSDK_CONNECT_OK},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        window_.Clear();
        receiver_.Clear();
        allowBasic_ = c.allowBasic;
        const std::string address = "127.0.0.1:" + std::to_string(c.camera->securePort());
        ASSERT_EQ(Connect(address, 80, c.protocol, ST_H264, "admin", kPassword), NETSDK_OK);
        ASSERT_EQ(ConnectResult(), c.result);
        if (c.result == NETSDK_CONNECT_OK) {
            EXPECT_EQ(session_->Play(), NETSDK_OK);
            EXPECT_TRUE(
                receiver_.WaitUntil([](const Receiver& r) { return r.keyFrames() >= 1; }, kWaitMs));
        } else {
            const std::string reason = LastReason(*session_).second;
            EXPECT_NE(reason.find("camera asks for Basic authentication over plain RTSP; allow "
                                  "it in the camera's settings"),
                      std::string::npos)
                << reason;
        }
        EXPECT_EQ(session_->Close(), NETSDK_OK);
    }
}

TEST_F(CamLinkSession, UnusableAddressIsRefusedAtOnceWithoutMessage) {
    EXPECT_EQ(Connect("cam/../x", 80, TRANSFER_RTPTCP, ST_H264), NETSDK_E_ARGUMENT);
    EXPECT_EQ(session_->Connect("cam", 80, "", "", TRANSFER_RTPTCP, ST_H264, 5, 1, 0, 0),
              NETSDK_E_ARGUMENT);
    auto closed = factory_->CreateSession();
    EXPECT_EQ(closed->Connect("cam", 80, "", "", TRANSFER_RTPTCP, ST_H264, 5, 0, 0, 0),
              NETSDK_E_STATE);
    EXPECT_TRUE(window_.Messages(kConnectMsg).empty());
}

TEST_F(CamLinkSession, DisconnectWhileConnectingEndsWithOneCancelledResult) {
    UseSettings("[camlink]\nConnectTimeoutSec=120\nIoTimeoutSec=60\n");
    const LoopbackPort blackHole(true);
    ASSERT_EQ(
        Connect("127.0.0.1:" + std::to_string(blackHole.port()), 80, TRANSFER_RTPTCP, ST_H264),
        NETSDK_OK);
    // A second Connect while one is pending is refused without a message.
    EXPECT_EQ(session_->Connect("127.0.0.1", 80, "", "", TRANSFER_RTPTCP, ST_H264, 5, 0, 0, 0),
              NETSDK_E_STATE);
    EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
    // Disconnect, not a time-out, ended the attempt: the result says so.
    ASSERT_EQ(window_.Messages(kConnectMsg).size(), 1u);
    EXPECT_EQ(window_.Messages(kConnectMsg)[0].wParam, NETSDK_CONNECT_CANCELLED);
    // Destroying a connecting session posts its result too.
    ASSERT_EQ(session_->Connect(("127.0.0.1:" + std::to_string(blackHole.port())).c_str(), 80, "",
                                "", TRANSFER_RTPTCP, ST_H264, 5, 0, 0, 0),
              NETSDK_OK);
    session_.reset();
    EXPECT_EQ(window_.Messages(kConnectMsg).size(), 2u);
}

TEST_F(CamLinkSession, MotionEventsForTheMovingPictureOnly) {
    ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/h264still", 0, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    ASSERT_TRUE(WaitForKeyFramesOnWire(4));
    EXPECT_EQ(receiver_.motionEvents(), 0);
    EXPECT_EQ(session_->Close(), NETSDK_OK);

    window_.Clear();
    ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/h264", 0, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    ASSERT_TRUE(
        receiver_.WaitUntil([](const Receiver& r) { return r.motionEvents() >= 2; }, kWaitMs));
    EXPECT_EQ(receiver_.wrongChannel(), 0);
}

TEST_F(CamLinkSession, MotionDetectionCanBeTurnedOff) {
    UseSettings("[motion]\nEnabled=0\n");
    ASSERT_EQ(Connect("rtsp://" + Rtsp() + "/h264", 0, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    ASSERT_TRUE(WaitForKeyFramesOnWire(4));
    EXPECT_EQ(receiver_.motionEvents(), 0);
}

// The motion mounts (640x360, a key frame a second) at camlink's motion defaults: the
// ball of 0.5 % of the picture raises motion; snow on still bars and a slow brightening
// raise nothing in 12 key frames, nor does the ball in masked cells.
class CamLinkMotionScenes : public CamLinkSession {
  protected:
    void SetUp() override {
        CamLinkSession::SetUp();
        UseSettings("[camlink]\nConnectTimeoutSec=10\nSilenceTimeoutSec=3\n");
    }
    // Connects to the mount with the camera's own settings given (if any) and waits
    // for the connect result.
    void ConnectMotion(const char* path, const NETSDK_MOTION_SETTINGS* settings = nullptr) {
        CNetOpenSDK& session = NewSession();
        if (settings != nullptr) {
            ASSERT_EQ(session.SetMotionSettings(settings), NETSDK_OK);
        }
        ASSERT_EQ(session.Connect(("rtsp://" + Rtsp() + path).c_str(), 0, "", "", TRANSFER_RTPTCP,
                                  ST_H264, 5, 0, 0, 0),
                  NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    }
    static constexpr std::uint64_t kQuietKeyFrames = 12;
};

TEST_F(CamLinkMotionScenes, SmallBallRaisesMotion) {
    ConnectMotion("/motionball");
    ASSERT_TRUE(
        receiver_.WaitUntil([](const Receiver& r) { return r.motionEvents() >= 2; }, kWaitMs));
    EXPECT_EQ(receiver_.wrongChannel(), 0);
}

TEST_F(CamLinkMotionScenes, StillNoiseAndSlowBrightnessRaiseNothing) {
    for (const char* path : {"/motionnoise", "/motionramp"}) {
        SCOPED_TRACE(path);
        window_.Clear();
        ConnectMotion(path);
        ASSERT_TRUE(WaitForKeyFramesOnWire(kQuietKeyFrames));
        EXPECT_EQ(receiver_.motionEvents(), 0);
        EXPECT_EQ(session_->Close(), NETSDK_OK);
        session_.reset();
    }
}

TEST_F(CamLinkMotionScenes, BallInMaskedCellsRaisesNothing) {
    NETSDK_MOTION_SETTINGS masked;
    for (WORD& row : masked.wMask) row = 0xFF00;  // the left half
    ConnectMotion("/motionball", &masked);
    ASSERT_TRUE(WaitForKeyFramesOnWire(kQuietKeyFrames));
    EXPECT_EQ(receiver_.motionEvents(), 0);
}

TEST_F(CamLinkMotionScenes, PausedDetectionRaisesNothingAndResumesOnTheSameConnection) {
    ConnectMotion("/motionball");
    ASSERT_EQ(session_->SetMotionActive(0), NETSDK_OK);
    ASSERT_TRUE(WaitForKeyFramesOnWire(kQuietKeyFrames));
    EXPECT_EQ(receiver_.motionEvents(), 0);
    ASSERT_EQ(session_->SetMotionActive(1), NETSDK_OK);
    ASSERT_TRUE(
        receiver_.WaitUntil([](const Receiver& r) { return r.motionEvents() >= 2; }, kWaitMs));
    EXPECT_EQ(window_.Messages(kConnectMsg).size(), 1U);  // the same connection
}

TEST_F(CamLinkMotionScenes, MotionSettingsOutOfRangeAreRefused) {
    CNetOpenSDK& session = NewSession();
    EXPECT_EQ(session.SetMotionSettings(nullptr), NETSDK_E_ARGUMENT);
    NETSDK_MOTION_SETTINGS bad;
    bad.nSensitivity = 11;
    EXPECT_EQ(session.SetMotionSettings(&bad), NETSDK_E_ARGUMENT);
    bad.nSensitivity = 10;
    bad.nMinDurationMs = NETSDK_MOTION_MIN_DURATION_MAX_MS + 1;
    EXPECT_EQ(session.SetMotionSettings(&bad), NETSDK_E_ARGUMENT);
    bad.nMinDurationMs = NETSDK_MOTION_MIN_DURATION_MAX_MS;
    EXPECT_EQ(session.SetMotionSettings(&bad), NETSDK_OK);
}

// A camera of its own: it is frozen and killed.
TEST_F(CamLinkSession, LostStreamPostsOneCloseSession) {
    TestCamera own;
    ASSERT_TRUE(own.Start()) << own.error();
    const std::string address = "127.0.0.1:" + std::to_string(own.rtspPort());

    // Silent: connection open, no data.
    ASSERT_EQ(Connect(address, 80, TRANSFER_RTPTCP, ST_H264), NETSDK_OK);
    ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
    EXPECT_EQ(session_->Play(), NETSDK_OK);
    ASSERT_TRUE(receiver_.WaitUntil([](const Receiver& r) { return r.frames() >= 5; }, kWaitMs));
    own.Freeze();
    EXPECT_TRUE(window_.WaitFor(kCloseMsg, 1, kWaitMs));
    own.Thaw();
    EXPECT_EQ(LastReason(*session_),
              (std::pair<int, std::string>{NETSDK_CONNECT_NO_DATA, "no data for 3 s"}));
    EXPECT_EQ(window_.Messages(kCloseMsg)[0].lParam, reinterpret_cast<LPARAM>(&receiver_));
    EXPECT_EQ(session_->Play(), NETSDK_E_STATE);
    EXPECT_EQ(session_->Disconnect(), NETSDK_OK);

    // Killed: the connection drops.
    for (TRANS_PROTOCOL protocol : {TRANSFER_RTPTCP, TRANSFER_RTPUDP}) {
        SCOPED_TRACE(protocol);
        if (protocol == TRANSFER_RTPUDP) {
            ASSERT_TRUE(own.Start()) << own.error();
        }
        window_.Clear();
        const std::string at = "127.0.0.1:" + std::to_string(own.rtspPort());
        ASSERT_EQ(session_->Connect(at.c_str(), 80, "", "", protocol, ST_H264, 5, 0, 0, 0),
                  NETSDK_OK);
        ASSERT_EQ(ConnectResult(), NETSDK_CONNECT_OK);
        int code = -1;
        EXPECT_EQ(session_->GetLastReason(&code, nullptr, 0), NETSDK_E_NO_INFO);  // a new connect
        EXPECT_EQ(session_->Play(), NETSDK_OK);
        const std::size_t before = receiver_.Snapshot([](const Receiver& r) { return r.frames(); });
        ASSERT_TRUE(receiver_.WaitUntil([&](const Receiver& r) { return r.frames() >= before + 5; },
                                        kWaitMs));
        own.Kill();
        EXPECT_TRUE(window_.WaitFor(kCloseMsg, 1, kWaitMs));
        EXPECT_NE(LastReason(*session_).first, static_cast<int>(NETSDK_CONNECT_OK));
        // A Connect after the loss (without Disconnect) is accepted again.
        EXPECT_EQ(window_.Messages(kCloseMsg).size(), 1u);
        EXPECT_EQ(session_->Disconnect(), NETSDK_OK);
        EXPECT_EQ(window_.Messages(kCloseMsg).size(), 1u);
    }
}

}  // namespace
}  // namespace zeb::test
