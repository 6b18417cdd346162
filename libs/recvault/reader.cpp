#include "recvault/reader.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <set>

extern "C" {
#include <libavformat/avformat.h>
}

#include "recvault/segment_file.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace fs = std::filesystem;
namespace {

// Output of an export: one stream, parameters of the first segment.
class Remuxer {
  public:
    ~Remuxer() {
        if (out_ != nullptr) {
            if (headerWritten_) av_write_trailer(out_);
            if (!(out_->oformat->flags & AVFMT_NOFILE)) avio_closep(&out_->pb);
            avformat_free_context(out_);
        }
    }
    int Begin(const std::string& path, const AVCodecParameters* par) {
        if (avformat_alloc_output_context2(&out_, nullptr, nullptr, path.c_str()) < 0)
            return -EINVAL;
        AVStream* st = avformat_new_stream(out_, nullptr);
        if (st == nullptr || avcodec_parameters_copy(st->codecpar, par) < 0) return -ENOMEM;
        st->codecpar->codec_tag = 0;
        st->time_base = AVRational{1, 1000};
        codecId_ = par->codec_id;
        if (avio_open(&out_->pb, path.c_str(), AVIO_FLAG_WRITE) < 0) return -EACCES;
        if (avformat_write_header(out_, nullptr) < 0) return -EIO;
        headerWritten_ = true;
        return 0;
    }
    AVCodecID Codec() const { return codecId_; }
    // dtsMs: decode time from the export's start; shownMs: how much later it is shown.
    int Write(AVPacket* pkt, std::int64_t dtsMs, std::int64_t shownMs, std::int64_t durMs) {
        AVStream* st = out_->streams[0];
        if (dtsMs <= lastMs_) dtsMs = lastMs_ + 1;
        lastMs_ = dtsMs;
        pkt->stream_index = 0;
        pkt->dts = av_rescale_q(dtsMs, AVRational{1, 1000}, st->time_base);
        pkt->pts = av_rescale_q(dtsMs + std::max<std::int64_t>(shownMs, 0), AVRational{1, 1000},
                                st->time_base);
        pkt->duration = av_rescale_q(durMs, AVRational{1, 1000}, st->time_base);
        pkt->pos = -1;
        return av_write_frame(out_, pkt) < 0 ? -EIO : 0;
    }
    int Finish() {
        int r = av_write_trailer(out_) < 0 ? -EIO : 0;
        headerWritten_ = false;
        return r;
    }

  private:
    AVFormatContext* out_ = nullptr;
    bool headerWritten_ = false;
    AVCodecID codecId_ = AV_CODEC_ID_NONE;
    std::int64_t lastMs_ = -1;
};

// The decode time of a packet (its presentation time when it has none).
std::int64_t PacketMs(const AVPacket* pkt, AVRational tb, std::int64_t segStartMs) {
    return segStartMs +
           av_rescale_q(pkt->dts != AV_NOPTS_VALUE ? pkt->dts : pkt->pts, tb, AVRational{1, 1000});
}

// How much later than its decode time a packet is shown (B-frames), in ms.
std::int64_t ShownAfterMs(const AVPacket* pkt, AVRational tb) {
    if (pkt->pts == AV_NOPTS_VALUE || pkt->dts == AV_NOPTS_VALUE) return 0;
    return av_rescale_q(pkt->pts - pkt->dts, tb, AVRational{1, 1000});
}

// Stamp of the last key frame at or before fromMs (the first key frame when none is),
// read in a pass of its own over the segment.
std::int64_t StartKeyMs(const std::string& path, std::int64_t segStartMs, std::int64_t fromMs) {
    AVFormatContext* in = nullptr;
    if (avformat_open_input(&in, path.c_str(), nullptr, nullptr) < 0) return -1;
    AVPacket* pkt = av_packet_alloc();
    std::int64_t best = -1;
    while (pkt != nullptr && av_read_frame(in, pkt) >= 0) {
        std::int64_t ms = PacketMs(pkt, in->streams[0]->time_base, segStartMs);
        bool key = pkt->flags & AV_PKT_FLAG_KEY;
        av_packet_unref(pkt);
        if (key && (ms <= fromMs || best < 0)) best = ms;
        if (ms > fromMs && best >= 0) break;
    }
    av_packet_free(&pkt);
    avformat_close_input(&in);
    return best;
}

}  // namespace

std::int64_t ParseUtcText(const std::string& text) {
    unsigned y, mo, d, h, mi, s, ms = 0;
    char z = 0;
    int n = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u.%3u%c", &y, &mo, &d, &h, &mi, &s,
                        &ms, &z);
    if (n != 8) {
        ms = 0;
        n = std::sscanf(text.c_str(), "%4u-%2u-%2uT%2u:%2u:%2u%c", &y, &mo, &d, &h, &mi, &s, &z);
        if (n != 7) return -1;
    }
    if (z != 'Z') return -1;
    SYSTEMTIME t{static_cast<WORD>(y), static_cast<WORD>(mo), 0,
                 static_cast<WORD>(d), static_cast<WORD>(h),  static_cast<WORD>(mi),
                 static_cast<WORD>(s), static_cast<WORD>(ms)};
    return FieldsToMs(t);
}

bool StoreReader::Open(const std::string& storeFolder) {
    folder_ = storeFolder;
    return db_.OpenReadOnly(storeFolder + "/index.sqlite");
}

std::vector<SegmentRow> StoreReader::Segments(int chNo, std::int64_t fromUtcMs,
                                              std::int64_t toUtcMs) {
    return db_.SegmentsInRange(chNo, fromUtcMs, toUtcMs);
}

std::vector<EventRow> StoreReader::Events(int chNo, std::int64_t fromUtcS, std::int64_t toUtcS) {
    return db_.EventsInRange(chNo, fromUtcS, toUtcS);
}

std::vector<std::pair<std::int64_t, std::int64_t>> StoreReader::Recycled(int chNo,
                                                                         std::int64_t fromUtcMs,
                                                                         std::int64_t toUtcMs) {
    return db_.RecycledInRange(chNo, fromUtcMs, toUtcMs);
}

int StoreReader::Export(int chNo, std::int64_t fromUtcMs, std::int64_t toUtcMs,
                        const std::string& outPath, ExportResult* result) {
    ExportResult res;
    Remuxer out;
    bool begun = false;
    std::int64_t originMs = 0, startKeyMs = 0;
    AVPacket* pkt = av_packet_alloc();
    int r = 0;
    for (const SegmentRow& seg : Segments(chNo, fromUtcMs, toUtcMs)) {
        AVFormatContext* in = nullptr;
        if (avformat_open_input(&in, (folder_ + "/" + seg.path).c_str(), nullptr, nullptr) < 0) {
            continue;  // unreadable segments are left out
        }
        if (in->nb_streams == 0 || (begun && in->streams[0]->codecpar->codec_id != out.Codec())) {
            avformat_close_input(&in);
            break;  // the camera changed codec: the export ends there
        }
        const AVRational tb = in->streams[0]->time_base;
        if (!begun) startKeyMs = StartKeyMs(folder_ + "/" + seg.path, seg.startUtcMs, fromUtcMs);
        bool any = false;
        while (r == 0 && av_read_frame(in, pkt) >= 0) {
            std::int64_t ms = PacketMs(pkt, tb, seg.startUtcMs);
            std::int64_t dur = av_rescale_q(pkt->duration, tb, AVRational{1, 1000});
            bool key = pkt->flags & AV_PKT_FLAG_KEY;
            if (ms >= toUtcMs) {
                av_packet_unref(pkt);
                break;
            }
            if (!begun) {
                if (!key || ms < startKeyMs) {
                    av_packet_unref(pkt);
                    continue;
                }
                if ((r = out.Begin(outPath, in->streams[0]->codecpar)) != 0) break;
                begun = true;
                originMs = ms;
                res.firstUtcMs = ms;
            }
            any = true;
            r = out.Write(pkt, ms - originMs, ShownAfterMs(pkt, tb), dur);
            res.endUtcMs = ms + dur;
            ++res.frames;
            av_packet_unref(pkt);
        }
        avformat_close_input(&in);
        if (any) ++res.segments;
        if (r != 0) break;
    }
    av_packet_free(&pkt);
    if (r == 0 && !begun) r = -ENOENT;
    if (r == 0) r = out.Finish();
    if (result != nullptr) *result = res;
    return r;
}

std::vector<VerifyProblem> StoreReader::Verify() {
    std::vector<VerifyProblem> problems;
    std::set<std::string> indexed;
    for (const SegmentRow& row : db_.AllSegments()) {
        const std::string path = folder_ + "/" + row.path;
        indexed.insert(path);
        std::error_code ec;
        if (!fs::exists(path, ec)) {
            problems.push_back({row.path, "file missing"});
            continue;
        }
        SegmentProbe probe = ProbeSegment(path);
        if (!probe.ok) {
            problems.push_back({row.path, "not readable"});
        } else if (row.state == SegmentState::Closed &&
                   static_cast<std::int64_t>(probe.frames) != row.frames) {
            problems.push_back({row.path, "frame count " + std::to_string(probe.frames) +
                                              ", index says " + std::to_string(row.frames)});
        }
    }
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(folder_, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        auto ext = it->path().extension();
        if ((ext == ".mp4" || ext == ".mkv") && !indexed.count(it->path().string())) {
            problems.push_back({fs::relative(it->path(), folder_, ec).string(), "not indexed"});
        }
    }
    return problems;
}

const char* CodecName(int codec) {
    switch (codec) {
        case FS_CODEC_H264:
            return "h264";
        case FS_CODEC_H265:
            return "h265";
        case FS_CODEC_MPEG4:
            return "mpeg4";
        case FS_CODEC_MJPEG:
        case FS_CODEC_MJPEG2:
            return "mjpeg";
        default:
            return "";
    }
}

}  // namespace zeb::recvault
