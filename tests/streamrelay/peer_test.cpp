// Real viewers against the relay test host: ffprobe, GStreamer's rtspsrc and VLC pull each
// codec over TCP and UDP and decode it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "streamrelay/digest_auth.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::relay {
namespace {

struct ProgramRun {
    bool ended = false;
    int status = -1;
    std::string out, err;
};

ProgramRun RunProgram(const std::string& program, const std::vector<std::string>& args,
                      const std::string& prefix, int timeoutMs = 60000) {
    ProgramRun r;
    test::ChildProcess p;
    if (!p.Start(program, args, {}, prefix)) return r;
    r.ended = p.Wait(timeoutMs, &r.status);
    if (!r.ended) p.Kill();
    r.out = p.StdOut();
    r.err = p.StdErr();
    return r;
}

class PeerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new test::TempDir();
        const std::string users = *dir_ / "users";
        test::WriteFile(users,
                        std::string("viewer:ZEB NVR:") + Md5Hex("viewer:ZEB NVR:secret") + "\n");
        chmod(users.c_str(), 0600);
        host_ = new test::ChildProcess();
        const std::string portFile = *dir_ / "port";
        ASSERT_TRUE(
            host_->Start(test::BinPath("relay_test_host"), {users, portFile}, {}, *dir_ / "host"));
        ASSERT_TRUE(test::WaitUntil([&] { return !test::ReadFile(portFile).empty(); }, 60000))
            << host_->StdErr();
        port_ = std::atoi(test::ReadFile(portFile).c_str());
    }
    static void TearDownTestSuite() {
        if (host_) {
            host_->Signal(SIGTERM);
            int status = 0;
            if (!host_->Wait(10000, &status)) host_->Kill();
        }
        delete host_;
        delete dir_;
        host_ = nullptr;
        dir_ = nullptr;
    }
    static std::string Url(const std::string& path,
                           const std::string& credentials = "viewer:secret@") {
        return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port_) + path;
    }
    static std::string Prefix(const std::string& name) { return *dir_ / name; }

    static test::TempDir* dir_;
    static test::ChildProcess* host_;
    static int port_;
};
test::TempDir* PeerTest::dir_ = nullptr;
test::ChildProcess* PeerTest::host_ = nullptr;
int PeerTest::port_ = 0;

struct PeerCase {
    const char* name;
    const char* path;
    const char* transport;
    const char* ffprobeCodec;
};

const PeerCase kCases[] = {
    {"h264_tcp", "/ch1", "tcp", "h264"},
    {"h264_udp", "/ch1", "udp", "h264"},
    {"h265_tcp", "/ch2", "tcp", "hevc"},
    {"h265_udp", "/ch2", "udp", "hevc"},
    {"mpeg4_tcp", "/ch3", "tcp", "mpeg4"},
    {"mpeg4_udp", "/ch3", "udp", "mpeg4"},
    {"mjpeg_tcp", "/ch4", "tcp", "mjpeg"},
    {"mjpeg_udp", "/ch4", "udp", "mjpeg"},
    {"by_name_tcp", "/Front%20Door", "tcp", "h264"},
};

class PeerTable : public PeerTest, public ::testing::WithParamInterface<PeerCase> {};

TEST_P(PeerTable, FfprobeDecodes) {
    const PeerCase& c = GetParam();
    const ProgramRun r =
        RunProgram("/usr/bin/ffprobe",
                   {"-v", "error", "-rtsp_transport", c.transport, "-select_streams", "v:0",
                    "-count_frames", "-read_intervals", "%+#30", "-show_entries",
                    "stream=codec_name,nb_read_frames", "-of", "default=nw=1", Url(c.path)},
                   Prefix(std::string("ffprobe_") + c.name));
    ASSERT_TRUE(r.ended) << r.err;
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(std::string("codec_name=") + c.ffprobeCodec), std::string::npos) << r.out;
    const std::size_t at = r.out.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << r.out;
    EXPECT_GE(std::atoi(r.out.c_str() + at + 15), 20) << r.out;
    EXPECT_EQ(r.err, "") << "decode errors";
}

TEST_P(PeerTable, GstreamerDecodes) {
    const PeerCase& c = GetParam();
    const ProgramRun r = RunProgram(
        "/usr/bin/gst-launch-1.0",
        {"-q", "rtspsrc", "location=" + Url(c.path, ""), std::string("protocols=") + c.transport,
         "user-id=viewer", "user-pw=secret", "latency=100", "!", "decodebin", "!", "fakesink",
         "num-buffers=30", "sync=false"},
        Prefix(std::string("gst_") + c.name));
    ASSERT_TRUE(r.ended) << r.out << r.err;
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.err.find("ERROR"), std::string::npos) << r.err;
}

INSTANTIATE_TEST_SUITE_P(CodecTransport, PeerTable, ::testing::ValuesIn(kCases),
                         [](const auto& param) { return std::string(param.param.name); });

TEST_F(PeerTest, WrongPasswordIsRefusedWith401) {
    const ProgramRun r = RunProgram(
        "/usr/bin/ffprobe", {"-v", "error", Url("/ch1", "viewer:wrong@")}, Prefix("ffprobe_wrong"));
    ASSERT_TRUE(r.ended);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("401"), std::string::npos) << r.err;
    const ProgramRun none =
        RunProgram("/usr/bin/ffprobe", {"-v", "error", Url("/ch1", "")}, Prefix("ffprobe_none"));
    ASSERT_TRUE(none.ended);
    EXPECT_NE(none.status, 0);
    EXPECT_NE(none.err.find("401"), std::string::npos) << none.err;
}

// What the relay answers to raw bytes on a new connection, up to its close (or 10 s), or up
// to the end of the first response head.
std::string Exchange(int port, const std::string& bytes, bool oneHead = false) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    std::string answer;
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
        [[maybe_unused]] const ssize_t sent = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        char buffer[4096];
        ssize_t n;
        while ((!oneHead || answer.find("\r\n\r\n") == std::string::npos) &&
               (n = recv(fd, buffer, sizeof buffer, 0)) > 0)
            answer.append(buffer, static_cast<std::size_t>(n));
    }
    close(fd);
    return answer;
}

TEST_F(PeerTest, BadInputGetsAClearStatusAndTheConnectionCloses) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* status;
    };
    const Case cases[] = {
        {"garbage", std::string("\x16\x03\x01\x00\x05hello\r\n\r\n"), "RTSP/1.0 400 "},
        {"oversized head", "OPTIONS * RTSP/1.0\r\nCSeq: 1\r\nX: " + std::string(9000, 'a'),
         "RTSP/1.0 413 "},
        {"http", "GET / HTTP/1.1\r\nHost: x\r\n\r\n", "RTSP/1.0 400 "},
        {"rtsp 2.0", "OPTIONS * RTSP/2.0\r\nCSeq: 1\r\n\r\n", "RTSP/1.0 505 "},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Exchange(port_, c.bytes).rfind(c.status, 0), 0u) << c.name;
}

TEST_F(PeerTest, NothingIsServedWithoutCredentials) {
    for (const char* method : {"OPTIONS", "DESCRIBE", "SETUP", "PLAY", "GET_PARAMETER"}) {
        const std::string answer = Exchange(
            port_, std::string(method) + " rtsp://127.0.0.1/ch1 RTSP/1.0\r\nCSeq: 5\r\n\r\n", true);
        EXPECT_EQ(answer.rfind("RTSP/1.0 401 Unauthorized\r\nCSeq: 5\r\n", 0), 0u) << answer;
        EXPECT_NE(answer.find("WWW-Authenticate: Digest realm=\"ZEB NVR\", nonce=\""),
                  std::string::npos);
        EXPECT_EQ(answer.find("v=0"), std::string::npos);
    }
}

TEST_F(PeerTest, UnknownPathIs404) {
    const ProgramRun r = RunProgram("/usr/bin/ffprobe", {"-v", "error", Url("/nothing-here")},
                                    Prefix("ffprobe_404"));
    ASSERT_TRUE(r.ended);
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("404"), std::string::npos) << r.err;
}

TEST_F(PeerTest, AViewerThatStopsReadingDoesNotStopAnother) {
    test::ChildProcess stalled;
    ASSERT_TRUE(stalled.Start("/usr/bin/ffprobe",
                              {"-v", "error", "-rtsp_transport", "tcp", "-count_frames",
                               "-show_entries", "stream=nb_read_frames", Url("/ch1")},
                              {}, Prefix("ffprobe_stalled")));
    // Once it plays, it stops reading (the process stands still).
    ASSERT_TRUE(test::WaitUntil(
        [&] {
            return test::ReadFile(*dir_ / "host.err").find("plays channel 1") != std::string::npos;
        },
        30000));
    stalled.Signal(SIGSTOP);
    const ProgramRun other =
        RunProgram("/usr/bin/ffprobe",
                   {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                    "-count_frames", "-read_intervals", "%+#60", "-show_entries",
                    "stream=nb_read_frames", "-of", "default=nw=1", Url("/ch1")},
                   Prefix("ffprobe_other"));
    stalled.Signal(SIGCONT);
    stalled.Kill();
    ASSERT_TRUE(other.ended) << other.err;
    EXPECT_EQ(other.status, 0) << other.err;
    const std::size_t at = other.out.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << other.out;
    EXPECT_GE(std::atoi(other.out.c_str() + at + 15), 50) << other.out;
}

TEST_F(PeerTest, VlcPlaysAChannel) {
    if (access("/usr/bin/cvlc", X_OK) != 0) GTEST_SKIP() << "VLC (cvlc) is not installed";
    // Debian's VLC has no RTSP client of its own (live555 is not packaged).
    bool live555 = false;
    for (const char* plugin : {"/usr/lib/x86_64-linux-gnu/vlc/plugins/access/liblive555_plugin.so",
                               "/usr/lib/x86_64-linux-gnu/vlc/plugins/demux/liblive555_plugin.so"})
        live555 = live555 || access(plugin, R_OK) == 0;
    if (!live555) GTEST_SKIP() << "this VLC has no RTSP client (no live555 plugin)";
    // VLC refuses to run as root: it runs as nobody, writing what it received to a file.
    std::vector<std::string> prefix;
    if (geteuid() == 0) {
        if (access("/usr/sbin/runuser", X_OK) != 0) GTEST_SKIP() << "root without runuser";
        prefix = {"/usr/sbin/runuser", "-u", "nobody", "--"};
    }
    char folder[] = "/tmp/relay-vlc-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    chmod(folder, 0777);
    const std::string out = std::string(folder) + "/out.ts";
    std::vector<std::string> args = prefix;
    for (const std::string& a :
         {std::string("/usr/bin/cvlc"), std::string("-I"), std::string("dummy"),
          std::string("--no-audio"), std::string("--play-and-exit"), std::string("--run-time=4"),
          std::string("--sout=#std{access=file,mux=ts,dst=") + out + "}", Url("/ch1")})
        args.push_back(a);
    const std::string program = args.front();
    args.erase(args.begin());
    const ProgramRun vlc = RunProgram(program, args, Prefix("vlc"), 60000);
    const ProgramRun probe =
        RunProgram("/usr/bin/ffprobe",
                   {"-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
                    "stream=codec_name,nb_read_frames", "-of", "default=nw=1", out},
                   Prefix("vlc_probe"));
    std::filesystem::remove_all(folder);
    ASSERT_TRUE(vlc.ended) << vlc.err;
    EXPECT_EQ(vlc.status, 0) << vlc.err;
    EXPECT_NE(probe.out.find("codec_name=h264"), std::string::npos)
        << probe.out << probe.err << vlc.err;
    const std::size_t at = probe.out.find("nb_read_frames=");
    ASSERT_NE(at, std::string::npos) << vlc.err;
    EXPECT_GE(std::atoi(probe.out.c_str() + at + 15), 25) << probe.out;
}

}  // namespace
}  // namespace zeb::relay
