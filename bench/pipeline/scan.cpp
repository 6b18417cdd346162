#include "scan.h"

#include <sys/stat.h>

#include <cstdio>
#include <map>

#include "recvault/reader.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace zeb::bench {

namespace {

std::uint64_t FileSize(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
}

// Reads every video packet of one file into the sequence; false on a read error.
bool ScanOne(const std::string& path, SequenceCheck& sequence, std::string& problem) {
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0) {
        problem = "cannot open";
        return false;
    }
    bool ok = avformat_find_stream_info(fmt, nullptr) >= 0;
    const int video = ok ? av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                         : AVERROR_STREAM_NOT_FOUND;
    if (video < 0) {
        problem = "no video stream";
        ok = false;
    }
    AVPacket* pkt = av_packet_alloc();
    int r = 0;
    while (ok && (r = av_read_frame(fmt, pkt)) >= 0) {
        if (pkt->stream_index == video)
            sequence.Add(FindFrameCounter(pkt->data, static_cast<std::size_t>(pkt->size)));
        av_packet_unref(pkt);
    }
    if (ok && r != AVERROR_EOF) {
        problem = "read error before the end";
        ok = false;
    }
    av_packet_free(&pkt);
    avformat_close_input(&fmt);
    return ok;
}

}  // namespace

ScanResult ScanFiles(const std::vector<std::string>& files) {
    ScanResult result;
    for (const auto& path : files) {
        ++result.files;
        result.bytes += FileSize(path);
        std::string problem;
        if (!ScanOne(path, result.sequence, problem)) {
            ++result.unreadable;
            result.problems.push_back(path + ": " + problem);
        }
    }
    return result;
}

std::string ScanJson(const ScanResult& r) {
    const auto& s = r.sequence;
    std::string problems;
    for (const auto& p : r.problems) {
        std::string escaped;
        for (char c : p) {
            if (c == '"' || c == '\\') escaped += '\\';
            escaped += c;
        }
        problems += (problems.empty() ? "\"" : ",\"") + escaped + "\"";
    }
    char line[512];
    std::snprintf(line, sizeof(line),
                  "{\"files\":%d,\"unreadable\":%d,\"bytes\":%llu,\"frames\":%llu,\"lost\":%llu,"
                  "\"restarts\":%llu,\"unmarked\":%llu,\"first\":%lld,\"last\":%lld,\"gaps\":[",
                  r.files, r.unreadable, static_cast<unsigned long long>(r.bytes),
                  static_cast<unsigned long long>(s.frames),
                  static_cast<unsigned long long>(s.lost + s.missedAcross),
                  static_cast<unsigned long long>(s.restarts),
                  static_cast<unsigned long long>(s.unmarked),
                  s.first ? static_cast<long long>(*s.first) : -1LL,
                  s.last ? static_cast<long long>(*s.last) : -1LL);
    std::string gaps;
    for (const auto& [before, after] : s.gaps)
        gaps += (gaps.empty() ? "[" : ",[") + std::to_string(before) + "," + std::to_string(after) +
                "]";
    return line + gaps + "],\"problems\":[" + problems + "]}";
}

int ScanMain(const std::vector<std::string>& args) {
    av_log_set_level(AV_LOG_ERROR);
    if (args.size() >= 2 && args[0] == "scan") {
        std::printf("%s\n", ScanJson(ScanFiles({args.begin() + 1, args.end()})).c_str());
        return 0;
    }
    if (args.size() == 2 && args[0] == "scan-store") {
        recvault::StoreReader reader;
        if (!reader.Open(args[1])) {
            std::fprintf(stderr, "no store index in %s\n", args[1].c_str());
            return 1;
        }
        std::map<int, std::vector<std::string>> byChannel;  // index order is start order
        for (const auto& seg : reader.Segments(0, 0, INT64_MAX / 2))
            byChannel[seg.chNo].push_back(args[1] + "/" + seg.path);
        std::printf("{");
        bool firstCh = true;
        for (const auto& [ch, files] : byChannel) {
            std::printf("%s\"%d\":%s", firstCh ? "" : ",", ch, ScanJson(ScanFiles(files)).c_str());
            firstCh = false;
        }
        std::printf("}\n");
        return 0;
    }
    std::fprintf(stderr, "usage: bench_pipeline scan FILE... | scan-store RECORD_FOLDER\n");
    return 2;
}

}  // namespace zeb::bench
