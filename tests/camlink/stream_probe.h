// Test doubles around a real camlink session: a window that records the
// session messages, and a receiver (the session's user data) that records
// frames and motion events delivered on the session's thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "contracts/net_open_sdk.h"
#include "platform/message_loop.h"

namespace zeb::test {

struct PostedMessage {
    UINT msg;
    WPARAM wParam;
    LPARAM lParam;
};

class RecordingWindow final : public platform::IWindow {
  public:
    bool PostMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    LRESULT SendMessage(UINT msg, WPARAM wParam, LPARAM lParam) override;
    // Waits (up to timeoutMs) until count messages of this number have come.
    bool WaitFor(UINT msg, std::size_t count, int timeoutMs);
    std::vector<PostedMessage> Messages(UINT msg) const;
    void Clear();

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<PostedMessage> messages_;
};

struct ReceivedFrame {
    int type;
    std::vector<BYTE> head;  // the first 4 KiB (256 KiB of a key frame)
};

class Receiver {
  public:
    static void OnVideo(int channel, const BYTE* data, DWORD length, int type, SYSTEMTIME time,
                        void* user, unsigned long streamMs);
    static void OnMotion(int channel, SYSTEMTIME time, int state, void* user, unsigned long detail);

    // Waits (up to timeoutMs) until pred holds over the frames and motion count.
    bool WaitUntil(const std::function<bool(const Receiver&)>& pred, int timeoutMs);
    std::size_t frames() const { return frames_.size(); }
    std::size_t keyFrames() const;
    // Key frames with their parameter sets in front (H.264 SPS/PPS, H.265 VPS/SPS/PPS).
    std::size_t keyFramesWithParameterSets(bool h265 = false) const;
    int motionEvents() const { return motion_; }
    int wrongChannel() const { return wrongChannel_; }
    const std::vector<ReceivedFrame>& list() const { return frames_; }
    std::size_t Snapshot(std::function<std::size_t(const Receiver&)> read) const;
    void Clear();

    int channel = 0;
    // When set, every frame callback asks this session for its resolution, as the
    // recorder's write path does.
    CNetOpenSDK* askBack = nullptr;
    int answersFromCallback() const { return answers_; }

  private:
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    std::vector<ReceivedFrame> frames_;
    int motion_ = 0;
    int wrongChannel_ = 0;
    int answers_ = 0;
};

// The session's last reason: code and detail; the detail never holds the password.
std::pair<int, std::string> LastReason(CNetOpenSDK& session);

// True when an H.264 key frame decodes on its own, whole (no concealed parts).
bool H264DecodesAlone(const std::vector<BYTE>& data, int& width, int& height);
// True when an H.264 access unit has an SPS and a PPS in front of its first slice.
bool H264HasParameterSetsFirst(const std::vector<BYTE>& data);
// The same for H.265: a whole key frame, and VPS, SPS and PPS in front of its first slice.
bool H265DecodesAlone(const std::vector<BYTE>& data, int& width, int& height);
bool H265HasParameterSetsFirst(const std::vector<BYTE>& data);

}  // namespace zeb::test
