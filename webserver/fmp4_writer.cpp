#include "webserver/fmp4_writer.h"

#include "webserver/av_codec.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

#include <cstdio>
#include <cstring>
#include <string_view>

namespace zeb::web {
namespace {

constexpr int kTimescale = 90000;
constexpr int kIoBufferSize = 65536;
constexpr std::size_t kVisualSampleEntry = 78;  // the fields before a sample entry's boxes

using Bytes = std::span<const std::uint8_t>;

// Calls f with each NAL unit of an Annex B frame (without its start code) until f says stop.
template <class F>
void ForEachNal(Bytes d, F&& f) {
    auto startAt = [&](std::size_t i) {
        return i + 3 <= d.size() && d[i] == 0 && d[i + 1] == 0 && d[i + 2] == 1;
    };
    std::size_t i = 0;
    while (i < d.size() && !startAt(i)) ++i;
    while (i < d.size()) {
        std::size_t begin = i + 3;
        std::size_t end = begin;
        while (end < d.size() && !startAt(end)) ++end;
        std::size_t next = end;
        while (end > begin && d[end - 1] == 0) --end;  // the zero of a four-byte start code
        if (end > begin && !f(d.subspan(begin, end - begin))) return;
        i = next;
    }
}

std::uint32_t Be32(Bytes d, std::size_t at) {
    return (std::uint32_t{d[at]} << 24) | (std::uint32_t{d[at + 1]} << 16) |
           (std::uint32_t{d[at + 2]} << 8) | d[at + 3];
}

// The body of the first child box of that type in d, or empty.
Bytes ChildBox(Bytes d, std::string_view type) {
    for (std::size_t at = 0; at + 8 <= d.size();) {
        std::size_t size = Be32(d, at);
        if (size < 8 || size > d.size() - at) return {};
        if (std::string_view(reinterpret_cast<const char*>(d.data() + at + 4), 4) == type)
            return d.subspan(at + 8, size - 8);
        at += size;
    }
    return {};
}

// Hexadecimal digits; two for a byte, as few as needed for 0 digits.
std::string Hex(unsigned value, int digits, bool upper) {
    char text[16];
    if (upper)
        std::snprintf(text, sizeof text, "%0*X", digits, value);
    else
        std::snprintf(text, sizeof text, "%0*x", digits, value);
    return text;
}

std::string AvcCodecs(Bytes avcC) {
    if (avcC.size() < 4) return {};
    return "avc1." + Hex(avcC[1], 2, false) + Hex(avcC[2], 2, false) + Hex(avcC[3], 2, false);
}

// ISO/IEC 14496-15, E.3: profile space and profile, compatibility flags in reverse bit
// order, tier and level, then the constraint bytes without trailing zero bytes.
std::string HevcCodecs(Bytes hvcC) {
    if (hvcC.size() < 13) return {};
    const unsigned space = hvcC[1] >> 6;
    const bool highTier = (hvcC[1] & 0x20) != 0;
    std::uint32_t compat = Be32(hvcC, 2);
    std::uint32_t reversed = 0;
    for (int b = 0; b < 32; ++b) reversed |= ((compat >> b) & 1u) << (31 - b);
    std::string out = "hvc1.";
    if (space > 0) out += static_cast<char>('A' + space - 1);
    out += std::to_string(hvcC[1] & 0x1F) + "." + Hex(reversed, 0, true) + "." +
           (highTier ? "H" : "L") + std::to_string(hvcC[12]);
    std::size_t last = 11;
    while (last >= 6 && hvcC[last] == 0) --last;
    for (std::size_t i = 6; i <= last && last >= 6; ++i) out += "." + Hex(hvcC[i], 2, true);
    return out;
}

// The profile and level byte of an MPEG-4 visual object sequence header, or 1.
unsigned Mpeg4ProfileLevel(Bytes headers) {
    for (std::size_t i = 0; i + 4 < headers.size(); ++i)
        if (headers[i] == 0 && headers[i + 1] == 0 && headers[i + 2] == 1 && headers[i + 3] == 0xB0)
            return headers[i + 4];
    return 1;
}

}  // namespace

std::vector<std::uint8_t> ParameterSets(media::Codec codec, Bytes frame) {
    std::vector<std::uint8_t> out;
    if (codec == media::Codec::kMpeg4) {
        for (std::size_t i = 0; i + 3 < frame.size(); ++i)
            if (frame[i] == 0 && frame[i + 1] == 0 && frame[i + 2] == 1 && frame[i + 3] == 0xB6) {
                out.assign(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        return out;
    }
    if (codec != media::Codec::kH264 && codec != media::Codec::kH265) return out;
    const bool h264 = codec == media::Codec::kH264;
    ForEachNal(frame, [&](Bytes nal) {
        const unsigned type = h264 ? (nal[0] & 0x1Fu) : ((nal[0] >> 1) & 0x3Fu);
        const bool picture = h264 ? (type >= 1 && type <= 5) : type < 32;
        if (picture) return false;
        if (h264 ? (type == 7 || type == 8) : (type >= 32 && type <= 34)) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), nal.begin(), nal.end());
        }
        return true;
    });
    return out;
}

std::string CodecsOfInit(Bytes init, Bytes mpeg4Headers) {
    Bytes stsd = ChildBox(
        ChildBox(ChildBox(ChildBox(ChildBox(ChildBox(init, "moov"), "trak"), "mdia"), "minf"),
                 "stbl"),
        "stsd");
    if (stsd.size() < 8) return {};
    Bytes entries = stsd.subspan(8);  // version, flags, entry count
    auto boxesOf = [](Bytes entry) {
        return entry.size() > kVisualSampleEntry ? entry.subspan(kVisualSampleEntry) : Bytes{};
    };
    if (Bytes avc = ChildBox(entries, "avc1"); !avc.empty())
        return AvcCodecs(ChildBox(boxesOf(avc), "avcC"));
    if (Bytes hvc = ChildBox(entries, "hvc1"); !hvc.empty())
        return HevcCodecs(ChildBox(boxesOf(hvc), "hvcC"));
    if (!ChildBox(entries, "mp4v").empty())
        return "mp4v.20." + std::to_string(Mpeg4ProfileLevel(mpeg4Headers));
    return {};
}

struct Fmp4Writer::Muxer {
    AVFormatContext* ctx = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* pkt = nullptr;
    ~Muxer() {
        if (ctx) avformat_free_context(ctx);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
        av_packet_free(&pkt);
    }
};

Fmp4Writer::Fmp4Writer() = default;
Fmp4Writer::~Fmp4Writer() = default;

int Fmp4Writer::Collect(void* opaque, std::uint8_t* data, int size) {
    auto* self = static_cast<Fmp4Writer*>(opaque);
    self->out_.insert(self->out_.end(), data, data + size);
    return size;
}

bool Fmp4Writer::Started() const {
    return mux_ != nullptr;
}

void Fmp4Writer::Reset() {
    mux_.reset();
    params_.clear();
    init_.clear();
    out_.clear();
    mime_.clear();
    codecs_.clear();
    nextDts_ = 0;
    lastStreamMs_ = -1;
    durationMs_ = 40;
}

bool Fmp4Writer::SameParameters(const media::FrameView& key) const {
    return Started() && ParameterSets(codec_, key.Bytes()) == params_;
}

bool Fmp4Writer::Start(const media::StreamInfo& stream, const media::FrameView& key) {
    Reset();
    // MJPEG has no place in an MP4 for the browser: its JPEGs go as they are.
    const AVCodecID id =
        key.codec == media::Codec::kMjpeg ? AV_CODEC_ID_NONE : AvCodecIdOf(key.codec);
    std::vector<std::uint8_t> params = ParameterSets(key.codec, key.Bytes());
    if (id == AV_CODEC_ID_NONE || params.empty()) return false;
    auto mux = std::make_unique<Muxer>();
    auto* buffer = static_cast<unsigned char*>(av_malloc(kIoBufferSize));
    mux->io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr,
                                          &Fmp4Writer::Collect, nullptr)
                     : nullptr;
    mux->pkt = av_packet_alloc();
    if (!mux->io) av_free(buffer);
    if (!mux->io || !mux->pkt ||
        avformat_alloc_output_context2(&mux->ctx, nullptr, "mp4", nullptr) < 0)
        return false;
    mux->ctx->pb = mux->io;
    mux->ctx->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVStream* st = avformat_new_stream(mux->ctx, nullptr);
    if (!st) return false;
    st->time_base = AVRational{1, kTimescale};
    st->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    st->codecpar->codec_id = id;
    if (id == AV_CODEC_ID_HEVC) st->codecpar->codec_tag = MKTAG('h', 'v', 'c', '1');
    const int width = stream.width > 0 ? stream.width : key.width;
    const int height = stream.height > 0 ? stream.height : key.height;
    st->codecpar->width = width > 0 ? width : 16;
    st->codecpar->height = height > 0 ? height : 16;
    st->codecpar->extradata =
        static_cast<std::uint8_t*>(av_mallocz(params.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!st->codecpar->extradata) return false;
    std::memcpy(st->codecpar->extradata, params.data(), params.size());
    st->codecpar->extradata_size = static_cast<int>(params.size());
    AVDictionary* opts = nullptr;
    av_dict_set(&opts, "movflags", "empty_moov+default_base_moof+frag_custom", 0);
    const int r = avformat_write_header(mux->ctx, &opts);
    av_dict_free(&opts);
    if (r < 0) return false;
    avio_flush(mux->io);
    std::string codecs = CodecsOfInit(out_, params);
    if (codecs.empty()) {
        out_.clear();
        return false;
    }
    init_.swap(out_);
    out_.clear();
    mux_ = std::move(mux);
    codec_ = key.codec;
    params_ = std::move(params);
    codecs_ = std::move(codecs);
    mime_ = "video/mp4; codecs=\"" + codecs_ + "\"";
    if (stream.frameRate > 0 && stream.frameRate <= 1000) durationMs_ = 1000 / stream.frameRate;
    return true;
}

bool Fmp4Writer::Write(const media::FrameView& frame, std::vector<std::uint8_t>& fragment) {
    fragment.clear();
    if (!mux_ || frame.size == 0) return false;
    // A frame's own duration is known only when the next one comes: the interval before it
    // stands in, so that the fragment can go out now.
    if (lastStreamMs_ >= 0) {
        const std::int64_t gap = frame.streamMs - lastStreamMs_;
        if (gap > 0 && gap <= 1000) durationMs_ = gap;
    }
    lastStreamMs_ = frame.streamMs;
    packet_.assign(frame.data, frame.data + frame.size);
    packet_.resize(frame.size + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    AVPacket* pkt = mux_->pkt;
    pkt->data = packet_.data();
    pkt->size = static_cast<int>(frame.size);
    pkt->stream_index = 0;
    pkt->pts = pkt->dts = nextDts_;
    pkt->duration = durationMs_ * (kTimescale / 1000);
    pkt->flags = frame.key ? AV_PKT_FLAG_KEY : 0;
    pkt->pos = -1;
    int r = av_write_frame(mux_->ctx, pkt);
    pkt->data = nullptr;
    pkt->size = 0;
    if (r >= 0) r = av_write_frame(mux_->ctx, nullptr);
    if (r < 0) {
        Reset();
        return false;
    }
    avio_flush(mux_->io);
    nextDts_ += durationMs_ * (kTimescale / 1000);
    fragment.swap(out_);
    out_.clear();
    return !fragment.empty();
}

}  // namespace zeb::web
