// Sinks for the media tests: one that records every call and can be held inside OnFrame,
// and a way to make numbered test frames whose bytes tell which frame they are.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "media/frame.h"
#include "media/frame_sink.h"

namespace zeb::media::test {

struct SinkEvent {
    enum Kind { kStart, kFrame, kEnd };
    Kind kind = kFrame;
    std::uint64_t sequence = 0;  // kFrame
    bool key = false;            // kFrame
    bool bytesIntact = false;    // kFrame: the bytes are those TestFrames made
    StreamInfo stream;           // kStart, kEnd
};

// Frames whose bytes all equal their index modulo 251, of a size that varies with it.
class TestFrames {
  public:
    // A key frame every gop frames (gop 1: all key frames).
    explicit TestFrames(int gop = 1) : gop_(gop) {}

    FrameView Make(std::uint64_t index, std::size_t size = 0) {
        if (size == 0) size = 100 + index % 37;
        bytes_.assign(size, Fill(index));
        FrameView frame =
            SdkFrame(bytes_.data(), bytes_.size(),
                     index % static_cast<std::uint64_t>(gop_) == 0 ? kSdkKeyFrame : 0);
        frame.codec = Codec::kH264;
        frame.width = 640;
        frame.height = 480;
        frame.receivedUs = static_cast<std::int64_t>(index) * 40000;
        return frame;
    }
    bool Key(std::uint64_t index) const { return index % static_cast<std::uint64_t>(gop_) == 0; }
    static std::uint8_t Fill(std::uint64_t index) { return static_cast<std::uint8_t>(index % 251); }
    // True when the frame's bytes are those Make gave it (sequence = index, counted from 0).
    static bool Intact(const FrameView& frame) {
        if (frame.size == 0 || frame.data == nullptr) return false;
        for (std::size_t i = 0; i < frame.size; ++i)
            if (frame.data[i] != Fill(frame.sequence)) return false;
        return true;
    }

  private:
    int gop_;
    std::vector<std::uint8_t> bytes_;
};

class RecordingSink : public IFrameSink {
  public:
    void OnStreamStart(const StreamInfo& stream) override {
        Record(SinkEvent{SinkEvent::kStart, 0, false, false, stream});
    }
    void OnFrame(const FrameView& frame) override {
        std::unique_lock lock(mutex_);
        if (holdNext_) {
            holdNext_ = false;
            held_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
        }
        events_.push_back(
            SinkEvent{SinkEvent::kFrame, frame.sequence, frame.key, TestFrames::Intact(frame), {}});
        changed_.notify_all();
    }
    void OnStreamEnd(const StreamInfo& stream) override {
        Record(SinkEvent{SinkEvent::kEnd, 0, false, false, stream});
    }

    // The next OnFrame waits inside until Release.
    void HoldNext() {
        std::lock_guard lock(mutex_);
        holdNext_ = true;
    }
    void WaitUntilHeld() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return held_; });
    }
    void Release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void WaitForFrames(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return CountLocked(SinkEvent::kFrame) >= n; });
    }
    void WaitForEvents(std::size_t n) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return events_.size() >= n; });
    }

    std::vector<SinkEvent> Events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    std::vector<std::uint64_t> Sequences() const {
        std::lock_guard lock(mutex_);
        std::vector<std::uint64_t> out;
        for (const SinkEvent& e : events_)
            if (e.kind == SinkEvent::kFrame) out.push_back(e.sequence);
        return out;
    }
    std::size_t Count(SinkEvent::Kind kind) const {
        std::lock_guard lock(mutex_);
        return CountLocked(kind);
    }
    // "S" start, "F" frame, "E" end, in order.
    std::string Shape() const {
        std::lock_guard lock(mutex_);
        std::string out;
        for (const SinkEvent& e : events_) out += "SFE"[e.kind];
        return out;
    }

  private:
    void Record(const SinkEvent& event) {
        std::lock_guard lock(mutex_);
        events_.push_back(event);
        changed_.notify_all();
    }
    std::size_t CountLocked(SinkEvent::Kind kind) const {
        std::size_t n = 0;
        for (const SinkEvent& e : events_) n += e.kind == kind ? 1 : 0;
        return n;
    }

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<SinkEvent> events_;
    bool holdNext_ = false;
    bool held_ = false;
};

}  // namespace zeb::media::test
