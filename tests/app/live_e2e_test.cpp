// Live view with the whole recorder, its companions and a real camera: the stream relay the
// recorder started serves the camera to ffprobe over TCP and UDP with Digest; a viewer that
// stops reading and a killed relay change nothing the store records, and the companion
// watch brings the relay back; the web server streams fMP4 records and snapshots from the
// recorder's live feed. The test runs itself in a network namespace of its own.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>

#include "recorder_home.h"
#include "recvault/index_db.h"
#include "streamrelay/digest_auth.h"
#include "support/ffprobe_packets.h"
#include "support/loopback_port.h"
#include "support/process_runner.h"
#include "support/temp_dir.h"
#include "support/test_camera.h"
#include "webserver/http_login.h"
#include "webserver/stream_users.h"

using namespace zeb::test;
namespace fs = std::filesystem;

namespace {

constexpr double kFrameSeconds = 1.0 / 25;  // the test camera's /h264

// The pid of parent's living child whose program is named comm, or -1.
pid_t ChildNamed(pid_t parent, const std::string& comm) {
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc", ec)) {
        const std::string stat = ReadFile(entry.path().string() + "/stat");
        const std::size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close + 4 > stat.size())
            continue;
        char state = 0;
        int ppid = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) != 2) continue;
        if (ppid == parent && state != 'Z' && stat.substr(open + 1, close - open - 1) == comm)
            return static_cast<pid_t>(std::atoi(stat.c_str()));
    }
    return -1;
}

struct Probe {
    bool ended = false;
    int status = -1;
    std::string out, err;
    int Frames() const {
        const std::size_t at = out.find("nb_read_frames=");
        return at == std::string::npos ? 0 : std::atoi(out.c_str() + at + 15);
    }
};

// ffprobe reads the first frames of url (an RTSP address with its transport, or a file)
// and decodes them.
Probe ProbeUrl(const std::string& url, const std::string& transport, int frames,
               const std::string& prefix) {
    Probe p;
    std::vector<std::string> args = {"-v", "error"};
    if (!transport.empty()) args.insert(args.end(), {"-rtsp_transport", transport});
    args.insert(args.end(), {"-select_streams", "v:0", "-count_frames", "-read_intervals",
                             "%+#" + std::to_string(frames), "-show_entries",
                             "stream=codec_name,width,nb_read_frames", "-of", "default=nw=1", url});
    ChildProcess probe;
    if (!probe.Start("/usr/bin/ffprobe", args, {}, prefix)) return p;
    p.ended = probe.Wait(60000, &p.status);
    if (!p.ended) probe.Kill();
    p.out = probe.StdOut();
    p.err = probe.StdErr();
    return p;
}

// An RTSP viewer on a raw socket: plays a channel over TCP with Digest, then never reads.
class StalledViewer {
  public:
    ~StalledViewer() {
        if (fd_ >= 0) close(fd_);
    }
    // False (with why) when a step is refused.
    bool Play(int port, const std::string& user, const std::string& password, std::string& why) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        const int small = 4096;  // the relay's sends stop soon
        setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            why = "no connection";
            return false;
        }
        base_ = "rtsp://127.0.0.1:" + std::to_string(port) + "/ch1";
        std::string head = Request("OPTIONS", base_, "");
        const std::size_t at = head.find("nonce=\"");
        if (head.rfind("RTSP/1.0 401", 0) != 0 || at == std::string::npos) {
            why = "OPTIONS: " + head;
            return false;
        }
        nonce_ = head.substr(at + 7, head.find('"', at + 7) - at - 7);
        ha1_ = zeb::relay::Md5Hex(user + ":" + zeb::relay::kRealm + ":" + password);
        user_ = user;
        head = Request("DESCRIBE", base_, "Accept: application/sdp\r\n");
        if (head.rfind("RTSP/1.0 200", 0) != 0) {
            why = "DESCRIBE: " + head;
            return false;
        }
        head = Request("SETUP", base_ + "/track1",
                       "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n");
        const std::size_t session = head.find("Session: ");
        if (head.rfind("RTSP/1.0 200", 0) != 0 || session == std::string::npos) {
            why = "SETUP: " + head;
            return false;
        }
        const std::string id =
            head.substr(session + 9, head.find_first_of(";\r", session) - session - 9);
        head = Request("PLAY", base_, "Session: " + id + "\r\n");
        if (head.rfind("RTSP/1.0 200", 0) != 0) {
            why = "PLAY: " + head;
            return false;
        }
        return true;
    }

  private:
    // Sends a request and reads its answer's head and body (nothing after them).
    std::string Request(const std::string& method, const std::string& uri,
                        const std::string& headers) {
        std::string text =
            method + " " + uri + " RTSP/1.0\r\nCSeq: " + std::to_string(++cseq_) + "\r\n" + headers;
        if (!nonce_.empty()) {
            zeb::relay::DigestFields f;
            f.nonce = nonce_;
            f.uri = uri;
            text += "Authorization: Digest username=\"" + user_ + "\", realm=\"" +
                    zeb::relay::kRealm + "\", nonce=\"" + nonce_ + "\", uri=\"" + uri +
                    "\", response=\"" + zeb::relay::ExpectedDigestResponse(ha1_, method, f) +
                    "\"\r\n";
        }
        text += "\r\n";
        if (send(fd_, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size()))
            return {};
        std::string in;
        char c = 0;
        while (in.find("\r\n\r\n") == std::string::npos && recv(fd_, &c, 1, 0) == 1) in += c;
        const std::size_t length = in.find("Content-Length: ");
        std::size_t body = length == std::string::npos ? 0 : std::atoi(in.c_str() + length + 16);
        while (body > 0 && recv(fd_, &c, 1, 0) == 1) --body;
        return in;
    }

    int fd_ = -1;
    int cseq_ = 0;
    std::string base_, nonce_, ha1_, user_;
};

// Every stored frame of the recording in time order: the segment's start plus the frame's
// presentation time, in seconds.
std::vector<double> StoredFrameTimes(const std::string& recordFolder) {
    std::vector<double> times;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(recordFolder, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        if (it->path().filename() != "index.sqlite") continue;
        const std::string folder = it->path().parent_path().string();
        zeb::recvault::IndexDb db;
        if (!db.OpenReadOnly(it->path().string())) continue;
        for (const auto& row : db.AllSegments()) {
            const double origin = static_cast<double>(row.startUtcMs) / 1000.0;
            for (const ProbedPacket& p : ProbePackets(folder + "/" + row.path))
                times.push_back(origin + p.ptsSeconds);
        }
    }
    std::sort(times.begin(), times.end());
    return times;
}

// The records of a live stream body: [channel, kind, u32 big-endian length, payload].
struct LiveRecords {
    std::string buffer;
    std::vector<std::pair<int, std::string>> records;  // kind, payload
    void Feed(const char* data, std::size_t size) {
        buffer.append(data, size);
        while (buffer.size() >= 6) {
            const auto* b = reinterpret_cast<const unsigned char*>(buffer.data());
            const std::size_t length = (std::size_t{b[2]} << 24) | (std::size_t{b[3]} << 16) |
                                       (std::size_t{b[4]} << 8) | b[5];
            if (buffer.size() < 6 + length) return;
            records.emplace_back(b[1], buffer.substr(6, length));
            buffer.erase(0, 6 + length);
        }
    }
    int Count(int kind) const {
        return static_cast<int>(std::count_if(records.begin(), records.end(),
                                              [&](const auto& r) { return r.first == kind; }));
    }
};

TEST(LiveEndToEnd, TheRecordersRelayAndWebServerServeTheCameraAndNeverDisturbTheStore) {
    if (std::getenv("ZEB_IN_NETNS") == nullptr && !NetworkIsolationAvailable())
        GTEST_SKIP() << "no network namespace available";
    if (RerunIsolated(
            "LiveEndToEnd.TheRecordersRelayAndWebServerServeTheCameraAndNeverDisturbTheStore"))
        return;

    TempDir home;
    TestCamera camera;
    ASSERT_TRUE(camera.Start()) << camera.error();
    const std::map<std::string, std::string> env = PrepareRecorderHome(home, camera.rtspPort());
    const std::string nvr = home / ".local/share/ZEB NVR";
    const CompanionPorts ports = WriteCompanionPorts(nvr);
    const int webPort = ports.web, rtspPort = ports.relay;
    fs::create_directories(nvr + "/StreamRelay");
    chmod((nvr + "/StreamRelay").c_str(), 0700);
    WriteFile(nvr + "/StreamRelay/users", zeb::web::StreamUserLine("viewer", "s3cret") + "\n");
    chmod((nvr + "/StreamRelay/users").c_str(), 0600);

    ChildProcess recorder;
    ASSERT_TRUE(recorder.Start(BinPath("SandpiperNVR"), {}, env, home / "nvr"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            return recorder.StdOut().find("connected. -  OnCameraConnectResult()") !=
                   std::string::npos;
        },
        60000))
        << recorder.StdOut();
    const std::string url = "rtsp://viewer:s3cret@127.0.0.1:" + std::to_string(rtspPort) + "/ch1";
    auto logs = [&] { return recorder.StdOut() + recorder.StdErr(); };

    // a. ffprobe over TCP and UDP decodes the camera; a wrong password gets 401.
    for (const char* transport : {"tcp", "udp"}) {
        Probe p;
        // The relay may still be starting, its DESCRIBE waiting for the first key frame.
        WaitUntil(
            [&] {
                p = ProbeUrl(url, transport, 30, home / (std::string("probe_") + transport));
                return p.ended && p.status == 0;
            },
            30000);
        EXPECT_EQ(p.status, 0) << transport << p.err << logs();
        EXPECT_NE(p.out.find("codec_name=h264"), std::string::npos) << transport << p.out;
        EXPECT_GE(p.Frames(), 20) << transport << p.out;
        EXPECT_EQ(p.err, "") << transport << " decode errors";
    }
    const Probe wrong =
        ProbeUrl("rtsp://viewer:wrong@127.0.0.1:" + std::to_string(rtspPort) + "/ch1", "tcp", 5,
                 home / "probe_wrong");
    EXPECT_NE(wrong.status, 0);
    EXPECT_NE(wrong.err.find("401"), std::string::npos) << wrong.err;

    // b. Viewers that stop reading: a raw client after PLAY and a stopped ffprobe. Another
    // viewer keeps receiving meanwhile.
    StalledViewer raw;
    std::string why;
    ASSERT_TRUE(raw.Play(rtspPort, "viewer", "s3cret", why)) << why;
    ChildProcess frozen;
    ASSERT_TRUE(frozen.Start("/usr/bin/ffprobe",
                             {"-v", "error", "-rtsp_transport", "tcp", "-select_streams", "v:0",
                              "-count_frames", "-show_entries", "stream=nb_read_frames", url},
                             {}, home / "frozen"));
    sleep(3);  // it plays
    ASSERT_TRUE(frozen.Signal(SIGSTOP));
    const Probe during = ProbeUrl(url, "tcp", 150, home / "probe_during");
    EXPECT_EQ(during.status, 0) << during.err;
    EXPECT_GE(during.Frames(), 100) << during.out;
    EXPECT_EQ(during.err, "") << "decode errors";
    frozen.Kill();

    // c. The relay killed mid-recording: the companion watch starts it again and a new
    // viewer plays.
    const pid_t relay = ChildNamed(recorder.pid(), "StreamRelay");
    ASSERT_GT(relay, 0) << "no StreamRelay below the recorder";
    ASSERT_EQ(kill(relay, SIGKILL), 0);
    pid_t again = -1;
    EXPECT_TRUE(WaitUntil(
        [&] {
            again = ChildNamed(recorder.pid(), "StreamRelay");
            return again > 0 && again != relay;
        },
        30000))
        << logs();
    Probe after;
    WaitUntil(
        [&] {
            after = ProbeUrl(url, "tcp", 30, home / "probe_after");
            return after.ended && after.status == 0;
        },
        30000);
    EXPECT_EQ(after.status, 0) << after.err << logs();
    EXPECT_GE(after.Frames(), 20) << after.out;

    // d. The web server the recorder started: fMP4 records and a snapshot of the camera.
    httplib::Client web("127.0.0.1", webPort);
    web.set_read_timeout(20, 0);
    ASSERT_TRUE(WaitUntil([&] { return !SetupCodeOf(nvr).empty(); }, 30000));
    const WebLogin login = LogInOverHttp(web, "correct horse", "/api/setup", SetupCodeOf(nvr));
    ASSERT_FALSE(login.cookie.empty());
    LiveRecords live;
    int status = 0;
    web.Get(
        "/api/live/stream?ch=1&mse=avc1", login.Headers(false),
        [&](const httplib::Response& res) {
            status = res.status;
            return res.status == 200;
        },
        [&](const char* data, std::size_t size) {
            live.Feed(data, size);
            return live.Count(2) < 5;  // the init and a few fragments
        });
    EXPECT_EQ(status, 200);
    const auto init = std::find_if(live.records.begin(), live.records.end(),
                                   [](const auto& r) { return r.first == 1; });
    ASSERT_NE(init, live.records.end());
    EXPECT_NE(init->second.find("codecs=\"avc1."), std::string::npos) << init->second;
    EXPECT_LT(init - live.records.begin(),
              std::find_if(live.records.begin(), live.records.end(), [](const auto& r) {
                  return r.first == 2;
              }) - live.records.begin());
    EXPECT_GE(live.Count(2), 5);
    const auto jpeg = web.Get("/api/live/1.jpg?width=320", login.Headers(false));
    ASSERT_TRUE(jpeg);
    ASSERT_EQ(jpeg->status, 200) << jpeg->body;
    WriteFile(home / "snapshot.jpg", jpeg->body);
    const Probe picture = ProbeUrl(home / "snapshot.jpg", "", 1, home / "probe_jpeg");
    EXPECT_NE(picture.out.find("codec_name=mjpeg"), std::string::npos) << picture.out;
    EXPECT_NE(picture.out.find("width=320"), std::string::npos) << picture.out;

    ASSERT_TRUE(recorder.Signal(SIGTERM));
    ASSERT_TRUE(recorder.Wait(60000, &status));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << logs();

    // The store holds every frame the camera sent while viewers stalled and the relay died:
    // no step over 1.5 frames, and as many frames as the recorded time holds.
    const std::vector<double> times = StoredFrameTimes(nvr + "/ZEB NVR Record");
    ASSERT_GT(times.size(), 250u) << logs();
    double longest = 0;
    for (std::size_t i = 1; i < times.size(); ++i)
        longest = std::max(longest, times[i] - times[i - 1]);
    EXPECT_LE(longest, 1.5 * kFrameSeconds + 0.002);
    const double expected = (times.back() - times.front()) / kFrameSeconds + 1;
    EXPECT_NEAR(static_cast<double>(times.size()), expected, 1.0);
}

}  // namespace
