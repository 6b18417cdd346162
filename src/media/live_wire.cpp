#include "media/live_wire.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace zeb::media::wire {

namespace {

constexpr std::uint32_t kMaxInt = static_cast<std::uint32_t>(std::numeric_limits<int>::max());

void PutU16(std::uint8_t* p, std::uint16_t v) {
    p[0] = static_cast<std::uint8_t>(v);
    p[1] = static_cast<std::uint8_t>(v >> 8);
}
void PutU32(std::uint8_t* p, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
void PutU64(std::uint8_t* p, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t GetU16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t GetU32(const std::uint8_t* p) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
std::uint64_t GetU64(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}
// A count or size as the wire carries it: never negative.
std::uint32_t Unsigned(int v) {
    return v < 0 ? 0 : static_cast<std::uint32_t>(v);
}

// The largest payload of a known type; false for a type this protocol does not know.
bool PayloadCap(std::uint16_t type, std::size_t& cap) {
    switch (static_cast<MessageType>(type)) {
        case MessageType::kSubscribe:
        case MessageType::kSubscribeSub:
        case MessageType::kSubscribed:
        case MessageType::kRefused:
            cap = 4;
            return true;
        case MessageType::kListChannels:
            cap = 0;
            return true;
        case MessageType::kStreamStart:
        case MessageType::kStreamEnd:
            cap = kStreamBytes;
            return true;
        case MessageType::kFrame:
            cap = kMaxPayload;
            return true;
        case MessageType::kChannelList:
            cap = kMaxControlPayload;
            return true;
    }
    return false;
}

void PutHeader(std::uint8_t* p, MessageType type, std::size_t length) {
    PutU32(p, kMagic);
    PutU16(p + 4, static_cast<std::uint16_t>(type));
    PutU16(p + 6, 0);
    PutU32(p + 8, static_cast<std::uint32_t>(length));
}

// Room for one message of that payload size at the end of out; its header written.
std::uint8_t* Begin(std::vector<std::uint8_t>& out, MessageType type, std::size_t length) {
    const std::size_t at = out.size();
    out.resize(at + kHeaderBytes + length);
    PutHeader(out.data() + at, type, length);
    return out.data() + at + kHeaderBytes;
}

void PutStream(std::uint8_t* p, const StreamInfo& s) {
    PutU32(p, Unsigned(s.channel));
    p[4] = static_cast<std::uint8_t>(s.codec);
    p[5] = p[6] = p[7] = 0;
    PutU32(p + 8, Unsigned(s.width));
    PutU32(p + 12, Unsigned(s.height));
    PutU32(p + 16, Unsigned(s.frameRate));
}

bool GetCodec(std::uint8_t v, Codec& codec) {
    if (v > static_cast<std::uint8_t>(Codec::kOther)) return false;
    codec = static_cast<Codec>(v);
    return true;
}

bool GetInt(const std::uint8_t* p, int& out) {
    const std::uint32_t v = GetU32(p);
    if (v > kMaxInt) return false;
    out = static_cast<int>(v);
    return true;
}

bool GetStream(const std::uint8_t* p, StreamInfo& s) {
    return GetInt(p, s.channel) && GetCodec(p[4], s.codec) && p[5] == 0 && p[6] == 0 && p[7] == 0 &&
           GetInt(p + 8, s.width) && GetInt(p + 12, s.height) && GetInt(p + 16, s.frameRate);
}

// The length of the longest prefix of text no longer than cap that ends on a UTF-8 boundary.
std::size_t CutAtBoundary(const std::string& text, std::size_t cap) {
    if (text.size() <= cap) return text.size();
    std::size_t n = cap;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
    return n;
}

}  // namespace

void AppendSubscribe(std::vector<std::uint8_t>& out, int channel, bool sub) {
    PutU32(Begin(out, sub ? MessageType::kSubscribeSub : MessageType::kSubscribe, 4),
           Unsigned(channel));
}

void AppendListChannels(std::vector<std::uint8_t>& out) {
    Begin(out, MessageType::kListChannels, 0);
}

void AppendSubscribed(std::vector<std::uint8_t>& out, int channel) {
    PutU32(Begin(out, MessageType::kSubscribed, 4), Unsigned(channel));
}

void AppendStreamStart(std::vector<std::uint8_t>& out, const StreamInfo& stream) {
    PutStream(Begin(out, MessageType::kStreamStart, kStreamBytes), stream);
}

void AppendStreamEnd(std::vector<std::uint8_t>& out, const StreamInfo& stream) {
    PutStream(Begin(out, MessageType::kStreamEnd, kStreamBytes), stream);
}

void AppendChannelList(std::vector<std::uint8_t>& out, std::span<const LiveChannel> channels) {
    const std::size_t count = std::min(channels.size(), kMaxChannels);
    std::size_t length = 4;
    for (std::size_t i = 0; i < count; ++i)
        length += kChannelEntryBytes + CutAtBoundary(channels[i].name, kMaxNameBytes);
    std::uint8_t* p = Begin(out, MessageType::kChannelList, length);
    PutU32(p, static_cast<std::uint32_t>(count));
    p += 4;
    for (std::size_t i = 0; i < count; ++i) {
        const LiveChannel& c = channels[i];
        const std::size_t name = CutAtBoundary(c.name, kMaxNameBytes);
        PutU32(p, Unsigned(c.channel));
        p[4] = c.configured ? 1 : 0;
        p[5] = static_cast<std::uint8_t>((c.streaming ? 1 : 0) | (c.subStreaming ? 2 : 0));
        PutU16(p + 6, static_cast<std::uint16_t>(name));
        PutStream(p + 8, c.stream);
        std::memcpy(p + kChannelEntryBytes, c.name.data(), name);
        p += kChannelEntryBytes + name;
    }
}

void AppendRefused(std::vector<std::uint8_t>& out, RefuseReason reason) {
    PutU32(Begin(out, MessageType::kRefused, 4), static_cast<std::uint32_t>(reason));
}

bool EncodeFrameHead(const FrameView& frame, FrameHead& head) {
    if (frame.size > kMaxFrameBytes) return false;
    std::uint8_t* h = head.data();
    PutHeader(h, MessageType::kFrame, kFrameBlockBytes + frame.size);
    std::uint8_t* p = h + kHeaderBytes;
    PutU32(p, Unsigned(frame.channel));
    p[4] = frame.key ? 1 : 0;
    p[5] = static_cast<std::uint8_t>(frame.codec);
    PutU16(p + 6, 0);
    PutU32(p + 8, static_cast<std::uint32_t>(frame.sdkFrameType));
    PutU32(p + 12, Unsigned(frame.width));
    PutU32(p + 16, Unsigned(frame.height));
    PutU64(p + 20, static_cast<std::uint64_t>(frame.receivedUs));
    PutU64(p + 28, static_cast<std::uint64_t>(frame.streamMs));
    PutU64(p + 36, frame.sequence);
    PutU64(p + 44, static_cast<std::uint64_t>(frame.pts90k));
    PutU64(p + 52, static_cast<std::uint64_t>(frame.dts90k));
    return true;
}

std::span<std::uint8_t> Decoder::Prepare(std::size_t want) {
    want = std::max<std::size_t>(want, 1);
    if (begin_ == end_) begin_ = end_ = 0;
    if (buffer_.size() - end_ < want) {
        if (begin_ > 0) {
            std::memmove(buffer_.data(), buffer_.data() + begin_, end_ - begin_);
            end_ -= begin_;
            begin_ = 0;
        }
        if (buffer_.size() - end_ < want) buffer_.resize(end_ + want);
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void Decoder::Commit(std::size_t n) {
    end_ += std::min(n, buffer_.size() - end_);
}

void Decoder::Feed(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return;
    std::memcpy(Prepare(size).data(), data, size);
    Commit(size);
}

std::size_t Decoder::Wanted() const {
    const std::size_t have = Pending();
    if (have < kHeaderBytes) return kHeaderBytes - have;
    const std::size_t total = kHeaderBytes + GetU32(buffer_.data() + begin_ + 8);
    // A length over its cap fails in Next; ask for no more than a header then.
    return total > kHeaderBytes + kMaxPayload || total <= have ? 0 : total - have;
}

DecodeResult Decoder::Next(Message& message) {
    if (failed_) return DecodeResult::kError;
    if (Pending() < kHeaderBytes) return DecodeResult::kNeedMore;
    const std::uint8_t* h = buffer_.data() + begin_;
    const std::uint16_t type = GetU16(h + 4);
    const std::uint32_t length = GetU32(h + 8);
    std::size_t cap = 0;
    if (GetU32(h) != kMagic || GetU16(h + 6) != 0 || !PayloadCap(type, cap) || length > cap) {
        failed_ = true;
        return DecodeResult::kError;
    }
    if (Pending() - kHeaderBytes < length) return DecodeResult::kNeedMore;
    if (!Parse(static_cast<MessageType>(type), h + kHeaderBytes, length, message)) {
        failed_ = true;
        return DecodeResult::kError;
    }
    begin_ += kHeaderBytes + length;
    return DecodeResult::kMessage;
}

bool Decoder::Parse(MessageType type, const std::uint8_t* p, std::size_t size, Message& m) {
    m.type = type;
    switch (type) {
        case MessageType::kSubscribe:
        case MessageType::kSubscribeSub:
        case MessageType::kSubscribed:
            if (size != 4) return false;
            // A channel beyond int is no channel: the server refuses it as such.
            m.channel = GetU32(p) > kMaxInt ? -1 : static_cast<int>(GetU32(p));
            return true;
        case MessageType::kListChannels:
            return size == 0;
        case MessageType::kRefused:
            if (size != 4) return false;
            m.reason = static_cast<RefuseReason>(GetU32(p));
            return true;
        case MessageType::kStreamStart:
        case MessageType::kStreamEnd:
            return size == kStreamBytes && GetStream(p, m.stream);
        case MessageType::kFrame: {
            if (size < kFrameBlockBytes || size - kFrameBlockBytes > kMaxFrameBytes) return false;
            FrameView& f = m.frame;
            if (!GetInt(p, f.channel) || p[4] > 1 || !GetCodec(p[5], f.codec) ||
                GetU16(p + 6) != 0 || !GetInt(p + 12, f.width) || !GetInt(p + 16, f.height))
                return false;
            f.key = p[4] == 1;
            f.sdkFrameType = static_cast<int>(GetU32(p + 8));
            f.receivedUs = static_cast<std::int64_t>(GetU64(p + 20));
            f.streamMs = static_cast<std::int64_t>(GetU64(p + 28));
            f.sequence = GetU64(p + 36);
            f.pts90k = static_cast<std::int64_t>(GetU64(p + 44));
            f.dts90k = static_cast<std::int64_t>(GetU64(p + 52));
            f.data = p + kFrameBlockBytes;
            f.size = size - kFrameBlockBytes;
            return true;
        }
        case MessageType::kChannelList: {
            if (size < 4) return false;
            const std::uint32_t count = GetU32(p);
            if (count > kMaxChannels) return false;
            m.channels.resize(count);
            std::size_t at = 4;
            for (LiveChannel& c : m.channels) {
                if (size - at < kChannelEntryBytes) return false;
                const std::uint8_t* e = p + at;
                const std::size_t name = GetU16(e + 6);
                if (!GetInt(e, c.channel) || e[4] > 1 || e[5] > 3 || name > kMaxNameBytes ||
                    !GetStream(e + 8, c.stream) || size - at - kChannelEntryBytes < name)
                    return false;
                c.configured = e[4] == 1;
                c.streaming = (e[5] & 1) != 0;
                c.subStreaming = (e[5] & 2) != 0;
                c.name.assign(reinterpret_cast<const char*>(e + kChannelEntryBytes), name);
                at += kChannelEntryBytes + name;
            }
            return at == size;
        }
    }
    return false;
}

}  // namespace zeb::media::wire
