// The recordings side of the web server under load:
//   playback_bench record <drive folder> <minutes> <clip.h264>   minutes of H.264 on channel
//       1: a 25 fps Annex B clip with a delimiter before each frame (the rig's clip) fed to
//       the store over and over with advancing stamps; prints {"fromMs","toMs","bytes",
//       "segments"}
//   playback_bench export <drive folder> <fromMs> <toMs> <out file>   one export through a
//       web server on loopback, written to a file; prints {"seconds","bytes","peakRssKb"}
//   playback_bench segments <drive folder>   the segment files in order (for ffmpeg)
#include <arpa/inet.h>
#include <fcntl.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include "recvault/store.h"
#include "support/fake_clock.h"
#include "support/fake_drives.h"
#include "support/stream_fixture.h"
#include "support/temp_dir.h"
#include "webserver/fake_recorder.h"
#include "webserver/http_login.h"
#include "webserver/running_web_server.h"

namespace {
namespace fs = std::filesystem;
using namespace zeb::test;

constexpr int kFps = 25;
const std::int64_t kStartMs = UtcMs(2026, 12, 24, 10);

long PeakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

int Record(const std::string& folder, int minutes, const std::string& clipFile) {
    FakeDriveTable drives;
    drives.AddDrive('C', folder);
    const std::vector<Frame> clip = CutH264(ReadFile(clipFile));
    if (clip.empty()) return 1;
    zeb::recvault::RecVault store(drives, nullptr, TestOptions(600));
    if (OpenStore(store, "C") != 0) return 1;
    FS_HANDLE h = OpenChannel(store, 1);
    const std::int64_t durationMs = std::int64_t{minutes} * 60000;
    // Fed a minute at a time so that the queue never overflows.
    for (std::int64_t at = 0; at < durationMs; at += 60000) {
        if (FeedLooped(store, h, FS_CODEC_H264, clip, kStartMs + at, kFps, 60000) != 0) return 1;
        Drain(store, 'C');
    }
    store.FS_CameraClose(&h);
    store.FS_Close();
    std::uintmax_t bytes = 0;
    const std::vector<std::string> files = SegmentFiles(folder);
    for (const std::string& f : files) bytes += fs::file_size(f);
    std::printf("{\"fromMs\":%lld,\"toMs\":%lld,\"bytes\":%ju,\"segments\":%zu}\n",
                static_cast<long long>(kStartMs), static_cast<long long>(kStartMs + durationMs),
                bytes, files.size());
    return 0;
}

// GET of target written to the file out in large reads, as a browser downloads; httplib's
// client reads 4 KiB at a time and would be what the export measures. The status, or -1.
int Download(int port, const std::string& target, const httplib::Headers& headers,
             const std::string& out, std::uint64_t& bytes) {
    const int sock = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (sock < 0 || connect(sock, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (sock >= 0) close(sock);
        return -1;
    }
    std::string request = "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
    for (const auto& [k, v] : headers) request += k + ": " + v + "\r\n";
    request += "\r\n";
    const int file = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    int status = -1;
    if (file >= 0 && send(sock, request.data(), request.size(), MSG_NOSIGNAL) ==
                         static_cast<ssize_t>(request.size())) {
        std::vector<char> buf(4 << 20);
        std::string head;
        bool inBody = false;
        for (ssize_t n; (n = recv(sock, buf.data(), buf.size(), 0)) > 0;) {
            const char* body = buf.data();
            std::size_t left = static_cast<std::size_t>(n);
            if (!inBody) {
                head.append(buf.data(), left);
                const std::size_t end = head.find("\r\n\r\n");
                if (end == std::string::npos) continue;
                inBody = true;
                status = std::atoi(head.c_str() + head.find(' ') + 1);
                body = head.data() + end + 4;
                left = head.size() - end - 4;
            }
            if (left > 0 && write(file, body, left) != static_cast<ssize_t>(left)) {
                status = -1;
                break;
            }
            bytes += left;
        }
    }
    if (file >= 0) close(file);
    close(sock);
    return status;
}

int Export(const std::string& folder, const std::string& from, const std::string& to,
           const std::string& out) {
    FakeDriveTable drives;
    drives.AddDrive('C', folder);
    const fs::path nvr = fs::path(folder) / "nvr";  // a server of its own each run
    fs::remove_all(nvr);
    fs::create_directories(nvr / "Web/xml");
    std::ofstream(nvr / "Web/xml/storage.xml")
        << "<?xml version=\"1.0\"?>\r\n<Storage><storage><DrvName>C</DrvName><DrvEn>1</DrvEn>"
           "</storage></Storage>\r\n";
    FakeClock clock(UtcMs(2026, 12, 25, 9));
    FakeRecorder recorder;
    RunningWebServer server(TestServerOptions(nvr.string()), recorder, clock, nullptr, &drives);
    httplib::Client client("127.0.0.1", server.port());
    client.set_read_timeout(600, 0);
    const WebLogin login =
        LogInOverHttp(client, "correct horse", "/api/setup", SetupCodeOf(nvr.string()));
    std::uint64_t bytes = 0;
    const auto start = std::chrono::steady_clock::now();
    const int status =
        Download(server.port(), "/api/recordings/export?ch=1&from=" + from + "&to=" + to,
                 login.Headers(false), out, bytes);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (status != 200) return 1;
    std::printf("{\"seconds\":%.3f,\"bytes\":%llu,\"peakRssKb\":%ld}\n", seconds,
                static_cast<unsigned long long>(bytes), PeakRssKb());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string what = argc > 1 ? argv[1] : "";
    if (what == "record" && argc == 5) return Record(argv[2], std::atoi(argv[3]), argv[4]);
    if (what == "export" && argc == 6) return Export(argv[2], argv[3], argv[4], argv[5]);
    if (what == "segments" && argc == 3) {
        for (const std::string& f : SegmentFiles(argv[2])) std::printf("%s\n", f.c_str());
        return 0;
    }
    std::fprintf(
        stderr,
        "usage: playback_bench record <folder> <minutes> <clip.h264> | export <folder> <from> "
        "<to> <out> | segments <folder>\n");
    return 2;
}
