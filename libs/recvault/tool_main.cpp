// recvault-tool: list, export and verify the recordings of a store folder.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "recvault/reader.h"
#include "recvault/time_util.h"
#include "recvault/timeline.h"

namespace {

int Usage() {
    std::fprintf(
        stderr,
        "usage: recvault-tool list   <store folder> [channel] [from] [to]\n"
        "       recvault-tool events <store folder> [channel] [from] [to]\n"
        "       recvault-tool export <store folder> <channel> <from> <to> <out.mp4|out.mkv>\n"
        "       recvault-tool verify <store folder>\n"
        "       recvault-tool timeline <store folder> <channel> <YYYY-MM-DD>  (local day)\n"
        "times are UTC, e.g. 2026-12-24T10:00:00Z; channel 0 = all\n");
    return 2;
}

std::int64_t TimeArg(const std::vector<std::string>& args, std::size_t i, std::int64_t fallback) {
    return i < args.size() ? zeb::recvault::ParseUtcText(args[i]) : fallback;
}

void PrintSpans(const char* what, const std::vector<zeb::recvault::Span>& spans) {
    for (const auto& s : spans)
        std::printf("%s %s %s\n", what, zeb::recvault::UtcIsoText(s.startUtcMs).c_str(),
                    zeb::recvault::UtcIsoText(s.endUtcMs).c_str());
}

// The recorded spans, gaps and events of a channel's local day, in time order per kind.
int Timeline(zeb::recvault::StoreReader& reader, const std::vector<std::string>& args) {
    int y = 0, m = 0, d = 0;
    char tail = 0;
    std::int64_t from = 0, to = 0;
    if (args.size() != 4 || std::atoi(args[2].c_str()) < 1 ||
        std::sscanf(args[3].c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 ||
        !zeb::recvault::LocalDayUtcRange(y, m, d, from, to))
        return Usage();
    const auto t = zeb::recvault::ReadTimeline({&reader}, std::atoi(args[2].c_str()), from, to,
                                               zeb::recvault::WallNowMs());
    PrintSpans("recorded", t.spans);
    PrintSpans("gap", t.gaps);
    PrintSpans("recycled", t.recycled);
    for (const auto& e : t.events)
        std::printf("event %s type %d\n", zeb::recvault::UtcIsoText(e.utcS * 1000).c_str(), e.type);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() < 2) return Usage();
    const std::string& cmd = args[0];
    zeb::recvault::StoreReader reader;
    if (!reader.Open(args[1])) {
        std::fprintf(stderr, "no store index in %s\n", args[1].c_str());
        return 1;
    }
    if (cmd == "timeline") return Timeline(reader, args);
    int ch = args.size() > 2 ? std::atoi(args[2].c_str()) : 0;
    std::int64_t from = TimeArg(args, 3, 0);
    std::int64_t to = TimeArg(args, 4, INT64_MAX / 2);
    if (from < 0 || to < 0) return Usage();
    using zeb::recvault::UtcIsoText;
    if (cmd == "list") {
        for (const auto& s : reader.Segments(ch, from, to)) {
            std::printf("ch%02d %s %s %lld %lld %s\n", s.chNo, UtcIsoText(s.startUtcMs).c_str(),
                        UtcIsoText(s.endUtcMs).c_str(), static_cast<long long>(s.frames),
                        static_cast<long long>(s.bytes), s.path.c_str());
        }
        return 0;
    }
    if (cmd == "events") {
        for (const auto& e : reader.Events(ch, from / 1000, to / 1000)) {
            std::printf("ch%02d %s type %d\n", e.chNo, UtcIsoText(e.utcS * 1000).c_str(), e.type);
        }
        return 0;
    }
    if (cmd == "export") {
        if (args.size() != 6 || ch < 1) return Usage();
        zeb::recvault::ExportResult res;
        int r = reader.Export(ch, from, to, args[5], &res);
        if (r != 0) {
            std::fprintf(stderr, "export failed (%d)\n", r);
            return 1;
        }
        std::printf("%llu frames from %d segments, %s .. %s\n",
                    static_cast<unsigned long long>(res.frames), res.segments,
                    UtcIsoText(res.firstUtcMs).c_str(), UtcIsoText(res.endUtcMs).c_str());
        return 0;
    }
    if (cmd == "verify") {
        auto problems = reader.Verify();
        for (const auto& p : problems) std::printf("%s: %s\n", p.path.c_str(), p.what.c_str());
        if (problems.empty()) std::printf("ok\n");
        return problems.empty() ? 0 : 1;
    }
    return Usage();
}
