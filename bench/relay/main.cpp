// bench_rtsp_viewer: V RTSP viewers on each of a list of URLs, all on one epoll
// thread, for a fixed time. Prints one JSON report: frames received (by the
// cameras' counters) and lost, the latency from capture to receipt (of every
// frame, and of those after each session's first two seconds), the sessions that
// failed to connect or dropped, and the tool's own CPU and peak RSS. Sessions
// start --connect-gap-ms apart, one round of one viewer per URL at a time. With
// --sources N the viewers of round v connect from 127.0.0.(1 + v % N), as viewers on
// other machines would (a relay may cap the connections of one address).
//
//   bench_rtsp_viewer [--viewers V] [--seconds S] [--udp] [--connect-timeout-ms N]
//                     [--stall-ms N] [--connect-gap-ms N] [--sources N] URL...
//
// Credentials go in the URL (rtsp://user:password@host:port/path).
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "viewer_session.h"

namespace {

using zeb::bench::ViewerSession;

struct Args {
    int viewers = 1;
    int seconds = 60;
    int connectGapMs = 10;
    int sources = 0;  // 0: the sockets are not bound
    zeb::bench::ViewerOptions options;
    std::vector<std::string> urls;
};

int Usage() {
    std::fputs(
        "usage: bench_rtsp_viewer [--viewers V] [--seconds S] [--udp] [--connect-timeout-ms N]\n"
        "                         [--stall-ms N] [--connect-gap-ms N] [--sources N] URL...\n",
        stderr);
    return 2;
}

bool ParseArgs(int argc, char** argv, Args& args) {
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto number = [&](int& out) {
            if (i + 1 >= argc) return false;
            char* end = nullptr;
            const long value = std::strtol(argv[++i], &end, 10);
            if (*end != '\0' || value < 0 || value > 100000000) return false;
            out = static_cast<int>(value);
            return true;
        };
        bool ok = true;
        if (arg == "--viewers")
            ok = number(args.viewers) && args.viewers > 0;
        else if (arg == "--seconds")
            ok = number(args.seconds);
        else if (arg == "--connect-timeout-ms")
            ok = number(args.options.connectTimeoutMs);
        else if (arg == "--stall-ms")
            ok = number(args.options.stallMs);
        else if (arg == "--connect-gap-ms")
            ok = number(args.connectGapMs);
        else if (arg == "--sources")
            ok = number(args.sources) && args.sources > 0 && args.sources <= 254;
        else if (arg == "--udp")
            args.options.udp = true;
        else if (arg.rfind("--", 0) == 0)
            ok = false;
        else
            args.urls.push_back(arg);
        if (!ok) return false;
    }
    return !args.urls.empty();
}

std::string JsonText(const std::string& text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", c);
            out += esc;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// The URL without its credentials, for the report.
std::string Shown(const std::string& url) {
    const std::size_t scheme = url.find("://");
    const std::size_t at = url.find('@');
    const std::size_t path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
    if (scheme == std::string::npos || at == std::string::npos || at > path) return url;
    return url.substr(0, scheme + 3) + url.substr(at + 1);
}

double Percentile(const std::vector<std::int64_t>& sorted, double p) {
    if (sorted.empty()) return 0;
    const std::size_t i = std::min(sorted.size() - 1, static_cast<std::size_t>(p * sorted.size()));
    return static_cast<double>(sorted[i]) / 1000.0;
}

// {"samples":N,"p50":..,"p95":..,"p99":..,"max":..} in milliseconds.
std::string LatencyJson(std::vector<std::int64_t>& us) {
    std::sort(us.begin(), us.end());
    char text[160];
    std::snprintf(text, sizeof text,
                  "{\"samples\":%zu,\"p50\":%.1f,\"p95\":%.1f,\"p99\":%.1f,\"max\":%.1f}",
                  us.size(), Percentile(us, 0.50), Percentile(us, 0.95), Percentile(us, 0.99),
                  us.empty() ? 0.0 : static_cast<double>(us.back()) / 1000.0);
    return text;
}

void Report(const Args& args, const std::vector<std::unique_ptr<ViewerSession>>& sessions,
            zeb::bench::Latencies& latencies, double elapsedS) {
    std::uint64_t frames = 0, lost = 0, across = 0, packetsLost = 0, bytes = 0;
    int playing = 0, failed = 0, dropped = 0, stalls = 0;
    std::string failures, perSession;
    for (std::size_t i = 0; i < sessions.size(); ++i) {
        const ViewerSession& s = *sessions[i];
        frames += s.frames().frames;
        lost += s.frames().lost;
        across += s.frames().missedAcross;
        packetsLost += s.lostPackets();
        bytes += s.bytes();
        stalls += s.stalls();
        const bool played = s.connectMs() >= 0;
        playing += played;
        if (!s.failure().empty()) {
            (s.failedBeforePlaying() ? failed : dropped) += 1;
            if (!failures.empty()) failures += ",";
            failures += "{\"session\":" + std::to_string(i) +
                        ",\"url\":" + JsonText(Shown(s.url())) +
                        ",\"playing\":" + (played ? "true" : "false") +
                        ",\"error\":" + JsonText(s.failure()) + "}";
        }
        if (!perSession.empty()) perSession += ",";
        perSession += "{\"url\":" + JsonText(Shown(s.url())) +
                      ",\"connect_ms\":" + std::to_string(s.connectMs()) +
                      ",\"frames\":" + std::to_string(s.frames().frames) +
                      ",\"lost\":" + std::to_string(s.frames().lost) +
                      ",\"stalls\":" + std::to_string(s.stalls()) + "}";
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                       (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    std::printf(
        "{\"sessions\":%zu,\"viewers_per_url\":%d,\"transport\":\"%s\",\"seconds\":%.1f,"
        "\"playing\":%d,\"connect_failures\":%d,\"dropped\":%d,\"stalls\":%d,"
        "\"frames\":%llu,\"lost\":%llu,\"missed_across\":%llu,\"lost_packets\":%llu,"
        "\"bytes\":%llu,\"latency_ms\":%s,\"settled_latency_ms\":%s,\"cpu_s\":%.2f,\"rss_kb\":%ld,"
        "\"failures\":[%s],\"per_session\":[%s]}\n",
        sessions.size(), args.viewers, args.options.udp ? "udp" : "tcp", elapsedS, playing, failed,
        dropped, stalls, static_cast<unsigned long long>(frames),
        static_cast<unsigned long long>(lost), static_cast<unsigned long long>(across),
        static_cast<unsigned long long>(packetsLost), static_cast<unsigned long long>(bytes),
        LatencyJson(latencies.all).c_str(), LatencyJson(latencies.settled).c_str(), cpu,
        usage.ru_maxrss, failures.c_str(), perSession.c_str());
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    Args args;
    if (!ParseArgs(argc, argv, args)) return Usage();
    const int epollFd = epoll_create1(EPOLL_CLOEXEC);
    if (epollFd < 0) {
        std::perror("epoll_create1");
        return 1;
    }
    zeb::bench::Latencies latencies;
    latencies.all.reserve(static_cast<std::size_t>(args.urls.size()) * args.viewers * 25 *
                          (args.seconds + 1));
    std::vector<std::unique_ptr<ViewerSession>> sessions;
    // In rounds: viewer v + 1 of any URL starts once every viewer v has played or
    // failed, so a relay's first viewer of a stream is never racing the others.
    for (int v = 0; v < args.viewers; ++v) {
        zeb::bench::ViewerOptions options = args.options;
        if (args.sources > 0) options.source = "127.0.0." + std::to_string(1 + v % args.sources);
        for (const auto& url : args.urls)
            sessions.push_back(std::make_unique<ViewerSession>(url, options, latencies));
    }

    const std::int64_t startMs = zeb::bench::MonotonicNowMs();
    const std::int64_t endMs = startMs + args.seconds * 1000LL;
    const std::size_t perRound = args.urls.size();
    std::size_t started = 0;
    std::int64_t nextStartMs = startMs;
    const auto roundSettled = [&] {
        if (started % perRound != 0) return true;
        for (std::size_t i = started - perRound; i < started; ++i)
            if (!sessions[i]->Settled()) return false;
        return true;
    };
    epoll_event events[256];
    for (std::int64_t now = startMs; now < endMs; now = zeb::bench::MonotonicNowMs()) {
        while (started < sessions.size() && now >= nextStartMs &&
               (started == 0 || roundSettled())) {
            sessions[started++]->Start(epollFd, now);
            nextStartMs = now + args.connectGapMs;
        }
        const int n = epoll_wait(epollFd, events, 256, 20);
        const std::int64_t at = zeb::bench::MonotonicNowMs();
        for (int i = 0; i < n; ++i) {
            const std::uint64_t data = events[i].data.u64;
            auto* session = reinterpret_cast<ViewerSession*>(data & ~std::uint64_t{3});
            session->OnEvent(static_cast<int>(data & 3), events[i].events, at);
        }
        for (std::size_t i = 0; i < started; ++i) sessions[i]->Tick(at);
    }
    const double elapsed = (zeb::bench::MonotonicNowMs() - startMs) / 1000.0;
    for (auto& s : sessions) s->End();
    close(epollFd);
    Report(args, sessions, latencies, elapsed);
    return 0;
}
