#include "media/frame_ring.h"

#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>

namespace zeb::media {
namespace {

constexpr std::size_t kMinGrowth = 64u << 10;

std::size_t WholePages(std::size_t size) {
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    return (size + page - 1) / page * page;
}

}  // namespace

PageBuffer::~PageBuffer() {
    Release();
}

bool PageBuffer::Grow(std::size_t size) {
    if (size <= size_) return true;
    size = WholePages(size);
    void* p = data_ == nullptr
                  ? mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0)
                  : mremap(data_, size_, size, MREMAP_MAYMOVE);
    if (p == MAP_FAILED) return false;
    data_ = static_cast<std::uint8_t*>(p);
    size_ = size;
    return true;
}

void PageBuffer::Release() {
    if (data_ != nullptr) munmap(data_, size_);
    data_ = nullptr;
    size_ = 0;
}

FrameRing::FrameRing(FrameRingOptions options)
    : options_(options), keeping_(options.unwatchedKeepMs < 0) {
    if (keeping_) entries_.reserve(std::max<std::size_t>(options_.maxFrames, 1));
}

void FrameRing::OnStreamStart(const StreamInfo& stream) {
    std::lock_guard lock(mutex_);
    Clear();
    streamOpen_ = true;
    stream_ = stream;
}

void FrameRing::OnStreamEnd(const StreamInfo&) {
    std::lock_guard lock(mutex_);
    Clear();
    streamOpen_ = false;
    if (quiet_) Release();  // the camera's next stream is not waited for
}

void FrameRing::Watch() {
    std::lock_guard lock(mutex_);
    ++watchers_;
    quiet_ = false;
    if (keeping_) return;
    keeping_ = true;
    entries_.reserve(std::max<std::size_t>(options_.maxFrames, 1));
}

void FrameRing::Unwatch() {
    std::lock_guard lock(mutex_);
    if (watchers_ > 0 && --watchers_ == 0 && keeping_ && options_.unwatchedKeepMs >= 0) {
        quiet_ = true;
        quietSinceUs_ = INT64_MIN;  // the next frame's arrival
    }
}

bool FrameRing::QuietFor(const FrameView& frame) {
    // A clock set back starts the spell again; one set forward ends it early, which costs
    // the next viewer at most a wait for a key frame.
    if (quietSinceUs_ == INT64_MIN || frame.receivedUs < quietSinceUs_)
        quietSinceUs_ = frame.receivedUs;
    return frame.receivedUs - quietSinceUs_ >= options_.unwatchedKeepMs * 1000;
}

void FrameRing::OnFrame(const FrameView& frame) {
    std::lock_guard lock(mutex_);
    if (!keeping_) return;
    if (quiet_ && QuietFor(frame)) return Release();
    if (!frame.key && entries_.empty()) return;  // waiting for a key frame
    if (frame.key && options_.windowMs == 0) Clear();
    const auto fits = [&] {
        return entries_.size() < options_.maxFrames &&
               used_ - front_ + frame.size <= options_.maxBytes;
    };
    // Beyond the bounds the oldest picture group goes; when it is the only one, everything
    // goes, and a delta frame waits for the next key frame.
    while (!entries_.empty() && !fits()) {
        const auto next = std::find_if(entries_.begin() + 1, entries_.end(),
                                       [](const Entry& e) { return e.frame.key; });
        if (next == entries_.end()) {
            Clear();
            ++overflows_;
            if (!frame.key) return;
            break;
        }
        DropFront(static_cast<std::size_t>(next - entries_.begin()));
    }
    if (!fits()) {  // a key frame larger than the bounds on its own
        ++overflows_;
        return;
    }
    if (!Append(frame)) {  // no memory: as over the bounds
        Clear();
        ++overflows_;
        return;
    }
    if (options_.windowMs > 0) DropFront(StartIndex());
}

bool FrameRing::Append(const FrameView& frame) {
    if (bytes_.size() - used_ < frame.size) {
        if (front_ > 0) {
            std::memmove(bytes_.data(), bytes_.data() + front_, used_ - front_);
            for (Entry& e : entries_) e.offset -= front_;
            used_ -= front_;
            front_ = 0;
        }
        if (bytes_.size() - used_ < frame.size) {
            // A quarter more than what is needed, within the bound: a stream grows it a few
            // times only, and the ring of every channel stays close to one picture group
            // (doubling left most rings nearly half empty).
            const std::size_t needed = used_ + frame.size;
            if (!bytes_.Grow(std::min(std::max(needed + needed / 4, bytes_.size() + kMinGrowth),
                                      options_.maxBytes)))
                return false;
        }
    }
    if (frame.size > 0) std::memcpy(bytes_.data() + used_, frame.data, frame.size);
    Entry entry;
    entry.frame = frame;
    entry.frame.data = nullptr;
    entry.offset = used_;
    entries_.push_back(entry);
    used_ += frame.size;
    return true;
}

std::size_t FrameRing::StartIndex() const {
    const std::int64_t limit = entries_.back().frame.receivedUs - options_.windowMs * 1000;
    std::size_t start = 0;
    for (std::size_t i = 1; i < entries_.size() && entries_[i].frame.receivedUs <= limit; ++i) {
        if (entries_[i].frame.key) start = i;
    }
    return start;
}

void FrameRing::DropFront(std::size_t index) {
    if (index == 0) return;
    if (index >= entries_.size()) {
        Clear();
        return;
    }
    front_ = entries_[index].offset;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(index));
}

void FrameRing::Clear() {
    entries_.clear();
    front_ = used_ = 0;
}

void FrameRing::Release() {
    Clear();
    bytes_.Release();
    std::vector<Entry>().swap(entries_);
    keeping_ = false;
    quiet_ = false;
}

void FrameRing::CopyTo(RingSnapshot& out) const {
    std::lock_guard lock(mutex_);
    out.streamOpen = streamOpen_;
    out.stream = stream_;
    out.bytes.assign(bytes_.data() + front_, bytes_.data() + used_);
    out.frames.resize(entries_.size());
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        out.frames[i] = entries_[i].frame;
        out.frames[i].data = out.bytes.data() + (entries_[i].offset - front_);
    }
}

bool FrameRing::CurrentStream(StreamInfo& stream) const {
    std::lock_guard lock(mutex_);
    if (streamOpen_) stream = stream_;
    return streamOpen_;
}

RingStats FrameRing::Stats() const {
    std::lock_guard lock(mutex_);
    return RingStats{entries_.size(), used_ - front_, overflows_, bytes_.size(), keeping_};
}

}  // namespace zeb::media
