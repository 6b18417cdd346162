// The live feed's messages on its Unix stream socket. Every message is a 12-byte header
// (magic "ZLVF", type, reserved 0, payload length; little-endian) and its payload, whose
// fields are little-endian too. Each type has a size cap, and fixed-size payloads must be
// exactly their size; a peer that breaks either is dropped. A frame goes out as two
// pieces, its header block and the frame's own bytes (writev, no copy).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "media/frame.h"
#include "media/live_feed.h"

namespace zeb::media::wire {

inline constexpr std::uint32_t kMagic = 0x46564C5A;  // "ZLVF"
inline constexpr std::size_t kHeaderBytes = 12;

enum class MessageType : std::uint16_t {
    // Client to server.
    kSubscribe = 1,     // u32 channel
    kListChannels = 2,  // empty
    kSubscribeSub = 3,  // u32 channel: its sub feed (the camera's second, smaller stream)
    // Server to client.
    kSubscribed = 16,   // u32 channel: frames of that channel (or its sub feed) follow
    kStreamStart = 17,  // stream
    kFrame = 18,        // frame block, then the frame's bytes
    kStreamEnd = 19,    // stream
    kChannelList = 20,  // u32 count, then count channel entries
    kRefused = 21,      // u32 reason; the server closes the connection after it
};

// Why the server refused a request.
enum class RefuseReason : std::uint32_t {
    kBadRequest = 1,     // not a request of this protocol
    kNoSuchChannel = 2,  // outside 0..31
    kBusy = 3,           // too many connections; try again later
    kUnavailable = 4,    // the server could not serve it (closing, out of threads)
};

// Stream: u32 channel, u8 codec, 3 bytes 0, u32 width, u32 height, u32 frame rate.
inline constexpr std::size_t kStreamBytes = 20;
// Frame block: u32 channel, u8 key, u8 codec, u16 0, i32 SDK frame type, u32 width,
// u32 height, i64 receivedUs, i64 streamMs, u64 sequence, i64 pts90k, i64 dts90k
// (kNoMediaTime: none); the frame's bytes follow.
inline constexpr std::size_t kFrameBlockBytes = 60;
// Channel entry: u32 channel, u8 configured, u8 streaming (bit 0 the main stream, bit 1
// the sub feed), u16 name length, stream (the main one), name.
inline constexpr std::size_t kChannelEntryBytes = 8 + kStreamBytes;

// Caps.
inline constexpr std::size_t kMaxFrameBytes = 8u << 20;  // a frame's own bytes
inline constexpr std::size_t kMaxNameBytes = 255;        // a camera name in the list
inline constexpr std::size_t kMaxChannels = 32;
inline constexpr std::size_t kMaxControlPayload =
    4 + kMaxChannels * (kChannelEntryBytes + kMaxNameBytes);
// The largest payload of any type, and so the most the decoder ever holds.
inline constexpr std::size_t kMaxPayload = kFrameBlockBytes + kMaxFrameBytes;

// Encoders: each appends one whole message to out.
void AppendSubscribe(std::vector<std::uint8_t>& out, int channel, bool sub = false);
void AppendListChannels(std::vector<std::uint8_t>& out);
void AppendSubscribed(std::vector<std::uint8_t>& out, int channel);
void AppendStreamStart(std::vector<std::uint8_t>& out, const StreamInfo& stream);
void AppendStreamEnd(std::vector<std::uint8_t>& out, const StreamInfo& stream);
// Names longer than kMaxNameBytes are cut (at a UTF-8 boundary); at most kMaxChannels.
void AppendChannelList(std::vector<std::uint8_t>& out, std::span<const LiveChannel> channels);
void AppendRefused(std::vector<std::uint8_t>& out, RefuseReason reason);

// A frame's header and frame block; the frame's own bytes follow it on the wire.
// False when the frame is larger than kMaxFrameBytes.
using FrameHead = std::array<std::uint8_t, kHeaderBytes + kFrameBlockBytes>;
bool EncodeFrameHead(const FrameView& frame, FrameHead& head);

// One decoded message. What a message does not carry keeps its last value.
struct Message {
    MessageType type = MessageType::kSubscribe;
    int channel = 0;    // kSubscribe, kSubscribed
    StreamInfo stream;  // kStreamStart, kStreamEnd
    FrameView frame;    // kFrame: data points into the decoder, valid until its next call
    std::vector<LiveChannel> channels;                // kChannelList
    RefuseReason reason = RefuseReason::kBadRequest;  // kRefused
};

enum class DecodeResult : std::uint8_t {
    kNeedMore,  // no whole message yet
    kMessage,   // message filled
    kError,     // the stream breaks the protocol; drop the peer
};

// Takes the bytes of a stream as they come, in pieces of any size, and gives its messages.
// A length is checked against its type's cap as soon as the header is in, before anything
// waits for the payload. A reader that receives at most Wanted() plus a fixed slack at a
// time makes it hold at most one message and that slack; its buffer grows to the largest
// message seen and is reused.
class Decoder {
  public:
    // Room for at least want bytes of input (want >= 1): receive into it, then Commit.
    std::span<std::uint8_t> Prepare(std::size_t want);
    void Commit(std::size_t n);
    // Prepare, copy, Commit.
    void Feed(const std::uint8_t* data, std::size_t size);
    // The next message. After kError every call gives kError.
    DecodeResult Next(Message& message);
    // Bytes taken in and not yet given out as messages.
    std::size_t Pending() const { return end_ - begin_; }
    // How much a receive should ask for now: the rest of the current message, or a header.
    std::size_t Wanted() const;

  private:
    bool Parse(MessageType type, const std::uint8_t* p, std::size_t size, Message& message);

    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    bool failed_ = false;
};

}  // namespace zeb::media::wire
