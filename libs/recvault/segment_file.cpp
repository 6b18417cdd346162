#include "recvault/segment_file.h"

#include <fcntl.h>
#include <limits.h>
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

// Our own fragments write what libavformat's MP4 muxer writes with
// frag_custom+empty_moov+default_base_moof for one video track.
constexpr std::uint32_t kTrackId = 1;
constexpr std::uint32_t kTfhdFlags = 0x020000 | 0x08 | 0x10 | 0x20;  // base is moof, defaults
constexpr std::uint32_t kTrunDataOffset = 0x01;
constexpr std::uint32_t kTrunFirstSampleFlags = 0x04;
constexpr std::uint32_t kTrunDuration = 0x100;
constexpr std::uint32_t kTrunSize = 0x200;
constexpr std::uint32_t kTrunFlags = 0x400;
constexpr std::uint32_t kTrunCompositionOffset = 0x800;
constexpr std::uint32_t kSyncSample = 0x02000000;     // depends on no other
constexpr std::uint32_t kNonSyncSample = 0x01010000;  // depends on others, not a sync sample

void Put(std::vector<std::uint8_t>& b, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

void PutAt(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i, v >>= 8)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v);
}

// Starts a box (its size filled in by EndBox); returns where it starts.
std::size_t BeginBox(std::vector<std::uint8_t>& b, const char* type) {
    const std::size_t at = b.size();
    Put(b, 0, 4);
    b.insert(b.end(), type, type + 4);
    return at;
}

void EndBox(std::vector<std::uint8_t>& b, std::size_t at) {
    PutAt(b, at, b.size() - at, 4);
}

std::uint32_t SampleFlags(bool key) {
    return key ? kSyncSample : kNonSyncSample;
}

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
    lastDts_ = heldDts_ = heldPts_ = firstDts_ = -1;
    lastUtcMs_ = fragStartUtcMs_ = flushedEndUtcMs_ = syncedEndUtcMs_ = params.startUtcMs;
    fragStart_ = 0;
    sequence_ = 0;
    ctts_ = false;
    staleTicket_ = 0;
    ownUsed_ = 0;
    fragmentInfo_.clear();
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
    // H.265: libavformat makes the hvcC of an Annex-B header; its frames we convert.
    // MPEG-4 frames are stored as they come.
    ownFragments_ = !params.muxerFragments &&
                    (lengthPrefixed_ ||
                     ((id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4) && !header.empty()));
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
    // (The muxer may have gone back over its header: bytes_ counts that twice.)
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    fileEnd_ = end > 0 ? static_cast<std::uint64_t>(end) : bytes_;
    // The muxer may have chosen its own time base.
    lastDuration_ = av_rescale_q(40, AVRational{1, 1000}, st->time_base);
    return 0;
}

std::int64_t SegmentFile::TicksToMs(std::int64_t ticks) const {
    return av_rescale_q(ticks, ctx_->streams[0]->time_base, AVRational{1, 1000});
}

// Each frame is held until the next one arrives, so that its duration is exact: an
// estimate that overshoots would make the muxer drop the next frame's timestamp.
int SegmentFile::Advance(bool key, std::int64_t dtsUs, std::int64_t ptsUs, std::int64_t* dtsOut,
                         std::int64_t* ptsOut) {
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
    *dtsOut = dts;
    *ptsOut = pts;
    return 0;
}

int SegmentFile::Write(const std::uint8_t* data, std::size_t size, bool key, std::int64_t dtsUs,
                       std::int64_t ptsUs) {
    std::int64_t dts = 0, pts = 0;
    if (int r = Advance(key, dtsUs, ptsUs, &dts, &pts); r != 0) return r;
    if (ownFragments_) {
        Sample where;
        std::uint8_t* copy = OwnSpace(size, &where.ownAt);
        if (size > 0) std::memcpy(copy, data, size);
        ownUsed_ += size;
        if (!HoldConverted(copy, size, where)) {
            ownUsed_ -= size;
            return 0;  // no NAL unit in it: nothing to store
        }
    } else if (lengthPrefixed_) {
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

int SegmentFile::WriteInPlace(std::uint8_t* data, std::size_t size, bool key, std::int64_t dtsUs,
                              std::int64_t ptsUs, IFrameRelease* release, std::uint64_t ticket,
                              bool* kept) {
    *kept = false;
    if (!ownFragments_) return Write(data, size, key, dtsUs, ptsUs);
    std::int64_t dts = 0, pts = 0;
    if (int r = Advance(key, dtsUs, ptsUs, &dts, &pts); r != 0) return r;
    Sample where;
    where.data = data;
    where.release = release;
    where.ticket = ticket;
    if (!HoldConverted(data, size, where)) return 0;  // no NAL unit in it: nothing to store
    *kept = release != nullptr;
    heldKey_ = key;
    heldDts_ = dts;
    heldPts_ = pts;
    return 0;
}

bool SegmentFile::HoldConverted(std::uint8_t* bytes, std::size_t size, const Sample& where) {
    heldRuns_.clear();
    std::size_t converted = size;
    if (params_.codec == FS_CODEC_MPEG4) {
        if (size > 0) heldRuns_.push_back({0, size, 0});
    } else {
        converted = LengthPrefixedInPlace(params_.codec, bytes, size, &heldRuns_);
    }
    if (converted == 0) return false;
    heldSample_ = where;
    heldSample_.span = size;
    heldSample_.size = converted;
    return true;
}

// Room for size more bytes at the end of own_; *at is where they go.
std::uint8_t* SegmentFile::OwnSpace(std::size_t size, std::size_t* at) {
    if (own_.size() < ownUsed_ + size) own_.resize(std::max(ownUsed_ + size, own_.size() * 2));
    *at = ownUsed_;
    return own_.data() + ownUsed_;
}

void SegmentFile::ReleaseStale() {
    if (heldDts_ < 0 || heldSample_.release == nullptr) {
        staleTicket_ = 0;
        return;
    }
    if (staleTicket_ != heldSample_.ticket + 1) {
        staleTicket_ = heldSample_.ticket + 1;
        return;
    }
    std::size_t at = 0;
    std::memcpy(OwnSpace(heldSample_.span, &at), heldSample_.data, heldSample_.span);
    ownUsed_ += heldSample_.span;
    heldSample_.release->Release(heldSample_.ticket);
    heldSample_.data = nullptr;
    heldSample_.ownAt = at;
    heldSample_.release = nullptr;
    staleTicket_ = 0;
}

int SegmentFile::WriteHeld(std::int64_t duration) {
    if (unflushedFrames_ == 0) fragStartUtcMs_ = params_.startUtcMs + TicksToMs(heldDts_);
    if (ownFragments_) {
        Sample s = heldSample_;
        // A fragment starts where the one before ended, as the muxer has it (a pause longer
        // than a sample may last goes into its first sample).
        s.dts = samples_.empty() && firstDts_ >= 0 ? lastDts_ + lastDuration_ : heldDts_;
        s.cts = heldPts_ - heldDts_;
        s.duration = duration;
        s.key = heldKey_;
        s.firstRun = runs_.size();
        s.runCount = heldRuns_.size();
        runs_.insert(runs_.end(), heldRuns_.begin(), heldRuns_.end());
        samples_.push_back(s);
        heldSample_ = Sample{};
        if (firstDts_ < 0) firstDts_ = heldDts_;
        if (heldPts_ != heldDts_) ctts_ = true;
    } else {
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
    }
    lastDts_ = heldDts_;
    lastDuration_ = duration;
    lastUtcMs_ = params_.startUtcMs + TicksToMs(lastDts_);
    heldDts_ = heldPts_ = -1;
    ++frames_;
    ++unflushedFrames_;
    return 0;
}

// The moof of the fragment in progress and the mdat header, into box_.
void SegmentFile::AppendMoof() {
    const std::size_t n = samples_.size();
    auto durationOf = [&](std::size_t i) {
        return i + 1 < n ? samples_[i + 1].dts - samples_[i].dts : samples_[i].duration;
    };
    const std::int64_t defaultDuration = durationOf(0);
    const std::size_t defaultSize = samples_[0].size;
    const std::uint32_t defaultFlags = n > 1 ? SampleFlags(samples_[1].key) : kNonSyncSample;
    std::uint32_t trun = kTrunDataOffset;
    std::size_t mdat = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (durationOf(i) != defaultDuration) trun |= kTrunDuration;
        if (samples_[i].size != defaultSize) trun |= kTrunSize;
        if (i > 0 && SampleFlags(samples_[i].key) != defaultFlags) trun |= kTrunFlags;
        mdat += samples_[i].size;
    }
    if (!(trun & kTrunFlags) && SampleFlags(samples_[0].key) != defaultFlags) {
        trun |= kTrunFirstSampleFlags;
    }
    if (ctts_) trun |= kTrunCompositionOffset;

    box_.clear();
    const std::size_t moof = BeginBox(box_, "moof");
    const std::size_t mfhd = BeginBox(box_, "mfhd");
    Put(box_, 0, 4);  // version, flags
    Put(box_, ++sequence_, 4);
    EndBox(box_, mfhd);
    const std::size_t traf = BeginBox(box_, "traf");
    const std::size_t tfhd = BeginBox(box_, "tfhd");
    Put(box_, kTfhdFlags, 4);  // version 0
    Put(box_, kTrackId, 4);
    Put(box_, static_cast<std::uint64_t>(defaultDuration), 4);
    Put(box_, defaultSize, 4);
    Put(box_, defaultFlags, 4);
    EndBox(box_, tfhd);
    const std::size_t tfdt = BeginBox(box_, "tfdt");
    Put(box_, 0x01000000, 4);  // version 1
    Put(box_, static_cast<std::uint64_t>(fragStart_), 8);
    EndBox(box_, tfdt);
    const std::size_t trunAt = BeginBox(box_, "trun");
    Put(box_, trun, 4);  // version 0
    Put(box_, n, 4);
    const std::size_t dataOffset = box_.size();
    Put(box_, 0, 4);
    if (trun & kTrunFirstSampleFlags) Put(box_, SampleFlags(samples_[0].key), 4);
    for (std::size_t i = 0; i < n; ++i) {
        const Sample& s = samples_[i];
        if (trun & kTrunDuration) Put(box_, static_cast<std::uint64_t>(durationOf(i)), 4);
        if (trun & kTrunSize) Put(box_, s.size, 4);
        if (trun & kTrunFlags) Put(box_, SampleFlags(s.key), 4);
        if (trun & kTrunCompositionOffset) Put(box_, static_cast<std::uint64_t>(s.cts), 4);
    }
    EndBox(box_, trunAt);
    EndBox(box_, traf);
    EndBox(box_, moof);
    PutAt(box_, dataOffset, box_.size() - moof + 8, 4);
    Put(box_, mdat + 8, 4);
    box_.insert(box_.end(), {'m', 'd', 'a', 't'});
}

// One writev of the moof, the mdat header and the fragment's frames (more when there are
// more pieces than a call takes).
int SegmentFile::WriteVector() {
    std::size_t outside = 0;
    for (const LengthPrefixedRun& run : runs_) outside += run.outsideLength != 0 ? 1 : 0;
    if (lengths_.size() < 4 * outside) lengths_.resize(4 * outside);
    iov_.clear();
    iov_.push_back({box_.data(), box_.size()});
    std::uint8_t* length = lengths_.data();
    for (const Sample& s : samples_) {
        const std::uint8_t* base = s.data != nullptr ? s.data : own_.data() + s.ownAt;
        for (std::size_t i = s.firstRun; i < s.firstRun + s.runCount; ++i) {
            const LengthPrefixedRun& run = runs_[i];
            if (run.outsideLength != 0) {
                for (int b = 0; b < 4; ++b)
                    length[b] = static_cast<std::uint8_t>(run.outsideLength >> (24 - 8 * b));
                iov_.push_back({length, 4});
                length += 4;
            }
            iov_.push_back({const_cast<std::uint8_t*>(base + run.offset), run.size});
        }
    }
    std::size_t first = 0;
    while (first < iov_.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov_.size() - first, IOV_MAX));
        ssize_t n = ::writev(fd_, iov_.data() + first, count);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ioError_ = n < 0 ? errno : ENOSPC;
            return -ioError_;
        }
        bytes_ += static_cast<std::uint64_t>(n);
        fileEnd_ += static_cast<std::uint64_t>(n);
        // Past what was written, in whole and in part.
        for (auto done = static_cast<std::size_t>(n); done > 0;) {
            iovec& v = iov_[first];
            const std::size_t step = std::min(done, v.iov_len);
            v.iov_base = static_cast<std::uint8_t*>(v.iov_base) + step;
            v.iov_len -= step;
            done -= step;
            if (v.iov_len == 0) ++first;
        }
        while (first < iov_.size() && iov_[first].iov_len == 0) ++first;
    }
    return 0;
}

int SegmentFile::WriteOwnFragment() {
    if (ioError_ != 0) return -ioError_;
    const Sample& first = samples_.front();
    const Sample& last = samples_.back();
    fragmentInfo_.push_back({first.dts + first.cts - firstDts_, fileEnd_});
    AppendMoof();
    if (int r = WriteVector(); r != 0) return r;
    fragStart_ += last.dts + last.duration - first.dts;
    for (const Sample& s : samples_) {
        if (s.release != nullptr) s.release->Release(s.ticket);
    }
    samples_.clear();
    runs_.clear();
    // Copied frames: only a held one is still in use; it moves to the start.
    if (heldDts_ >= 0 && heldSample_.data == nullptr) {
        std::memmove(own_.data(), own_.data() + heldSample_.ownAt, heldSample_.span);
        heldSample_.ownAt = 0;
        ownUsed_ = heldSample_.span;
    } else {
        ownUsed_ = 0;
    }
    return 0;
}

// The trailer libavformat writes for its fragments: mfra with one tfra entry per
// fragment and mfro.
int SegmentFile::WriteMfra() {
    box_.clear();
    const std::size_t mfra = BeginBox(box_, "mfra");
    if (!fragmentInfo_.empty()) {
        const std::size_t tfra = BeginBox(box_, "tfra");
        Put(box_, 0x01000000, 4);  // version 1
        Put(box_, kTrackId, 4);
        Put(box_, 0, 4);  // 1-byte traf, trun and sample numbers
        Put(box_, fragmentInfo_.size(), 4);
        for (const FragmentInfo& f : fragmentInfo_) {
            Put(box_, static_cast<std::uint64_t>(f.time), 8);
            Put(box_, f.offset, 8);
            box_.insert(box_.end(), {1, 1, 1});
        }
        EndBox(box_, tfra);
    }
    Put(box_, 16, 4);
    box_.insert(box_.end(), {'m', 'f', 'r', 'o'});
    Put(box_, 0, 4);
    Put(box_, box_.size() - mfra + 4, 4);
    EndBox(box_, mfra);
    return WriteVector();
}

void SegmentFile::DropPending() {
    for (const Sample& s : samples_) {
        if (s.release != nullptr) s.release->Release(s.ticket);
    }
    if (heldDts_ >= 0 && heldSample_.release != nullptr) {
        heldSample_.release->Release(heldSample_.ticket);
    }
    samples_.clear();
    runs_.clear();
    heldSample_ = Sample{};
    heldDts_ = heldPts_ = -1;
    ownUsed_ = 0;
}

int SegmentFile::FlushFragment() {
    if (ctx_ == nullptr) return -EBADF;
    if (unflushedFrames_ == 0) return 0;
    if (ownFragments_) {
        if (int r = WriteOwnFragment(); r != 0) return r;
    } else {
        int r = av_write_frame(ctx_, nullptr);
        avio_flush(io_);
        if (r < 0 || ioError_ != 0) return ioError_ != 0 ? -ioError_ : -EIO;
    }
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
    if (r == 0 && ownFragments_) {
        r = WriteMfra();
    } else if (r == 0) {
        if (av_write_trailer(ctx_) < 0 && ioError_ == 0) r = -EIO;
        avio_flush(io_);
        if (ioError_ != 0) r = -ioError_;
    }
    if (r == 0) r = Sync();
    DropPending();
    FreeContext();
    if (::close(fd_) != 0 && r == 0) r = -errno;
    fd_ = -1;
    return r;
}

void SegmentFile::Abandon() {
    DropPending();
    FreeContext();
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

}  // namespace zeb::recvault
