#include "stream_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace zeb::test {

std::pair<int, std::string> LastReason(CNetOpenSDK& session) {
    int code = -1;
    char detail[160] = {};
    EXPECT_EQ(session.GetLastReason(&code, detail, sizeof detail), NETSDK_OK);
    const std::string text = detail;
    EXPECT_EQ(text.find("wrong"), std::string::npos) << text;
    EXPECT_EQ(text.find("s3cr"), std::string::npos) << text;
    return {code, text};
}

bool RecordingWindow::PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    std::lock_guard lock(mutex_);
    messages_.push_back({msg, wParam, lParam});
    cv_.notify_all();
    return true;
}

LRESULT RecordingWindow::SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) {
    PostMessage(msg, wParam, lParam);
    return 0;
}

bool RecordingWindow::WaitFor(UINT msg, std::size_t count, int timeoutMs) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        std::size_t n = 0;
        for (const auto& m : messages_) n += m.msg == msg ? 1 : 0;
        return n >= count;
    });
}

std::vector<PostedMessage> RecordingWindow::Messages(UINT msg) const {
    std::lock_guard lock(mutex_);
    std::vector<PostedMessage> out;
    for (const auto& m : messages_)
        if (m.msg == msg) out.push_back(m);
    return out;
}

void RecordingWindow::Clear() {
    std::lock_guard lock(mutex_);
    messages_.clear();
}

void Receiver::Clear() {
    std::lock_guard lock(mutex_);
    frames_.clear();
    answers_ = 0;
    motion_ = 0;
    wrongChannel_ = 0;
}

void Receiver::OnVideo(int channel, const BYTE* data, DWORD length, int type, SYSTEMTIME,
                       void* user, unsigned long) {
    auto* self = static_cast<Receiver*>(user);
    SIZE size{};
    const bool answered = self->askBack != nullptr && self->askBack->GetVideoResolution(&size) == 0;
    std::lock_guard lock(self->mutex_);
    self->answers_ += answered ? 1 : 0;
    if (channel != self->channel) ++self->wrongChannel_;
    const DWORD limit = type == NETSDK_FRAME_KEY ? 256 * 1024 : 4096;
    const DWORD keep = length < limit ? length : limit;
    self->frames_.push_back({type, std::vector<BYTE>(data, data + keep)});
    self->cv_.notify_all();
}

void Receiver::OnMotion(int channel, SYSTEMTIME, int state, void* user, unsigned long) {
    auto* self = static_cast<Receiver*>(user);
    std::lock_guard lock(self->mutex_);
    if (channel != self->channel || state != NETSDK_MOTION_ON) ++self->wrongChannel_;
    ++self->motion_;
    self->cv_.notify_all();
}

bool Receiver::WaitUntil(const std::function<bool(const Receiver&)>& pred, int timeoutMs) {
    // Wakes on every frame and event, and every 20 ms for conditions outside the receiver.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::unique_lock lock(mutex_);
    while (!pred(*this)) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        cv_.wait_for(lock, std::chrono::milliseconds(20));
    }
    return true;
}

std::size_t Receiver::Snapshot(std::function<std::size_t(const Receiver&)> read) const {
    std::lock_guard lock(mutex_);
    return read(*this);
}

std::size_t Receiver::keyFrames() const {
    std::size_t n = 0;
    for (const auto& f : frames_) n += f.type == NETSDK_FRAME_KEY ? 1 : 0;
    return n;
}

std::size_t Receiver::keyFramesWithParameterSets(bool h265) const {
    std::size_t n = 0;
    for (const auto& f : frames_)
        n += f.type == NETSDK_FRAME_KEY &&
                     (h265 ? H265HasParameterSetsFirst(f.head) : H264HasParameterSetsFirst(f.head))
                 ? 1
                 : 0;
    return n;
}

namespace {

bool DecodesAlone(AVCodecID id, const std::vector<BYTE>& data, int& width, int& height) {
    const AVCodec* codec = avcodec_find_decoder(id);
    AVCodecContext* ctx = avcodec_alloc_context3(codec);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool clean = false;
    ctx->thread_count = 1;
    if (avcodec_open2(ctx, codec, nullptr) >= 0 &&
        av_new_packet(packet, static_cast<int>(data.size())) >= 0) {
        std::copy(data.begin(), data.end(), packet->data);
        avcodec_send_packet(ctx, packet);
        avcodec_send_packet(ctx, nullptr);  // drain: this picture only
        if (avcodec_receive_frame(ctx, frame) >= 0) {
            width = frame->width;
            height = frame->height;
            clean = frame->decode_error_flags == 0 && (frame->flags & AV_FRAME_FLAG_CORRUPT) == 0;
        }
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&ctx);
    return clean;
}

}  // namespace

bool H264DecodesAlone(const std::vector<BYTE>& data, int& width, int& height) {
    return DecodesAlone(AV_CODEC_ID_H264, data, width, height);
}

bool H265DecodesAlone(const std::vector<BYTE>& data, int& width, int& height) {
    return DecodesAlone(AV_CODEC_ID_HEVC, data, width, height);
}

bool H264HasParameterSetsFirst(const std::vector<BYTE>& data) {
    bool sps = false;
    bool pps = false;
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = data[i + 3] & 0x1F;
        if (type == 1 || type == 5) return sps && pps;
        sps |= type == 7;
        pps |= type == 8;
    }
    return false;  // no slice start within the bytes kept: an SPS/PPS pair never is that long
}

bool H265HasParameterSetsFirst(const std::vector<BYTE>& data) {
    bool vps = false, sps = false, pps = false;
    for (std::size_t i = 0; i + 3 < data.size(); ++i) {
        if (data[i] != 0 || data[i + 1] != 0 || data[i + 2] != 1) continue;
        const int type = (data[i + 3] >> 1) & 0x3F;
        if (type < 32) return vps && sps && pps;
        vps |= type == 32;
        sps |= type == 33;
        pps |= type == 34;
    }
    return false;
}

}  // namespace zeb::test
