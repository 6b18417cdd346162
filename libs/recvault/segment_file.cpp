#include "recvault/segment_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include "contracts/fs_control.h"
#include "recvault/bitstream.h"
#include "recvault/time_util.h"

namespace zeb::recvault {
namespace {

constexpr int kIoBufferSize = 256 * 1024;
constexpr std::int64_t kFragmentMs = 1000;

AVCodecID CodecIdOf(int codec) {
    switch (codec) {
        case FS_CODEC_H264:
            return AV_CODEC_ID_H264;
        case FS_CODEC_H265:
            return AV_CODEC_ID_HEVC;
        case FS_CODEC_MPEG4:
            return AV_CODEC_ID_MPEG4;
        case FS_CODEC_MJPEG:
        case FS_CODEC_MJPEG2:
            return AV_CODEC_ID_MJPEG;
        default:
            return AV_CODEC_ID_NONE;
    }
}

}  // namespace

const char* SegmentExtension(int codec) {
    switch (CodecIdOf(codec)) {
        case AV_CODEC_ID_H264:
        case AV_CODEC_ID_HEVC:
        case AV_CODEC_ID_MPEG4:
            return ".mp4";
        case AV_CODEC_ID_MJPEG:
            return ".mkv";
        default:
            return "";
    }
}

SegmentFile::SegmentFile() = default;

SegmentFile::~SegmentFile() {
    Abandon();
}

int SegmentFile::WriteCallback(void* opaque, std::uint8_t* buf, int size) {
    auto* self = static_cast<SegmentFile*>(opaque);
    if (self->ioError_ != 0) return AVERROR(self->ioError_);
    int done = 0;
    while (done < size) {
        ssize_t n = ::write(self->fd_, buf + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            self->ioError_ = n < 0 ? errno : ENOSPC;
            return AVERROR(self->ioError_);
        }
        done += static_cast<int>(n);
    }
    self->bytes_ += static_cast<std::uint64_t>(size);
    return size;
}

std::int64_t SegmentFile::SeekCallback(void* opaque, std::int64_t offset, int whence) {
    auto* self = static_cast<SegmentFile*>(opaque);
    if (whence == AVSEEK_SIZE) {
        struct stat st {};
        return fstat(self->fd_, &st) == 0 ? st.st_size : AVERROR(errno);
    }
    off_t r = ::lseek(self->fd_, offset, whence & ~AVSEEK_FORCE);
    return r < 0 ? AVERROR(errno) : r;
}

void SegmentFile::FreeContext() {
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
    if (ctx_ != nullptr) {
        avformat_free_context(ctx_);
        ctx_ = nullptr;
    }
    av_packet_free(&pkt_);
}

int SegmentFile::Open(const std::string& path, const SegmentParams& params) {
    Abandon();
    AVCodecID id = CodecIdOf(params.codec);
    if (id == AV_CODEC_ID_NONE) return -EINVAL;
    path_ = path;
    params_ = params;
    ioError_ = 0;
    bytes_ = frames_ = unflushedFrames_ = 0;
    lastDts_ = heldDts_ = heldPts_ = -1;
    lastUtcMs_ = fragStartUtcMs_ = flushedEndUtcMs_ = syncedEndUtcMs_ = params.startUtcMs;
    fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0640);
    if (fd_ < 0) return -errno;

    const bool mp4 = id != AV_CODEC_ID_MJPEG;
    pkt_ = av_packet_alloc();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    io_ = avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &SegmentFile::WriteCallback,
                             &SegmentFile::SeekCallback);
    if (avformat_alloc_output_context2(&ctx_, nullptr, mp4 ? "mp4" : "matroska", nullptr) < 0 ||
        io_ == nullptr || pkt_ == nullptr) {
        if (io_ == nullptr) av_free(buffer);
        Abandon();
        return -ENOMEM;
    }
    io_->direct = 1;  // large writes skip the buffer copy
    ctx_->pb = io_;
    ctx_->flags |= AVFMT_FLAG_CUSTOM_IO;
    av_dict_set(&ctx_->metadata, "creation_time", UtcIsoText(params.startUtcMs).c_str(), 0);
    AVStream* st = avformat_new_stream(ctx_, nullptr);
    if (st == nullptr) {
        Abandon();
        return -ENOMEM;
    }
    st->time_base = AVRational{1, mp4 ? 90000 : 1000};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = id;
    // H.265 as 'hvc1': the parameter sets are in the sample entry (hvcC). The muxer
    // builds the hvcC from the Annex B header and converts the Annex B frames.
    if (id == AV_CODEC_ID_HEVC) st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    st->codecpar->width = params.width;
    st->codecpar->height = params.height;
    if (params.width <= 0 || params.height <= 0) {
        // The container needs a size; a placeholder when the stream could not give one.
        st->codecpar->width = 16;
        st->codecpar->height = 16;
    }
    // H.264 goes in as length-prefixed NAL units with its avcC, converted while the
    // frame is copied in anyway; the muxer then has no conversion of its own to do.
    std::vector<std::uint8_t> header = params.extradata;
    lengthPrefixed_ = id == AV_CODEC_ID_H264 && AvcConfiguration(params.extradata, &header);
    if (!header.empty()) {
        st->codecpar->extradata =
            static_cast<std::uint8_t*>(av_mallocz(header.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        std::memcpy(st->codecpar->extradata, header.data(), header.size());
        st->codecpar->extradata_size = static_cast<int>(header.size());
    }
    AVDictionary* opts = nullptr;
    if (mp4) av_dict_set(&opts, "movflags", "frag_custom+empty_moov+default_base_moof", 0);
    int r = avformat_write_header(ctx_, &opts);
    av_dict_free(&opts);
    if (r >= 0) avio_flush(io_);
    if (r < 0 || ioError_ != 0) {
        int err = ioError_ != 0 ? -ioError_ : -EIO;
        Abandon();
        ::unlink(path.c_str());
        return err;
    }
    // The muxer may have chosen its own time base.
    lastDuration_ = av_rescale_q(40, AVRational{1, 1000}, st->time_base);
    return 0;
}

std::int64_t SegmentFile::TicksToMs(std::int64_t ticks) const {
    return av_rescale_q(ticks, ctx_->streams[0]->time_base, AVRational{1, 1000});
}

// Each frame is held until the next one arrives, so that its duration is exact: an
// estimate that overshoots would make the muxer drop the next frame's timestamp.
int SegmentFile::Write(const std::uint8_t* data, std::size_t size, bool key, std::int64_t dtsUs,
                       std::int64_t ptsUs) {
    if (ctx_ == nullptr) return -EBADF;
    const AVRational tb = ctx_->streams[0]->time_base;
    const std::int64_t startUs = params_.startUtcMs * 1000;
    std::int64_t dts = av_rescale_q(dtsUs - startUs, AVRational{1, 1000000}, tb);
    std::int64_t pts = av_rescale_q(ptsUs - startUs, AVRational{1, 1000000}, tb);
    const std::int64_t prev = heldDts_ >= 0 ? heldDts_ : lastDts_;
    if (dts <= prev) dts = prev + 1;
    if (pts < dts) pts = dts;
    if (heldDts_ >= 0) {
        const std::int64_t longest = av_rescale_q(1000, AVRational{1, 1000}, tb);
        if (int r = WriteHeld(std::min(dts - heldDts_, longest)); r != 0) return r;
    }
    const std::int64_t utcMs = params_.startUtcMs + TicksToMs(dts);
    if (unflushedFrames_ > 0 && (key || utcMs - fragStartUtcMs_ >= kFragmentMs)) {
        if (int r = FlushFragment(); r != 0) return r;
    }
    if (lengthPrefixed_) {
        heldSize_ = AnnexBToLengthPrefixed(data, size, &held_);
        if (heldSize_ == 0) return 0;  // no NAL unit in it: nothing to store
    } else {
        if (held_.size() < size) held_.resize(size);
        if (size > 0) std::memcpy(held_.data(), data, size);
        heldSize_ = size;
    }
    heldKey_ = key;
    heldDts_ = dts;
    heldPts_ = pts;
    return 0;
}

int SegmentFile::WriteHeld(std::int64_t duration) {
    if (unflushedFrames_ == 0) fragStartUtcMs_ = params_.startUtcMs + TicksToMs(heldDts_);
    pkt_->data = held_.data();
    pkt_->size = static_cast<int>(heldSize_);
    pkt_->stream_index = 0;
    pkt_->dts = heldDts_;
    pkt_->pts = heldPts_;
    pkt_->duration = duration;
    pkt_->flags = heldKey_ ? AV_PKT_FLAG_KEY : 0;
    pkt_->pos = -1;
    int r = av_write_frame(ctx_, pkt_);
    pkt_->data = nullptr;
    pkt_->size = 0;
    if (r < 0 || ioError_ != 0) return ioError_ != 0 ? -ioError_ : -EIO;
    lastDts_ = heldDts_;
    lastDuration_ = duration;
    lastUtcMs_ = params_.startUtcMs + TicksToMs(lastDts_);
    heldDts_ = heldPts_ = -1;
    ++frames_;
    ++unflushedFrames_;
    return 0;
}

int SegmentFile::FlushFragment() {
    if (ctx_ == nullptr) return -EBADF;
    if (unflushedFrames_ == 0) return 0;
    int r = av_write_frame(ctx_, nullptr);
    avio_flush(io_);
    if (r < 0 || ioError_ != 0) return ioError_ != 0 ? -ioError_ : -EIO;
    unflushedFrames_ = 0;
    flushedEndUtcMs_ = lastUtcMs_ + TicksToMs(lastDuration_);
    return 0;
}

void SegmentFile::StartSync() {
    if (fd_ >= 0) ::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
}

int SegmentFile::Sync() {
    if (fd_ < 0) return -EBADF;
    std::int64_t end = flushedEndUtcMs_;
    if (::fdatasync(fd_) != 0) return -errno;
    syncedEndUtcMs_ = end;
    return 0;
}

int SegmentFile::Close() {
    if (fd_ < 0) return 0;
    int r = heldDts_ >= 0 && ctx_ != nullptr ? WriteHeld(lastDuration_) : 0;
    if (r == 0) r = FlushFragment();
    if (r == 0) {
        if (av_write_trailer(ctx_) < 0 && ioError_ == 0) r = -EIO;
        avio_flush(io_);
        if (ioError_ != 0) r = -ioError_;
    }
    if (r == 0) r = Sync();
    FreeContext();
    if (::close(fd_) != 0 && r == 0) r = -errno;
    fd_ = -1;
    return r;
}

void SegmentFile::Abandon() {
    FreeContext();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zeb::recvault
