// The connection's own receivers: RTSP over TCP with H.264, H.265 or MPEG-4, read in
// blocks, and MJPEG over HTTP.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "camlink/byte_stream.h"
#include "camlink/connection.h"
#include "camlink/http_mjpeg.h"
#include "camlink/media_time.h"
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
        case RtspStatus::kTransportRefused:
            return NETSDK_CONNECT_TRANSPORT_REFUSED;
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
        case RtspStatus::kTransportRefused:
            return "transport refused";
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

// What the receiver needs to know of a payload format it takes.
struct RtpCodec {
    const char* encoding;  // SDP encoding name
    VideoCodec codec;
    AVCodecID id;
    const char* name;  // as GetVideoCodecName gives it
    // The stream configuration of the format parameters, in Annex B form or raw.
    std::vector<std::uint8_t> (*config)(const std::string& fmtp);
    // The picture the configuration (or a unit) describes.
    bool (*picture)(std::span<const std::uint8_t> data, PictureInfo& out);
};

const RtpCodec kRtpCodecs[] = {
    {"H264", VideoCodec::kH264, AV_CODEC_ID_H264, "H264",
     [](const std::string& fmtp) { return SpropToAnnexB(FmtpParam(fmtp, "sprop-parameter-sets")); },
     &FindH264Sps},
    {"H265", VideoCodec::kH265, AV_CODEC_ID_HEVC, "H265",
     [](const std::string& fmtp) { return H265SpropToAnnexB(fmtp); }, &FindH265Sps},
    {"MP4V-ES", VideoCodec::kMpeg4, AV_CODEC_ID_MPEG4, "MPEG4",
     [](const std::string& fmtp) { return HexConfig(FmtpParam(fmtp, "config")); }, &FindMpeg4Vol},
};

const RtpCodec* RtpCodecOf(const SdpVideo& video) {
    for (const RtpCodec& c : kRtpCodecs)
        if (video.encoding == c.encoding) return &c;
    return nullptr;
}

}  // namespace

Connection::Outcome Connection::FailConnect(const char* step, RtspStatus status,
                                            const std::string& detail) {
    return FailConnect(step, ConnectCode(status), detail.empty() ? StatusText(status) : detail);
}

Connection::Outcome Connection::FailConnect(const char* step, WPARAM code, const std::string& why) {
    const bool stopped = stop_.load();
    if (stopped) code = NETSDK_CONNECT_CANCELLED;
    if (!stopped) LogConnectFailure(code, step, why);
    PostConnectResult(code);
    return Outcome::kDone;
}

int Connection::NetWaitMs() const {
    return static_cast<int>(std::clamp<std::int64_t>(deadlineMs_.load() - MonotonicMs(), 0,
                                                     settings_.ioTimeoutSec * 1000LL));
}

Connection::Outcome Connection::RunRtsp() {
    RtspUrl url;
    if (!ParseRtspUrl(target_.url, url)) return Outcome::kFallBack;
    const int ioMs = settings_.ioTimeoutSec * 1000;
    const auto waitMs = [this] { return NetWaitMs(); };
    const auto fail = [this](const char* step, RtspStatus status, const std::string& detail) {
        return FailConnect(step, status, detail);
    };

    TcpStream stream(stop_);
    const NetError opened = stream.Open(url.host, url.port, waitMs());
    if (opened != NetError::kOk) return fail("open", FromNetError(opened), "");
    RtspClient client(stream, url, &MonotonicMs);
    client.SetDeadline(deadlineMs_.load());
    client.AllowBasic(target_.allowBasic);
    struct Teardown {
        RtspClient& client;
        ~Teardown() { client.Teardown(); }
    } teardown{client};

    SessionDescription sdp;
    RtspStatus status = client.Describe(sdp, ioMs);
    if (status != RtspStatus::kOk) return fail("describe", status, client.Detail());
    const auto video = std::find_if(sdp.video.begin(), sdp.video.end(),
                                    [](const SdpVideo& v) { return RtpCodecOf(v) != nullptr; });
    if (video == sdp.video.end()) {
        Log("no H.264, H.265 or MPEG-4 video in the session description: libavformat receives it");
        return Outcome::kFallBack;
    }
    const RtpCodec& rtpCodec = *RtpCodecOf(*video);
    // Decoding order numbers in every unit (interleaved H.265): not taken.
    if (rtpCodec.codec == VideoCodec::kH265 &&
        std::atoi(FmtpParam(video->fmtp, "sprop-max-don-diff").c_str()) > 0)
        return fail("describe", RtspStatus::kFailed,
                    "H.265 with decoding order numbers (sprop-max-don-diff) is not supported");

    const VideoCodec codec = rtpCodec.codec;
    const auto findPicture = rtpCodec.picture;
    const std::vector<std::uint8_t> config = rtpCodec.config(video->fmtp);
    PictureInfo picture;
    bool sized = findPicture(config, picture);
    int frameRate = video->frameRate > 0 ? video->frameRate : picture.frameRate;
    RateProbe rate;
    bool connected = false;
    // The media time from the first frame after connecting; the units come in decode
    // order, their time stamps are presentation times.
    RtpClock clock(video->clockRate);
    DecodeTimes decode(0, 0);
    std::uint64_t videoPackets = 0;
    RtpDepacketizer depacketizer(codec, video->payloadType, [&](const AccessUnit& unit) {
        if (!connected) {
            // Units before the connect result only tell the picture size and rate.
            if (!sized) sized = findPicture(unit.data, picture);
            rate.Add(unit.timestamp);
            return;
        }
        // On the receive loop: the worker delivers it.
        const DecodeTimes::Times t = decode.Next(clock.Next(unit.timestamp));
        const NETSDK_FRAME_TIME time{t.pts, t.dts};
        if (unit.buffer != nullptr) {
            delivery_.Push(unit.buffer, unit.key, time);
        } else {
            delivery_.Push(unit.data, unit.key, time);
        }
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
            return FailConnect("first frames", NETSDK_CONNECT_NO_DATA, "timed out");
        status = client.Receive(std::max(waitMs(), 1));
        if (status != RtspStatus::kOk && status != RtspStatus::kTimedOut)
            return fail("first frames", status, client.Detail());
    }

    depacketizer.SetFrameTicks(static_cast<std::uint32_t>(video->clockRate / frameRate));
    decode = DecodeTimes(std::max(picture.reorderFrames, 0), kMediaClockRate / frameRate);
    rtspReceiver_ = true;
    CodecParameters par;
    if (!par.Set(rtpCodec.id, picture.width, picture.height, config))
        return fail("start", RtspStatus::kFailed, "out of memory");
    connected = true;
    if (!BeginStream(StreamInfo{rtpCodec.name, picture.width, picture.height, frameRate}, codec,
                     *par.par, "camlink"))
        return Outcome::kDone;

    stream.SetBlockMode(true);
    Reason reason;  // set by the read that ends the stream
    ArmDeadline(settings_.silenceTimeoutSec);
    const ServeFunction serve = [&](int readMs) {
        const std::uint64_t before = videoPackets;
        const RtspStatus got = client.Receive(readMs);
        delivery_.Flush();
        if (stop_) return LoopStep::kDone;  // the worker ends the stream
        if (videoPackets != before) ArmDeadline(settings_.silenceTimeoutSec);
        count();
        if (got == RtspStatus::kOk || got == RtspStatus::kTimedOut) {
            if (MonotonicMs() <= deadlineMs_.load()) return LoopStep::kGoOn;
            reason = {NETSDK_CONNECT_NO_DATA, SilenceReason()};
        } else {
            reason = {ConnectCode(got),
                      client.Detail().empty() ? StatusText(got) : client.Detail()};
        }
        delivery_.End();
        return LoopStep::kDone;
    };
    DeliverStream(stream.Fd(), serve);
    count();
    EndStream(reason);
    return Outcome::kDone;
}

Connection::Outcome Connection::RunHttp() {
    RtspUrl url;
    if (!ParseHttpUrl(target_.url, url)) return Outcome::kFallBack;
    RtspAuth auth;
    auth.SetCredentials(url.user, url.password);
    auth.AllowBasic(target_.allowBasic);
    // A 401 is answered once, on a new connection: an HTTP/1.0 server closes this one.
    std::unique_ptr<TcpStream> stream;
    std::unique_ptr<HttpMjpegRequest> request;
    for (int attempt = 0;; ++attempt) {
        stream = std::make_unique<TcpStream>(stop_);
        const NetError opened = stream->Open(url.host, url.port, NetWaitMs());
        if (opened != NetError::kOk) return FailConnect("open", FromNetError(opened), "");
        request = std::make_unique<HttpMjpegRequest>(url, auth);
        const RtspStatus status =
            request->Run(*stream, MonotonicMs() + std::max(NetWaitMs(), 1), &MonotonicMs);
        if (status != RtspStatus::kOk) return FailConnect("request", status, request->Detail());
        const RtspMessage& answer = request->Answer();
        if (answer.status == 401 && attempt == 0 && auth.Challenge(answer.authenticate)) continue;
        if (answer.status == 401 && auth.RefusedBasic())
            return FailConnect("request", NETSDK_CONNECT_UNAUTHORIZED,
                               platform::BasicRefusedReason("HTTP"));
        if (answer.status >= 300)
            return FailConnect("request", FromReplyStatus(answer.status),
                               "GET: " + ReplyStatusText(answer.status));
        break;
    }
    const std::string& type = request->Answer().contentType;
    const std::string boundary = HeaderParam(type, "boundary");
    if (!EqualNoCase(TrimBlanks(type.substr(0, type.find(';'))), "multipart/x-mixed-replace") ||
        boundary.empty()) {
        Log("no multipart MJPEG stream in the answer: libavformat receives it");
        return Outcome::kFallBack;
    }

    // The picture size from the first JPEG, the rate from the arrivals of the first few.
    constexpr int kProbeFrames = 6;
    int width = 0, height = 0, probed = 0;
    std::int64_t firstMs = 0, lastMs = 0, startMs = 0;
    std::uint64_t notJpeg = 0;
    bool connected = false, gotFrame = false;
    DecodeTimes decode(0, 0);
    MultipartReader reader(boundary);
    const auto onPart = [&](std::span<const std::uint8_t> part) {
        int w = 0, h = 0;
        if (!JpegSize(part, w, h)) {
            ++notJpeg;
            return;
        }
        const std::int64_t now = MonotonicMs();
        gotFrame = true;
        if (!connected) {
            if (probed++ == 0) {
                firstMs = now;
                width = w;
                height = h;
            }
            lastMs = now;
            return;
        }
        if (startMs == 0) startMs = now;
        // No clock in the stream: the arrivals time it; every picture is a key frame.
        const DecodeTimes::Times t = decode.Next((now - startMs) * (kMediaClockRate / 1000));
        OnFrame(part, true, NETSDK_FRAME_TIME{t.pts, t.dts});
    };
    const auto count = [&] { droppedFrames_ = reader.DroppedParts() + notJpeg; };
    std::vector<std::uint8_t> block(InterleavedReader::kBlockBytes);
    // One read into the reader; the status of the stream.
    const auto readBlock = [&](int timeoutMs) {
        const long n = stream->Read(block.data(), block.size(), timeoutMs);
        if (n < 0) return FromNetError(static_cast<NetError>(n));
        reader.Feed(std::span(block).first(static_cast<std::size_t>(n)), onPart);
        return reader.Ended() ? RtspStatus::kClosed : RtspStatus::kOk;
    };

    reader.Feed(request->BodyStart(), onPart);
    while (probed < kProbeFrames) {
        if (MonotonicMs() > deadlineMs_.load())
            return FailConnect("first frames", NETSDK_CONNECT_NO_DATA, "timed out");
        const RtspStatus status = readBlock(std::max(NetWaitMs(), 1));
        if (status != RtspStatus::kOk && status != RtspStatus::kTimedOut)
            return FailConnect("first frames", status, "");
    }
    CodecParameters par;
    if (!par.Set(AV_CODEC_ID_MJPEG, width, height, {}))
        return FailConnect("start", RtspStatus::kFailed, "out of memory");
    connected = true;
    if (!BeginStream(
            StreamInfo{"MJPEG", width, height, FrameRateOfArrivals(probed, lastMs - firstMs)},
            VideoCodec::kMjpeg, *par.par, "camlink"))
        return Outcome::kDone;

    Reason reason;
    ArmDeadline(settings_.silenceTimeoutSec);
    for (;;) {
        gotFrame = false;
        const RtspStatus status = readBlock(1000);
        if (stop_) break;
        if (gotFrame) ArmDeadline(settings_.silenceTimeoutSec);
        count();
        if (status == RtspStatus::kOk || status == RtspStatus::kTimedOut) {
            if (MonotonicMs() <= deadlineMs_.load()) continue;
            reason = {NETSDK_CONNECT_NO_DATA, SilenceReason()};
        } else {
            reason = {ConnectCode(status), StatusText(status)};
        }
        break;
    }
    count();
    EndStream(reason);
    return Outcome::kDone;
}

}  // namespace zeb::camlink
