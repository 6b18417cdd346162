#include "webserver/device_test.h"

#include <curl/curl.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cctype>
#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/text_rules.h"
#include "webserver/command_text.h"
#include "webserver/snapshot.h"

namespace zeb::web {
namespace {

constexpr auto kOpenTime = std::chrono::seconds(5);
constexpr auto kKeyFrameTime = std::chrono::seconds(5);
constexpr const char* kSocketTimeoutUs = "5000000";

constexpr const char* kRefusedCredentials = "The camera refused the user name or password.";
constexpr const char* kNoSuchPath = "The camera has no stream at that path.";
constexpr const char* kNoAnswer = "Nothing answers at that address and port.";

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// The host of "scheme://[user@]host[:port]/…" in lower case.
std::string HostOf(std::string_view url) {
    const std::size_t start = url.find("://");
    if (start == std::string_view::npos) return "";
    std::string_view authority = url.substr(start + 3);
    authority = authority.substr(0, authority.find_first_of("/?#"));
    if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos)
        authority = authority.substr(at + 1);
    std::size_t end = authority.size();
    if (!authority.empty() && authority.front() == '[') {
        end = authority.find(']');
        end = end == std::string_view::npos ? authority.size() : end + 1;
    } else if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        end = colon;
    }
    std::string host(authority.substr(0, end));
    for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return host;
}

// Ends every wait of libavformat once the deadline is past or the context was sent to
// another host than the form's (a redirect).
struct Watch {
    std::chrono::steady_clock::time_point deadline;
    std::string host;
    const AVFormatContext* ctx = nullptr;
    bool timedOut = false;
    bool redirected = false;
};

int Interrupt(void* opaque) {
    auto* w = static_cast<Watch*>(opaque);
    if (w->ctx && w->ctx->url && HostOf(w->ctx->url) != w->host) w->redirected = true;
    if (std::chrono::steady_clock::now() > w->deadline) w->timedOut = true;
    return w->redirected || w->timedOut ? 1 : 0;
}

struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

// The reason in words of a libavformat error while opening or reading.
std::string ReasonOf(int err, const Watch& watch) {
    if (watch.redirected)
        return "The camera sent the test to another address; it was not followed.";
    if (err == AVERROR_HTTP_UNAUTHORIZED || err == AVERROR_HTTP_FORBIDDEN)
        return kRefusedCredentials;
    if (err == AVERROR_HTTP_NOT_FOUND) return kNoSuchPath;
    if (watch.timedOut || err == AVERROR(ECONNREFUSED) || err == AVERROR(ETIMEDOUT) ||
        err == AVERROR(EHOSTUNREACH) || err == AVERROR(ENETUNREACH) || err == AVERROR_EXIT)
        return kNoAnswer;
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(err, text, sizeof(text));
    return std::string("The camera's stream could not be opened (") + text + ").";
}

struct CurlFree {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};

// libavformat answers Basic alone as readily as Digest: before it gets the credentials, one
// request without them (an RTSP DESCRIBE or the HTTP GET, cut at the body) tells which
// schemes the camera offers. True when it asks for Basic alone.
bool OffersBasicOnly(const std::string& url, bool rtsp) {
    const std::string bare = platform::SplitUrlCredentials(url).url;
    std::unique_ptr<CURL, CurlFree> curl(curl_easy_init());
    if (!curl) return false;
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, bare.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, rtsp ? "rtsp" : "http");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::chrono::milliseconds(kOpenTime).count()));
    if (rtsp) {
        curl_easy_setopt(c, CURLOPT_RTSP_REQUEST, static_cast<long>(CURL_RTSPREQ_DESCRIBE));
        curl_easy_setopt(c, CURLOPT_RTSP_STREAM_URI, bare.c_str());
    }
    // The body is of no use (an endless stream over HTTP): the transfer stops at it.
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t, size_t, void*) -> size_t { return 0; });
    curl_easy_perform(c);
    long status = 0, offered = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_getinfo(c, CURLINFO_HTTPAUTH_AVAIL, &offered);
    return status == 401 && (offered & CURLAUTH_BASIC) != 0 && (offered & CURLAUTH_DIGEST) == 0;
}

bool Supported(AVCodecID id) {
    return id == AV_CODEC_ID_H264 || id == AV_CODEC_ID_HEVC || id == AV_CODEC_ID_MPEG4 ||
           id == AV_CODEC_ID_MJPEG;
}

DeviceTestAnswer Failure(int status, const std::string& reason) {
    DeviceTestAnswer a;
    a.status = status;
    a.json = "{\"ok\":false,\"error\":" + platform::JsonString(reason) + "}";
    return a;
}

// Opens url and makes the JPEG of its first key frame; reason says why not.
bool Snapshot(const std::string& url, const std::string& transport, bool allowBasic,
              std::vector<std::uint8_t>& jpeg, std::string& reason) {
    const bool rtsp = StartsWithNoCase(url, "rtsp://");
    if (!allowBasic && platform::SplitUrlCredentials(url).found && OffersBasicOnly(url, rtsp)) {
        reason = "The " + platform::BasicRefusedReason(rtsp ? "RTSP" : "HTTP") + ".";
        return false;
    }
    Watch watch{std::chrono::steady_clock::now() + kOpenTime, HostOf(url)};
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw) {
        reason = "Out of memory.";
        return false;
    }
    raw->interrupt_callback = {&Interrupt, &watch};
    watch.ctx = raw;
    AVDictionary* rawOptions = nullptr;
    av_dict_set(&rawOptions, "protocol_whitelist", "rtsp,http,tcp,udp,rtp", 0);
    av_dict_set(&rawOptions, "timeout", kSocketTimeoutUs, 0);
    if (rtsp) {
        if (transport == "TRANSFER_RTPTCP") av_dict_set(&rawOptions, "rtsp_transport", "tcp", 0);
        if (transport == "TRANSFER_RTPUDP") av_dict_set(&rawOptions, "rtsp_transport", "udp", 0);
        if (transport == "TRANSFER_HTTP") av_dict_set(&rawOptions, "rtsp_transport", "http", 0);
    } else {
        av_dict_set(&rawOptions, "max_redirects", "0", 0);
    }
    int err = avformat_open_input(&raw, url.c_str(), nullptr, &rawOptions);
    av_dict_free(&rawOptions);
    if (err < 0) {  // raw is freed
        reason = ReasonOf(err, watch);
        return false;
    }
    std::unique_ptr<AVFormatContext, InputClose> input(raw);
    watch.deadline = std::chrono::steady_clock::now() + kKeyFrameTime;
    if (!rtsp && (err = avformat_find_stream_info(input.get(), nullptr)) < 0) {
        reason = ReasonOf(err, watch);
        return false;
    }
    const int video = av_find_best_stream(input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (video < 0) {
        reason = "The camera's stream has no video.";
        return false;
    }
    const AVCodecParameters* params = input->streams[video]->codecpar;
    if (!Supported(params->codec_id)) {
        reason = std::string("The camera sends ") + avcodec_get_name(params->codec_id) +
                 " video, which the recorder does not take (H.264, H.265, MPEG-4 or MJPEG).";
        return false;
    }
    // A key picture may come in several key packets (one per slice) of one time stamp. Over
    // RTSP the first one read may have begun before the stream was joined: it is taken only
    // when no later one comes in time.
    std::unique_ptr<AVPacket, PacketFree> pkt(av_packet_alloc());
    std::vector<std::uint8_t> picture, fallback;
    std::int64_t picturePts = AV_NOPTS_VALUE;
    bool inPicture = false, trusted = false, earlier = false, done = false;
    while (!done && pkt && (err = av_read_frame(input.get(), pkt.get())) >= 0) {
        if (pkt->stream_index == video) {
            const bool key = (pkt->flags & AV_PKT_FLAG_KEY) != 0;
            const bool samePicture =
                key && (pkt->pts == AV_NOPTS_VALUE || picturePts == AV_NOPTS_VALUE ||
                        pkt->pts == picturePts);
            if (inPicture && !samePicture) {
                done = trusted;
                if (!done) fallback.swap(picture);
                inPicture = false;
                earlier = true;
            }
            if (!done && !inPicture && key) {
                inPicture = true;
                trusted = earlier || !rtsp;
                picture.clear();
                picturePts = AV_NOPTS_VALUE;
            }
            if (!done && inPicture) {
                picture.insert(picture.end(), pkt->data, pkt->data + pkt->size);
                if (picturePts == AV_NOPTS_VALUE) picturePts = pkt->pts;
            }
            earlier = earlier || !inPicture;
        }
        av_packet_unref(pkt.get());
    }
    if (!done && !fallback.empty()) picture.swap(fallback);
    if (!picture.empty())
        return EncodeRecordedSnapshot(*input->streams[video]->codecpar, picture, kDeviceTestWidth,
                                      jpeg, reason);
    reason =
        watch.timedOut ? "The camera sent no key frame within 5 seconds." : ReasonOf(err, watch);
    return false;
}

}  // namespace

std::string DeviceTestUrl(const DeviceTestForm& form) {
    std::string address = form.address;
    std::string user = form.user;
    std::string password = form.password;
    platform::MoveUrlCredentials(address, user, password);
    std::string url;
    if (StartsWithNoCase(address, "rtsp://") || StartsWithNoCase(address, "http://")) {
        url = address;
        for (std::size_t i = 0; i < 4; ++i)  // libavformat knows its protocols in lower case
            url[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(url[i])));
    } else {
        if (address.empty() || address.find("://") != std::string::npos || form.port < 1 ||
            form.port > 65535)
            return "";
        const std::size_t slash = address.find('/');
        const std::string host = address.substr(0, slash);
        const std::string path = slash == std::string::npos ? "/" : address.substr(slash);
        if (host.empty()) return "";
        url = (form.transport == "TRANSFER_HTTP" ? "http://" : "rtsp://") + host + ":" +
              std::to_string(form.port) + path;
    }
    if (user.empty()) return url;
    const std::size_t authority = url.find("://") + 3;
    return url.substr(0, authority) + PercentEncode(user) + ":" + PercentEncode(password) + "@" +
           url.substr(authority);
}

void UseStoredPassword(DeviceTestForm& form, const DeviceTestForm& stored) {
    if (!form.password.empty()) return;
    // Credentials written into an address count as the form's own.
    DeviceTestForm asked = form, kept = stored;
    platform::MoveUrlCredentials(asked.address, asked.user, asked.password);
    platform::MoveUrlCredentials(kept.address, kept.user, kept.password);
    const std::string host = HostOf(DeviceTestUrl(asked));
    if (!asked.password.empty() || host.empty() || host != HostOf(DeviceTestUrl(kept)) ||
        asked.user != kept.user)
        return;
    form.address = asked.address;
    form.user = asked.user;
    form.password = kept.password;
}

DeviceTestAnswer DeviceTester::Test(const DeviceTestForm& form) {
    if (running_.fetch_add(1) >= kMaxDeviceTests) {
        running_.fetch_sub(1);
        return Failure(503, "Two camera tests are running already; try again in a moment.");
    }
    DeviceTestAnswer answer;
    const std::string url = DeviceTestUrl(form);
    std::string reason;
    if (url.empty()) {
        answer = Failure(400, "The address or port is not valid.");
    } else if (!Snapshot(url, form.transport, form.allowBasic, answer.jpeg, reason)) {
        answer = Failure(502, reason);
    }
    running_.fetch_sub(1);
    if (log_)
        log_(
            "Camera test of " +
            (url.empty() ? platform::RedactCameraAddress(form.address) : platform::RedactUrl(url)) +
            ": " + (answer.jpeg.empty() ? reason.empty() ? "bad address" : reason : "picture"));
    return answer;
}

}  // namespace zeb::web
