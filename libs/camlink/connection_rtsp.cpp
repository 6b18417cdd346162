// The connection's own receiver: RTSP over TCP with H.264 or MPEG-4, read in blocks.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "camlink/byte_stream.h"
#include "camlink/connection.h"
#include "camlink/rtp_video.h"
#include "camlink/rtsp_client.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zeb::camlink {
namespace {

WPARAM ConnectCode(RtspStatus status) {
    switch (status) {
        case RtspStatus::kOk:
            return NETSDK_CONNECT_OK;
        case RtspStatus::kCancelled:
            return NETSDK_CONNECT_CANCELLED;
        case RtspStatus::kTimedOut:
            return NETSDK_CONNECT_TIMEOUT;
        case RtspStatus::kUnreachable:
            return NETSDK_CONNECT_UNREACHABLE;
        case RtspStatus::kUnauthorized:
            return NETSDK_CONNECT_UNAUTHORIZED;
        case RtspStatus::kNotFound:
            return NETSDK_CONNECT_NOT_FOUND;
        case RtspStatus::kClosed:
        case RtspStatus::kFailed:
            break;
    }
    return NETSDK_CONNECT_FAILED;
}

const char* StatusText(RtspStatus status) {
    switch (status) {
        case RtspStatus::kOk:
            return "ok";
        case RtspStatus::kCancelled:
            return "cancelled";
        case RtspStatus::kTimedOut:
            return "timed out";
        case RtspStatus::kUnreachable:
            return "unreachable";
        case RtspStatus::kClosed:
            return "end of stream";
        case RtspStatus::kUnauthorized:
            return "unauthorized";
        case RtspStatus::kNotFound:
            return "not found";
        case RtspStatus::kFailed:
            break;
    }
    return "failed";
}

// Codec parameters for the motion decoder: the codec and the SDP's parameter sets.
struct CodecParameters {
    AVCodecParameters* par = avcodec_parameters_alloc();
    ~CodecParameters() { avcodec_parameters_free(&par); }
    bool Set(AVCodecID codec, int width, int height, const std::vector<std::uint8_t>& config) {
        if (par == nullptr) return false;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = codec;
        par->width = width;
        par->height = height;
        if (config.empty()) return true;
        par->extradata =
            static_cast<std::uint8_t*>(av_mallocz(config.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (par->extradata == nullptr) return false;
        std::memcpy(par->extradata, config.data(), config.size());
        par->extradata_size = static_cast<int>(config.size());
        return true;
    }
};

// Frames per second from the smallest time-stamp step of the first units.
class RateProbe {
  public:
    void Add(std::uint32_t timestamp) {
        if (units_++ > 0 && timestamp != last_) {
            const std::uint32_t step = timestamp - last_;
            if (step < 0x80000000u && (minStep_ == 0 || step < minStep_)) minStep_ = step;
        }
        last_ = timestamp;
    }
    // 0 while unknown.
    int Rate(int clockRate) const {
        if (units_ < 4 || minStep_ == 0) return 0;
        const long fps = std::lround(static_cast<double>(clockRate) / minStep_);
        return fps >= 1 && fps <= 1000 ? static_cast<int>(fps) : 0;
    }

  private:
    int units_ = 0;
    std::uint32_t last_ = 0;
    std::uint32_t minStep_ = 0;
};

}  // namespace

Connection::Outcome Connection::RunRtsp() {
    RtspUrl url;
    if (!ParseRtspUrl(target_.url, url)) return Outcome::kFallBack;
    const int ioMs = settings_.ioTimeoutSec * 1000;
    // One network wait: the I/O time-out, within the connect deadline.
    const auto waitMs = [&] {
        return static_cast<int>(
            std::clamp<std::int64_t>(deadlineMs_.load() - MonotonicMs(), 0, ioMs));
    };
    const auto fail = [this](const char* step, RtspStatus status, const std::string& detail) {
        const bool stopped = stop_.load();
        const WPARAM code = stopped ? NETSDK_CONNECT_CANCELLED : ConnectCode(status);
        if (!stopped) LogConnectFailure(code, step, detail.empty() ? StatusText(status) : detail);
        PostConnectResult(code);
        return Outcome::kDone;
    };

    TcpStream stream(stop_);
    const NetError opened = stream.Open(url.host, url.port, waitMs());
    if (opened != NetError::kOk) return fail("open", FromNetError(opened), "");
    RtspClient client(stream, url, &MonotonicMs);
    client.SetDeadline(deadlineMs_.load());
    struct Teardown {
        RtspClient& client;
        ~Teardown() { client.Teardown(); }
    } teardown{client};

    SessionDescription sdp;
    RtspStatus status = client.Describe(sdp, ioMs);
    if (status != RtspStatus::kOk) return fail("describe", status, client.Detail());
    const auto video = std::find_if(sdp.video.begin(), sdp.video.end(), [](const SdpVideo& v) {
        return v.encoding == "H264" || v.encoding == "MP4V-ES";
    });
    if (video == sdp.video.end()) {
        Log("no H.264 or MPEG-4 video in the session description: libavformat receives it");
        return Outcome::kFallBack;
    }

    const bool h264 = video->encoding == "H264";
    const VideoCodec codec = h264 ? VideoCodec::kH264 : VideoCodec::kMpeg4;
    // The picture from the stream configuration: the SPS or the VOL header.
    const auto findPicture = [h264](std::span<const std::uint8_t> data, PictureInfo& out) {
        return h264 ? FindH264Sps(data, out) : FindMpeg4Vol(data, out);
    };
    const std::vector<std::uint8_t> config =
        h264 ? SpropToAnnexB(FmtpParam(video->fmtp, "sprop-parameter-sets"))
             : HexConfig(FmtpParam(video->fmtp, "config"));
    PictureInfo picture;
    bool sized = findPicture(config, picture);
    int frameRate = video->frameRate > 0 ? video->frameRate : picture.frameRate;
    RateProbe rate;
    bool connected = false;
    std::uint32_t lastTimestamp = 0;
    std::int64_t elapsed = -1;  // clock ticks since the first frame after connecting
    std::uint64_t videoPackets = 0;
    RtpDepacketizer depacketizer(codec, video->payloadType, [&](const AccessUnit& unit) {
        if (!connected) {
            // Units before the connect result only tell the picture size and rate.
            if (!sized) sized = findPicture(unit.data, picture);
            rate.Add(unit.timestamp);
            return;
        }
        elapsed =
            elapsed < 0 ? 0 : elapsed + static_cast<std::int32_t>(unit.timestamp - lastTimestamp);
        lastTimestamp = unit.timestamp;
        const std::int64_t ms = std::max<std::int64_t>(elapsed, 0) * 1000 / video->clockRate;
        OnFrame(unit.data, unit.key, static_cast<unsigned long>(ms));
    });
    const auto count = [&] {
        lostPackets_ = depacketizer.Stats().lostPackets;
        droppedFrames_ = depacketizer.Stats().droppedUnits;
    };

    status = client.Play(
        *video,
        [&](std::span<const std::uint8_t> rtp) {
            ++videoPackets;
            depacketizer.Push(rtp);
        },
        ioMs);
    if (client.TransportRefused() && !stop_ && MayTryOtherTransport(Transport::kRtspTcp))
        return RefusedTransport(Transport::kRtspTcp);
    if (status != RtspStatus::kOk) return fail("play", status, client.Detail());
    while (!sized || frameRate == 0) {
        if (frameRate == 0) frameRate = rate.Rate(video->clockRate);
        if (sized && frameRate > 0) break;
        if (MonotonicMs() > deadlineMs_.load())
            return fail("first frames", RtspStatus::kTimedOut, "");
        status = client.Receive(std::max(waitMs(), 1));
        if (status != RtspStatus::kOk && status != RtspStatus::kTimedOut)
            return fail("first frames", status, client.Detail());
    }

    rtspReceiver_ = true;
    CodecParameters par;
    if (!par.Set(h264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4, picture.width, picture.height,
                 config))
        return fail("start", RtspStatus::kFailed, "out of memory");
    connected = true;
    if (!BeginStream(StreamInfo{h264 ? "H264" : "MPEG4", picture.width, picture.height, frameRate},
                     codec, *par.par, "camlink"))
        return Outcome::kDone;

    stream.SetBlockMode(true);
    std::string reason;
    ArmDeadline(settings_.silenceTimeoutSec);
    for (;;) {
        const std::uint64_t before = videoPackets;
        status = client.Receive(1000);
        if (stop_) break;
        if (videoPackets != before) ArmDeadline(settings_.silenceTimeoutSec);
        count();
        if (status == RtspStatus::kOk || status == RtspStatus::kTimedOut) {
            if (MonotonicMs() <= deadlineMs_.load()) continue;
            reason = SilenceReason();
        } else {
            reason = client.Detail().empty() ? StatusText(status) : client.Detail();
        }
        break;
    }
    count();
    EndStream(reason);
    return Outcome::kDone;
}

}  // namespace zeb::camlink
