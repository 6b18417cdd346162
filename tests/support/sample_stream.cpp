#include "support/sample_stream.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "support/process_runner.h"
#include "support/temp_dir.h"

namespace zeb::media::test {

namespace {

struct Encoding {
    const char* encoder;
    const char* format;
    const char* extra;  // bitstream filter that repeats the parameter sets, or ""
};

bool EncodingOf(Codec codec, Encoding& e) {
    switch (codec) {
        case Codec::kH264:
            e = {"libx264", "h264", "dump_extra=freq=keyframe"};
            return true;
        case Codec::kH265:
            e = {"libx265", "hevc", "dump_extra=freq=keyframe"};
            return true;
        case Codec::kMpeg4:
            e = {"mpeg4", "m4v", "dump_extra=freq=keyframe"};
            return true;
        case Codec::kMjpeg:
            e = {"mjpeg", "mjpeg", ""};
            return true;
        default:
            return false;
    }
}

}  // namespace

bool MakeSampleStream(const SampleStreamOptions& o, std::vector<SampleFrame>& frames,
                      std::string& error) {
    Encoding e{};
    if (!EncodingOf(o.codec, e)) {
        error = "no sample encoding for this codec";
        return false;
    }
    zeb::test::TempDir dir;
    const std::string out = dir / "sample.es";
    std::vector<std::string> args = {"-hide_banner",
                                     "-loglevel",
                                     "error",
                                     "-f",
                                     "lavfi",
                                     "-i",
                                     "testsrc=size=" + std::to_string(o.width) + "x" +
                                         std::to_string(o.height) +
                                         ":rate=" + std::to_string(o.frameRate),
                                     "-frames:v",
                                     std::to_string(o.frames),
                                     "-c:v",
                                     e.encoder,
                                     "-g",
                                     std::to_string(o.gop),
                                     "-pix_fmt",
                                     o.codec == Codec::kMjpeg ? "yuvj420p" : "yuv420p"};
    if (o.codec == Codec::kH264) args.insert(args.end(), {"-bf", "0", "-tune", "zerolatency"});
    if (o.codec == Codec::kH265)
        args.insert(args.end(), {"-x265-params", "bframes=0:log-level=error"});
    // Cameras use the standard Huffman tables, the only ones RTP/JPEG can carry.
    if (o.codec == Codec::kMjpeg) args.insert(args.end(), {"-huffman", "default"});
    if (*e.extra != '\0') args.insert(args.end(), {"-bsf:v", e.extra});
    args.insert(args.end(), {"-f", e.format, "-y", out});

    zeb::test::ChildProcess ffmpeg;
    int status = -1;
    if (!ffmpeg.Start("/usr/bin/ffmpeg", args, {}, dir / "ffmpeg") ||
        !ffmpeg.Wait(60000, &status) || status != 0) {
        error = "ffmpeg failed: " + ffmpeg.StdErr();
        return false;
    }

    AVFormatContext* ctx = nullptr;
    if (avformat_open_input(&ctx, out.c_str(), av_find_input_format(e.format), nullptr) < 0) {
        error = "cannot open the sample stream";
        return false;
    }
    frames.clear();
    AVPacket* pkt = av_packet_alloc();
    const std::int64_t stepMs = 1000 / (o.frameRate > 0 ? o.frameRate : 25);
    while (av_read_frame(ctx, pkt) >= 0) {
        SampleFrame f;
        f.bytes.assign(pkt->data, pkt->data + pkt->size);
        f.key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
        f.ptsMs = static_cast<std::int64_t>(frames.size()) * stepMs;
        frames.push_back(std::move(f));
        av_packet_unref(pkt);
    }
    av_packet_free(&pkt);
    avformat_close_input(&ctx);
    if (frames.empty() || !frames.front().key) {
        error = "the sample stream has no frames or does not start with a key frame";
        return false;
    }
    return true;
}

FrameView SampleView(const SampleFrame& frame, const SampleStreamOptions& o, int channel,
                     std::uint64_t sequence) {
    FrameView v = SdkFrame(frame.bytes.data(), frame.bytes.size(), frame.key ? kSdkKeyFrame : 0);
    v.channel = channel;
    v.codec = o.codec;
    v.width = o.width;
    v.height = o.height;
    v.streamMs = frame.ptsMs;
    v.receivedUs = frame.ptsMs * 1000;
    v.sequence = sequence;
    return v;
}

}  // namespace zeb::media::test
