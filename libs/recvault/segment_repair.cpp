// Repair of segments that were open when the writer stopped, and their read-back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

extern "C" {
#include <libavformat/avformat.h>
}

#include "contracts/fs_control.h"
#include "recvault/segment_file.h"

namespace zeb::recvault {
namespace {

class Reader {
  public:
    explicit Reader(int fd) : fd_(fd) {
        struct stat st {};
        size_ = fstat(fd, &st) == 0 ? st.st_size : 0;
    }
    std::int64_t size() const { return size_; }
    bool Read(std::int64_t at, std::uint8_t* out, std::size_t n) const {
        return at >= 0 && at + static_cast<std::int64_t>(n) <= size_ &&
               ::pread(fd_, out, n, at) == static_cast<ssize_t>(n);
    }

  private:
    int fd_;
    std::int64_t size_ = 0;
};

std::uint64_t BigEndian(const std::uint8_t* p, int n) {
    std::uint64_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 8) | p[i];
    return v;
}

// End of the last complete box of an ISO media file, leaving out a movie fragment
// whose media data is missing; 0 when the movie box itself is not complete.
std::int64_t Mp4GoodEnd(const Reader& r, bool* hasMedia) {
    std::int64_t at = 0, goodEnd = 0, pendingMoof = -1;
    bool haveMoov = false;
    std::uint8_t h[16];
    while (r.Read(at, h, 8)) {
        std::uint64_t size = BigEndian(h, 4);
        std::uint32_t type = static_cast<std::uint32_t>(BigEndian(h + 4, 4));
        if (size == 1) {
            if (!r.Read(at + 8, h + 8, 8)) break;
            size = BigEndian(h + 8, 8);
        }
        if (size < 8 || at + static_cast<std::int64_t>(size) > r.size()) break;
        std::int64_t end = at + static_cast<std::int64_t>(size);
        if (type == 0x6d6f6f66) {  // moof
            pendingMoof = at;
        } else if (type == 0x6d646174) {  // mdat
            pendingMoof = -1;
            goodEnd = end;
            *hasMedia = *hasMedia || size > 8;
        } else if (pendingMoof < 0) {
            if (type == 0x6d6f6f76) haveMoov = true;  // moov
            goodEnd = end;
        }
        at = end;
    }
    if (!haveMoov) return 0;
    return pendingMoof >= 0 ? pendingMoof : goodEnd;
}

// EBML variable-length integer at `at`; returns its length, 0 when torn or invalid.
int ReadVint(const Reader& r, std::int64_t at, bool keepMarker, std::uint64_t* value,
             bool* unknown) {
    std::uint8_t b[8];
    if (!r.Read(at, b, 1) || b[0] == 0) return 0;
    int len = 1;
    while (!(b[0] & (0x80 >> (len - 1)))) ++len;
    if (!r.Read(at, b, static_cast<std::size_t>(len))) return 0;
    std::uint64_t v = keepMarker ? b[0] : (b[0] & (0xFF >> len));
    bool allOnes = (b[0] & (0xFF >> len)) == (0xFF >> len);
    for (int i = 1; i < len; ++i) {
        v = (v << 8) | b[i];
        allOnes = allOnes && b[i] == 0xFF;
    }
    *value = v;
    if (unknown != nullptr) *unknown = allOnes;
    return len;
}

// End of the last complete top-level element of the Matroska segment; 0 when the
// header elements (EBML, segment head) are not complete.
std::int64_t MkvGoodEnd(const Reader& r, bool* hasMedia) {
    std::uint64_t id = 0, size = 0;
    bool unknown = false;
    int n = ReadVint(r, 0, true, &id, nullptr);
    if (n == 0 || id != 0x1A45DFA3) return 0;
    int m = ReadVint(r, n, false, &size, &unknown);
    if (m == 0 || unknown) return 0;
    std::int64_t at = n + m + static_cast<std::int64_t>(size);
    n = ReadVint(r, at, true, &id, nullptr);
    if (n == 0 || id != 0x18538067) return 0;
    m = ReadVint(r, at + n, false, &size, &unknown);
    if (m == 0) return 0;
    at += n + m;
    std::int64_t goodEnd = 0;
    bool haveCluster = false;
    while (at < r.size()) {
        n = ReadVint(r, at, true, &id, nullptr);
        if (n == 0) break;
        m = ReadVint(r, at + n, false, &size, &unknown);
        if (m == 0 || unknown) break;
        std::int64_t end = at + n + m + static_cast<std::int64_t>(size);
        if (end > r.size()) break;
        if (id == 0x1F43B675) haveCluster = true;
        if (id == 0x1654AE6B || haveCluster) goodEnd = end;  // tracks, or any later element
        *hasMedia = *hasMedia || (id == 0x1F43B675 && size > 0);
        at = end;
    }
    return goodEnd;
}

}  // namespace

std::int64_t RepairSegment(const std::string& path, bool* hasMedia) {
    bool media = false;
    if (hasMedia != nullptr) *hasMedia = false;
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return -errno;
    Reader reader(fd);
    bool mkv = path.size() > 4 && path.compare(path.size() - 4, 4, ".mkv") == 0;
    std::int64_t good = mkv ? MkvGoodEnd(reader, &media) : Mp4GoodEnd(reader, &media);
    if (hasMedia != nullptr) *hasMedia = media;
    std::int64_t result = good;
    if (good < reader.size()) {
        if (::ftruncate(fd, good) != 0 || ::fsync(fd) != 0) result = -errno;
    }
    ::close(fd);
    return result;
}

SegmentProbe ProbeSegment(const std::string& path) {
    SegmentProbe probe;
    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, path.c_str(), nullptr, nullptr) < 0) return probe;
    if (ctx->nb_streams > 0) {
        const AVCodecParameters* par = ctx->streams[0]->codecpar;
        probe.codec = par->codec_id == AV_CODEC_ID_H264    ? FS_CODEC_H264
                      : par->codec_id == AV_CODEC_ID_HEVC  ? FS_CODEC_H265
                      : par->codec_id == AV_CODEC_ID_MPEG4 ? FS_CODEC_MPEG4
                      : par->codec_id == AV_CODEC_ID_MJPEG ? FS_CODEC_MJPEG
                                                           : FS_CODEC_UNKNOWN;
        probe.width = par->width;
        probe.height = par->height;
    }
    AVPacket* pkt = av_packet_alloc();
    std::int64_t endMs = 0;
    while (pkt != nullptr && av_read_frame(ctx, pkt) >= 0) {
        AVRational tb = ctx->streams[pkt->stream_index]->time_base;
        std::int64_t pts = pkt->pts != AV_NOPTS_VALUE ? pkt->pts : pkt->dts;
        if (pts != AV_NOPTS_VALUE) {
            std::int64_t end = av_rescale_q(pts + pkt->duration, tb, AVRational{1, 1000});
            if (end > endMs) endMs = end;
        }
        ++probe.frames;
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    struct stat st {};
    probe.bytes = ::stat(path.c_str(), &st) == 0 ? st.st_size : 0;
    probe.durationMs = endMs;
    probe.ok = probe.frames > 0;
    return probe;
}

}  // namespace zeb::recvault
