#include "camlink/connection.h"

#include <chrono>
#include <cstdio>
#include <string_view>

#include "camlink/auth_check.h"
#include "camlink/byte_stream.h"
#include "camlink/frame_assembler.h"
#include "camlink/http_mjpeg.h"
#include "camlink/key_frames.h"
#include "camlink/media_time.h"
#include "camlink/motion.h"
#include "platform/message_loop.h"
#include "platform/text_rules.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
}

namespace zeb::camlink {
namespace {

std::string ErrorText(int err) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof text);
    return text;
}

Transport OtherRtspTransport(Transport transport) {
    return transport == Transport::kRtspTcp ? Transport::kRtspUdp : Transport::kRtspTcp;
}

// The profile a SETUP asks for, as the log names it.
const char* RtpProfile(Transport transport) {
    return transport == Transport::kRtspTcp ? "RTP/AVP/TCP" : "RTP/AVP";
}

// How long UDP may stay silent after PLAY before TCP is tried.
constexpr std::int64_t kFirstUdpPacketMs = 5000;

const char* TransportName(Transport transport) {
    switch (transport) {
        case Transport::kRtspUdp:
            return "rtsp/udp";
        case Transport::kRtspTcp:
            return "rtsp/tcp";
        case Transport::kRtspHttpTunnel:
            return "rtsp/http";
        case Transport::kHttp:
            return "http";
    }
    return "?";
}

WPARAM ConnectFailure(int err, bool stopped, bool timedOut) {
    if (stopped) return NETSDK_CONNECT_CANCELLED;
    if (timedOut || err == AVERROR(ETIMEDOUT)) return NETSDK_CONNECT_TIMEOUT;
    switch (err) {
        case AVERROR(ECONNREFUSED):
        case AVERROR(EHOSTUNREACH):
        case AVERROR(ENETUNREACH):
        case AVERROR(EIO):  // also: the host name did not resolve
            return NETSDK_CONNECT_UNREACHABLE;
        case AVERROR_HTTP_UNAUTHORIZED:
        case AVERROR_HTTP_FORBIDDEN:
            return NETSDK_CONNECT_UNAUTHORIZED;
        case AVERROR_HTTP_NOT_FOUND:
            return NETSDK_CONNECT_NOT_FOUND;
        case AVERROR(EPROTONOSUPPORT):  // RTSP 461 for the one transport allowed
            return NETSDK_CONNECT_TRANSPORT_REFUSED;
        default:
            return NETSDK_CONNECT_FAILED;
    }
}

VideoCodec CodecOf(AVCodecID id) {
    switch (id) {
        case AV_CODEC_ID_H264:
            return VideoCodec::kH264;
        case AV_CODEC_ID_HEVC:
            return VideoCodec::kH265;
        case AV_CODEC_ID_MPEG4:
            return VideoCodec::kMpeg4;
        case AV_CODEC_ID_MJPEG:
            return VideoCodec::kMjpeg;
        default:
            return VideoCodec::kOther;
    }
}

std::string CodecName(AVCodecID id) {
    switch (CodecOf(id)) {
        case VideoCodec::kH264:
            return "H264";
        case VideoCodec::kH265:
            return "H265";
        case VideoCodec::kMpeg4:
            return "MPEG4";
        case VideoCodec::kMjpeg:
            return "MJPEG";
        case VideoCodec::kOther:
            break;
    }
    std::string name = avcodec_get_name(id);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return name.substr(0, 15);
}

int FrameRateOf(const AVStream& stream) {
    for (const AVRational rate : {stream.avg_frame_rate, stream.r_frame_rate}) {
        if (rate.num > 0 && rate.den > 0) {
            const int fps = static_cast<int>((rate.num + rate.den / 2) / rate.den);
            if (fps > 0 && fps <= 1000) return fps;
        }
    }
    return 0;
}

AVDictionary* InputOptions(Transport transport, int ioTimeoutSec) {
    AVDictionary* options = nullptr;
    const std::string ioTimeoutUs = std::to_string(ioTimeoutSec * 1000000LL);
    av_dict_set(&options, "timeout", ioTimeoutUs.c_str(), 0);  // socket waits, microseconds
    av_dict_set(&options, "user_agent", "camlink", 0);
    av_dict_set(&options, "analyzeduration", "3000000", 0);
    switch (transport) {
        case Transport::kRtspUdp:
            av_dict_set(&options, "rtsp_transport", "udp", 0);
            av_dict_set(&options, "buffer_size", "2097152", 0);  // room for bursts of key frames
            break;
        case Transport::kRtspTcp:
            av_dict_set(&options, "rtsp_transport", "tcp", 0);
            break;
        case Transport::kRtspHttpTunnel:
            av_dict_set(&options, "rtsp_transport", "http", 0);
            break;
        case Transport::kHttp:
            break;
    }
    if (transport != Transport::kHttp) av_dict_set(&options, "allowed_media_types", "video", 0);
    return options;
}

// Frames per second from the arrival times of a few frames; 0 when they do not
// tell, a negative error when reading fails.
int MeasureFrameRate(AVFormatContext* format, AVPacket* packet, int videoIndex) {
    constexpr int kFrames = 6;
    std::int64_t firstMs = 0;
    for (int seen = 0; seen < kFrames;) {
        const int err = av_read_frame(format, packet);
        if (err == AVERROR(EAGAIN)) continue;
        if (err < 0) return err;
        const bool video = packet->stream_index == videoIndex;
        av_packet_unref(packet);
        if (!video) continue;
        if (seen++ == 0) firstMs = MonotonicMs();
    }
    return FrameRateOfArrivals(kFrames, MonotonicMs() - firstMs);
}

}  // namespace

std::string Connection::SilenceReason() const {
    return "no data for " + std::to_string(settings_.silenceTimeoutSec) + " s";
}

Reason Connection::LossReason(int err) const {
    if (MonotonicMs() > deadlineMs_.load()) return {NETSDK_CONNECT_NO_DATA, SilenceReason()};
    return {ConnectFailure(err, false, false),
            err == AVERROR_EOF ? std::string("end of stream") : ErrorText(err)};
}

// libavformat resources of one connection, freed on every way out of Run.
struct Connection::Ffmpeg {
    AVFormatContext* format = nullptr;
    AVDictionary* options = nullptr;
    AVPacket* packet = nullptr;
    ~Ffmpeg() {
        av_packet_free(&packet);
        av_dict_free(&options);
        avformat_close_input(&format);
    }
};

Connection::Connection(std::shared_ptr<const Environment> env, std::shared_ptr<Hooks> hooks,
                       int channel, void* user, StreamTarget target, CamLinkSettings settings)
    : env_(std::move(env)),
      hooks_(std::move(hooks)),
      channel_(channel),
      user_(user),
      target_(std::move(target)),
      settings_(std::move(settings)) {}

Connection::~Connection() = default;

std::string LogTag(int channel) {
    char tag[32];
    std::snprintf(tag, sizeof tag, "[camlink ch %02d] ", channel + 1);
    return tag;
}

void Connection::Log(const std::string& text) const {
    env_->log(LogTag(channel_) + text);
}

int Connection::Interrupt(void* opaque) {
    const auto* self = static_cast<const Connection*>(opaque);
    return self->stop_.load() || MonotonicMs() > self->deadlineMs_.load() ? 1 : 0;
}

void Connection::ArmDeadline(int seconds) {
    deadlineMs_ = MonotonicMs() + seconds * 1000LL;
}

SYSTEMTIME Connection::LocalNow() const {
    return localTime_.ToLocal(env_->clock->UnixMs());
}

void Connection::Post(UINT msg, WPARAM wParam) {
    HWND window = hooks_->window.load();
    if (window != nullptr) window->PostMessage(msg, wParam, reinterpret_cast<LPARAM>(user_));
}

bool Connection::PostConnectResult(WPARAM result) {
    std::lock_guard lock(gate_);
    if (sealed_ || resultPosted_) return false;
    resultPosted_ = true;
    {
        std::lock_guard info(infoMutex_);
        if (result == NETSDK_CONNECT_OK) connected_ = true;
        if (result != NETSDK_CONNECT_OK && reason_.code == NETSDK_CONNECT_OK)
            reason_ = {result, ""};
    }
    Post(hooks_->connectMsg.load(), result);
    return true;
}

void Connection::PostCloseSession(const Reason& reason) {
    {
        std::lock_guard info(infoMutex_);
        lost_ = true;
        reason_ = reason;
    }
    std::lock_guard lock(gate_);
    if (sealed_) return;
    sealed_ = true;  // once per connection
    Log("stream lost: " + reason.detail);
    Post(hooks_->closeMsg.load(), 0);
}

void Connection::Stop() {
    stop_ = true;
    delivery_.Stop();
    std::lock_guard lock(gate_);
    sealed_ = true;
    if (!resultPosted_) {
        resultPosted_ = true;
        Post(hooks_->connectMsg.load(), NETSDK_CONNECT_CANCELLED);
    }
}

bool Connection::WaitFinished(int timeoutMs) {
    std::unique_lock lock(doneMutex_);
    return doneCv_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                            [this] { return finished_.load(); });
}

int Connection::SetPlaying(bool playing) {
    {
        std::lock_guard info(infoMutex_);
        if (!connected_ || lost_) return NETSDK_E_STATE;
    }
    // Under the gate: once Pause has returned no frame is delivered.
    std::lock_guard lock(gate_);
    if (playing && !playing_) waitKey_ = true;
    playing_ = playing;
    return NETSDK_OK;
}

int Connection::GetInfo(StreamInfo& info) const {
    std::lock_guard lock(infoMutex_);
    if (!connected_) return NETSDK_E_NO_INFO;
    info = info_;
    return NETSDK_OK;
}

int Connection::GetReason(Reason& reason) const {
    std::lock_guard lock(infoMutex_);
    if (reason_.code == NETSDK_CONNECT_OK) return NETSDK_E_NO_INFO;
    reason = reason_;
    return NETSDK_OK;
}

CamLinkStats Connection::Stats() const {
    return CamLinkStats{packets_.load(),       bytes_.load(),       keyFrames_.load(),
                        delivered_.load(),     motion_.load(),      lostPackets_.load(),
                        droppedFrames_.load(), rtspReceiver_.load()};
}

void Connection::Deliver(const std::uint8_t* data, std::size_t size, bool key,
                         const NETSDK_FRAME_TIME& time) {
    std::lock_guard lock(gate_);
    const CBFuncReceiveVideoData video = hooks_->video.load();
    const CBFuncReceiveVideoDataEx videoEx = hooks_->videoEx.load();
    if (sealed_ || (video == nullptr && videoEx == nullptr) || !playing_) return;
    if (waitKey_ && !key) return;  // after Play, start at a key frame
    waitKey_ = false;
    const int type = key ? NETSDK_FRAME_KEY : NETSDK_FRAME_OTHER;
    if (videoEx != nullptr) {
        videoEx(channel_, data, static_cast<DWORD>(size), type, LocalNow(), &time, user_);
    } else {
        // The stream time in ms of the plain callback: from the first frame, never negative.
        const std::int64_t ms = std::max<std::int64_t>(time.llPts, 0) / 90;
        video(channel_, data, static_cast<DWORD>(size), type, LocalNow(), user_,
              static_cast<unsigned long>(ms));
    }
    ++delivered_;
}

void Connection::RaiseMotion(int changedPerMille) {
    std::lock_guard lock(gate_);
    const CBFuncEvent motion = hooks_->motion.load();
    if (sealed_ || motion == nullptr) return;
    motion(channel_, LocalNow(), NETSDK_MOTION_ON, user_,
           static_cast<unsigned long>(changedPerMille));
    ++motion_;
}

void Connection::LogConnectFailure(WPARAM code, const std::string& step, const std::string& why) {
    Log("connect failed (" + std::to_string(code) + "): " + step + ": " + why);
    // "DESCRIBE: 404 Not Found" names its step already.
    const bool named = why.find(": ") != std::string::npos;
    std::lock_guard info(infoMutex_);
    reason_ = {code, named ? why : step + ": " + why};
}

bool Connection::BeginStream(const StreamInfo& info, VideoCodec codec, const AVCodecParameters& par,
                             const char* receiver) {
    {
        std::lock_guard lock(infoMutex_);
        info_ = info;
    }
    prefixer_.Reset(codec, par.extradata,
                    par.extradata_size > 0 ? static_cast<std::size_t>(par.extradata_size) : 0);
    if (settings_.motion.enabled) {
        detector_ = std::make_unique<MotionDetector>(settings_.motion);
        if (!detector_->Start(par)) detector_.reset();
    }
    if (!PostConnectResult(NETSDK_CONNECT_OK)) return false;  // stopped meanwhile
    Log("connected: " + info.codecName + " " + std::to_string(info.width) + "x" +
        std::to_string(info.height) + " " + std::to_string(info.frameRate) + " fps" +
        (detector_ ? ", motion detection on" : "") + ", receiver " + receiver);
    return true;
}

void Connection::OnFrame(std::span<const std::uint8_t> data, bool key,
                         const NETSDK_FRAME_TIME& time) {
    ++packets_;
    bytes_ += data.size();
    if (key) ++keyFrames_;
    const auto frame = prefixer_.Prepare(data, key);
    Deliver(frame.data(), frame.size(), key, time);
    if (key && detector_ && !hooks_->motionActive.load()) {
        detector_->Skip();
    } else if (key && detector_) {
        if (const int changed = detector_->OnKeyFrame(frame, MonotonicMs()); changed > 0)
            RaiseMotion(changed);
    }
}

void Connection::DeliverStream(int fd, const ServeFunction& serve) {
    LoopMember member = env_->loops ? env_->loops->Add(fd, serve) : LoopMember{};
    if (member) {
        delivery_.SetReadControl([this, &member](bool reading) {
            // A pause is the receiver's, not the camera's silence.
            if (reading) ArmDeadline(settings_.silenceTimeoutSec);
            member.loop->SetReading(member.id, reading);
        });
    }
    // Frames until the queue is empty (the worker reads too) or ended; false: no more.
    const auto deliver = [this](bool wait) {
        DeliveryQueue::Frame frame;
        for (;;) {
            const DeliveryQueue::Next next = delivery_.Take(frame, wait);
            if (next != DeliveryQueue::Next::kFrame) return next == DeliveryQueue::Next::kEmpty;
            OnFrame(frame.data, frame.key, frame.time);
            delivery_.Recycle(std::move(frame.data));
        }
    };
    if (member) {
        deliver(true);
        env_->loops->Remove(member);
        delivery_.SetReadControl(nullptr);
        return;
    }
    // No loop took the socket: this thread reads it, waiting a second at most each time.
    while (serve(1000) == LoopStep::kGoOn && deliver(false)) {
    }
    deliver(false);
}

void Connection::EndStream(const Reason& reason) {
    const CamLinkStats stats = Stats();
    std::string text = "stream ended after " + std::to_string(stats.packets) + " frames (" +
                       std::to_string(stats.keyFrames) + " key), " + std::to_string(stats.bytes) +
                       " bytes";
    if (stats.rtspReceiver)
        text += ", " + std::to_string(stats.lostPackets) + " packets lost, " +
                std::to_string(stats.droppedFrames) + " frames dropped";
    Log(text);
    if (!stop_) PostCloseSession(reason);
}

void Connection::Run() {
    struct Finish {
        Connection& c;
        ~Finish() {
            std::lock_guard lock(c.doneMutex_);
            c.finished_ = true;
            c.doneCv_.notify_all();
        }
    } finish{*this};

    Log("connecting " + target_.Redacted() + " (" + TransportName(target_.transport) + ")");
    Transport transport = target_.transport;
    for (;;) {
        ArmDeadline(settings_.connectTimeoutSec);
        Outcome outcome = Outcome::kFallBack;
        // MJPEG over RTSP goes to libavformat at once: a second DESCRIBE right after
        // ours can meet a server still tearing the first one down (503).
        const bool ownRtsp = transport == Transport::kRtspTcp && target_.streamType != ST_MJPEG;
        if (ownRtsp) {
            outcome = RunRtsp();
            // libavformat starts the connect anew
            if (outcome == Outcome::kFallBack) ArmDeadline(settings_.connectTimeoutSec);
        }
        if (transport == Transport::kHttp) {
            outcome = RunHttp();
            if (outcome == Outcome::kFallBack) ArmDeadline(settings_.connectTimeoutSec);
        }
        // libavformat would answer Basic: a camera offering nothing else is refused first.
        if (outcome == Outcome::kFallBack && !ownRtsp && transport != Transport::kHttp &&
            !target_.allowBasic &&
            OffersBasicOnly(target_.url, stop_, NetWaitMs(), deadlineMs_.load()))
            outcome = FailConnect("describe", NETSDK_CONNECT_UNAUTHORIZED,
                                  platform::BasicRefusedReason("RTSP"));
        if (outcome == Outcome::kFallBack) outcome = RunFfmpeg(transport);
        // A Disconnect meanwhile has posted the cancelled result.
        if (outcome != Outcome::kOtherTransport || stop_) return;
        transport = OtherRtspTransport(transport);
    }
}

bool Connection::MayTryOtherTransport(Transport from) const {
    return !otherTransportTried_ && (from == Transport::kRtspTcp || from == Transport::kRtspUdp);
}

Connection::Outcome Connection::OtherTransport(Transport from, const std::string& why) {
    otherTransportTried_ = true;
    Log(why + "; trying " + (from == Transport::kRtspTcp ? "UDP" : "TCP"));
    return Outcome::kOtherTransport;
}

Connection::Outcome Connection::RefusedTransport(Transport from) {
    return OtherTransport(from, std::string("camera refused ") + RtpProfile(from) + " (461)");
}

Connection::Outcome Connection::RunFfmpeg(Transport transport) {
    Ffmpeg ff;
    ff.format = avformat_alloc_context();
    ff.packet = av_packet_alloc();
    if (ff.format == nullptr || ff.packet == nullptr) {
        PostConnectResult(NETSDK_CONNECT_FAILED);
        return Outcome::kDone;
    }
    ff.format->interrupt_callback = {&Connection::Interrupt, this};
    ff.options = InputOptions(transport, settings_.ioTimeoutSec);

    const auto fail = [this](const char* step, int err) {
        const bool stopped = stop_.load();
        const bool timedOut = !stopped && MonotonicMs() > deadlineMs_.load();
        WPARAM code = ConnectFailure(err, stopped, timedOut);
        // Once the camera has answered, a wait that ends empty means no data came.
        const bool answered = std::string_view(step) != "open";
        if (answered && (code == NETSDK_CONNECT_TIMEOUT || err == AVERROR_INVALIDDATA))
            code = NETSDK_CONNECT_NO_DATA;
        if (!stopped) LogConnectFailure(code, step, timedOut ? "timed out" : ErrorText(err));
        PostConnectResult(code);
        return Outcome::kDone;
    };

    int err = avformat_open_input(&ff.format, target_.url.c_str(), nullptr, &ff.options);
    // libavformat's answer to a 461 for the one transport it was allowed
    if (err == AVERROR(EPROTONOSUPPORT) && !stop_ && MayTryOtherTransport(transport))
        return RefusedTransport(transport);
    if (err < 0) return fail("open", err);
    // Packets read while probing are not kept: nothing plays before the connect result.
    ff.format->flags |= AVFMT_FLAG_NOBUFFER;
    if (transport == Transport::kRtspUdp && MayTryOtherTransport(transport)) {
        // Packets that a firewall or NAT drops never come: give UDP a few seconds.
        const std::int64_t connectDeadlineMs = deadlineMs_.load();
        deadlineMs_ = std::min(connectDeadlineMs, MonotonicMs() + kFirstUdpPacketMs);
        do {
            err = av_read_frame(ff.format, ff.packet);
        } while (err == AVERROR(EAGAIN));
        av_packet_unref(ff.packet);
        const bool silent = err < 0 && !stop_ && MonotonicMs() <= connectDeadlineMs &&
                            MonotonicMs() > deadlineMs_.load();
        deadlineMs_ = connectDeadlineMs;
        if (silent)
            return OtherTransport(transport, "no RTP packet over UDP within " +
                                                 std::to_string(kFirstUdpPacketMs / 1000) + " s");
        if (err < 0) return fail("first frames", err);
    }
    err = avformat_find_stream_info(ff.format, nullptr);
    if (err < 0) return fail("stream info", err);
    const int videoIndex = av_find_best_stream(ff.format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (videoIndex < 0) {
        Log("connect failed: the stream carries no video");
        PostConnectResult(NETSDK_CONNECT_NO_VIDEO);
        return Outcome::kDone;
    }
    for (unsigned i = 0; i < ff.format->nb_streams; ++i)
        if (static_cast<int>(i) != videoIndex) ff.format->streams[i]->discard = AVDISCARD_ALL;
    const AVStream& stream = *ff.format->streams[videoIndex];
    const AVCodecParameters& par = *stream.codecpar;
    int frameRate = FrameRateOf(stream);
    if ((ff.format->iformat->flags & AVFMT_NOTIMESTAMPS) != 0) {
        // MJPEG over HTTP has no clock: any rate FFmpeg names is a guess; count instead.
        frameRate = MeasureFrameRate(ff.format, ff.packet, videoIndex);
        if (frameRate < 0) return fail("first frames", frameRate);
    }
    const VideoCodec codec = CodecOf(par.codec_id);
    if (!BeginStream(StreamInfo{CodecName(par.codec_id), par.width, par.height, frameRate}, codec,
                     par, "libavformat"))
        return Outcome::kDone;

    // H.264 and H.265 pictures may come in one packet per slice: join them first.
    FrameAssembler assembler(codec);
    const bool join = codec == VideoCodec::kH264 || codec == VideoCodec::kH265;
    // The stream's clock, 90 kHz from the first frame; a format without time stamps
    // (MJPEG over HTTP) is timed by the arrivals.
    const bool timed = (ff.format->iformat->flags & AVFMT_NOTIMESTAMPS) == 0;
    const AVRational media{1, static_cast<int>(kMediaClockRate)};
    DecodeTimes decode(std::max(par.video_delay, 0),
                       frameRate > 0 ? kMediaClockRate / frameRate : 0);
    std::int64_t firstPts = AV_NOPTS_VALUE;
    const std::int64_t startMs = MonotonicMs();
    const auto handle = [&](std::span<const std::uint8_t> data, bool key, std::int64_t pts,
                            std::int64_t dts) {
        if (timed && pts != AV_NOPTS_VALUE && firstPts == AV_NOPTS_VALUE) firstPts = pts;
        const auto ticks = [&](std::int64_t t) {
            return t == AV_NOPTS_VALUE || firstPts == AV_NOPTS_VALUE
                       ? kNoMediaTime
                       : av_rescale_q(t - firstPts, stream.time_base, media);
        };
        const DecodeTimes::Times t =
            timed && pts != AV_NOPTS_VALUE
                ? decode.Next(ticks(pts), ticks(dts))
                : decode.Next((MonotonicMs() - startMs) * (kMediaClockRate / 1000));
        OnFrame(data, key, NETSDK_FRAME_TIME{t.pts, t.dts});
    };

    Reason reason;
    ArmDeadline(settings_.silenceTimeoutSec);
    for (;;) {
        err = av_read_frame(ff.format, ff.packet);
        if (err == AVERROR(EAGAIN)) continue;  // the deadline still runs
        if (err < 0) {
            if (!stop_) reason = LossReason(err);
            break;
        }
        ArmDeadline(settings_.silenceTimeoutSec);
        AVPacket& pkt = *ff.packet;
        if (pkt.stream_index != videoIndex || pkt.size <= 0) {
            av_packet_unref(&pkt);
            continue;
        }
        if (pkt.pts == AV_NOPTS_VALUE) pkt.pts = pkt.dts;
        if (codec == VideoCodec::kMjpeg)
            pkt.flags |= AV_PKT_FLAG_KEY;  // every picture stands alone
        if (!join) {
            handle({pkt.data, static_cast<std::size_t>(pkt.size)},
                   (pkt.flags & AV_PKT_FLAG_KEY) != 0, pkt.pts, pkt.dts);
            av_packet_unref(&pkt);
        } else if (assembler.Push(&pkt)) {
            const auto& frame = assembler.Ready();
            handle(frame.data, frame.key, frame.pts, frame.dts);
        }
    }
    EndStream(reason);
    return Outcome::kDone;
}

}  // namespace zeb::camlink
