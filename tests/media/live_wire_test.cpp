#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "media/live_wire.h"

namespace zeb::media::wire {
namespace {

struct Decoded {
    std::vector<Message> messages;
    std::vector<std::string> frameBytes;  // of each frame, in order (data is cleared)
    DecodeResult last = DecodeResult::kNeedMore;
};

// Every message of a buffer, fed in pieces of `piece` bytes.
Decoded DecodeAll(const std::vector<std::uint8_t>& bytes, std::size_t piece) {
    Decoder decoder;
    Decoded out;
    for (std::size_t at = 0; at < bytes.size() && out.last != DecodeResult::kError; at += piece) {
        decoder.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        Message m;
        while ((out.last = decoder.Next(m)) == DecodeResult::kMessage) {
            if (m.type == MessageType::kFrame) {
                // Its bytes live in the decoder only until the next call.
                out.frameBytes.emplace_back(reinterpret_cast<const char*>(m.frame.data),
                                            m.frame.size);
                m.frame.data = nullptr;
            }
            out.messages.push_back(m);
        }
    }
    return out;
}

void AppendFrame(std::vector<std::uint8_t>& out, const FrameView& frame) {
    FrameHead head;
    ASSERT_TRUE(EncodeFrameHead(frame, head));
    out.insert(out.end(), head.begin(), head.end());
    out.insert(out.end(), frame.data, frame.data + frame.size);
}

TEST(LiveWire, EveryMessageComesBackAsItWentInWhateverThePieces) {
    const StreamInfo stream{7, Codec::kH265, 1920, 1080, 25};
    const std::string payload = "frame bytes \x01\x02\x03";
    FrameView frame;
    frame.channel = 7;
    frame.data = reinterpret_cast<const std::uint8_t*>(payload.data());
    frame.size = payload.size();
    frame.key = true;
    frame.sdkFrameType = -3;
    frame.codec = Codec::kH265;
    frame.width = 1920;
    frame.height = 1080;
    frame.receivedUs = 1767225600123456;
    frame.streamMs = -5;
    frame.sequence = 0x1234567890ULL;
    frame.pts90k = 900000;
    frame.dts90k = kNoMediaTime;
    std::vector<LiveChannel> channels(32);
    for (int i = 0; i < 32; ++i) {
        channels[static_cast<std::size_t>(i)].channel = i;
        channels[static_cast<std::size_t>(i)].configured = i % 2 == 0;
    }
    channels[3].name = "gate \xE2\x82\xAC";
    channels[3].streaming = true;
    channels[3].stream = StreamInfo{3, Codec::kMjpeg, 640, 480, 0};
    channels[3].subStreaming = true;
    channels[5].subStreaming = true;  // a sub feed without the main stream

    std::vector<std::uint8_t> bytes;
    AppendSubscribe(bytes, 31);
    AppendListChannels(bytes);
    AppendSubscribed(bytes, 7);
    AppendStreamStart(bytes, stream);
    AppendFrame(bytes, frame);
    AppendStreamEnd(bytes, stream);
    AppendChannelList(bytes, channels);
    AppendRefused(bytes, RefuseReason::kBusy);
    AppendSubscribe(bytes, 5, true);

    for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{13}, bytes.size()}) {
        SCOPED_TRACE(piece);
        const Decoded d = DecodeAll(bytes, piece);
        const std::vector<Message>& m = d.messages;
        EXPECT_EQ(d.last, DecodeResult::kNeedMore);
        ASSERT_EQ(m.size(), 9u);
        EXPECT_EQ(m[0].type, MessageType::kSubscribe);
        EXPECT_EQ(m[0].channel, 31);
        EXPECT_EQ(m[1].type, MessageType::kListChannels);
        EXPECT_EQ(m[2].type, MessageType::kSubscribed);
        EXPECT_EQ(m[2].channel, 7);
        for (const Message* s : {&m[3], &m[5]}) {
            EXPECT_EQ(s->stream.channel, 7);
            EXPECT_EQ(s->stream.codec, Codec::kH265);
            EXPECT_EQ(s->stream.width, 1920);
            EXPECT_EQ(s->stream.height, 1080);
            EXPECT_EQ(s->stream.frameRate, 25);
        }
        EXPECT_EQ(m[3].type, MessageType::kStreamStart);
        EXPECT_EQ(m[5].type, MessageType::kStreamEnd);
        const FrameView& f = m[4].frame;
        EXPECT_EQ(m[4].type, MessageType::kFrame);
        ASSERT_EQ(d.frameBytes.size(), 1u);
        EXPECT_EQ(d.frameBytes[0], payload);
        EXPECT_EQ(f.size, payload.size());
        EXPECT_EQ(f.channel, 7);
        EXPECT_TRUE(f.key);
        EXPECT_EQ(f.sdkFrameType, -3);
        EXPECT_EQ(f.codec, Codec::kH265);
        EXPECT_EQ(f.width, 1920);
        EXPECT_EQ(f.height, 1080);
        EXPECT_EQ(f.receivedUs, 1767225600123456);
        EXPECT_EQ(f.streamMs, -5);
        EXPECT_EQ(f.sequence, 0x1234567890ULL);
        EXPECT_EQ(f.pts90k, 900000);
        EXPECT_EQ(f.dts90k, kNoMediaTime);
        ASSERT_EQ(m[6].type, MessageType::kChannelList);
        ASSERT_EQ(m[6].channels.size(), 32u);
        for (int i = 0; i < 32; ++i) {
            const LiveChannel& c = m[6].channels[static_cast<std::size_t>(i)];
            EXPECT_EQ(c.channel, i);
            EXPECT_EQ(c.configured, i % 2 == 0);
            EXPECT_EQ(c.streaming, i == 3);
            EXPECT_EQ(c.subStreaming, i == 3 || i == 5);
        }
        EXPECT_EQ(m[6].channels[3].name, channels[3].name);
        EXPECT_EQ(m[6].channels[3].stream.codec, Codec::kMjpeg);
        EXPECT_EQ(m[6].channels[3].stream.width, 640);
        EXPECT_EQ(m[7].type, MessageType::kRefused);
        EXPECT_EQ(m[7].reason, RefuseReason::kBusy);
        EXPECT_EQ(m[8].type, MessageType::kSubscribeSub);
        EXPECT_EQ(m[8].channel, 5);
    }
}

TEST(LiveWire, LongNamesAreCutAtACharacterBoundary) {
    std::vector<LiveChannel> channels(1);
    channels[0].name = std::string(254, 'a') + "\xE2\x82\xAC";  // the euro sign spans 254..256
    std::vector<std::uint8_t> bytes;
    AppendChannelList(bytes, channels);
    Decoder decoder;
    decoder.Feed(bytes.data(), bytes.size());
    Message m;
    ASSERT_EQ(decoder.Next(m), DecodeResult::kMessage);
    EXPECT_EQ(m.channels.at(0).name, std::string(254, 'a'));
}

TEST(LiveWire, AFrameOverTheCapIsNotEncoded) {
    FrameView frame;
    frame.size = kMaxFrameBytes + 1;
    FrameHead head;
    EXPECT_FALSE(EncodeFrameHead(frame, head));
    frame.size = kMaxFrameBytes;
    EXPECT_TRUE(EncodeFrameHead(frame, head));
}

void PutU32(std::vector<std::uint8_t>& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i)
        b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

std::vector<std::uint8_t> Header(std::uint16_t type, std::uint32_t length) {
    std::vector<std::uint8_t> b(kHeaderBytes, 0);
    PutU32(b, 0, kMagic);
    b[4] = static_cast<std::uint8_t>(type);
    b[5] = static_cast<std::uint8_t>(type >> 8);
    PutU32(b, 8, length);
    return b;
}

std::vector<std::uint8_t> WithPayload(std::vector<std::uint8_t> b, std::size_t n,
                                      std::uint8_t fill = 0) {
    b.resize(b.size() + n, fill);
    return b;
}

TEST(LiveWire, BadHeadersAndLengthsAreRefusedBeforeAnyPayloadIsAwaited) {
    std::vector<std::uint8_t> list;
    std::vector<LiveChannel> one(1);
    AppendChannelList(list, one);
    std::vector<std::uint8_t> start;
    AppendStreamStart(start, StreamInfo{});
    std::vector<std::uint8_t> frame = WithPayload(Header(18, kFrameBlockBytes), kFrameBlockBytes);

    struct Case {
        const char* name;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Case> cases = {
        {"bad magic",
         [] {
             auto b = Header(1, 4);
             b[0] ^= 1;
             return WithPayload(b, 4);
         }()},
        {"unknown type", WithPayload(Header(4, 4), 4)},
        {"list streaming flags beyond the sub feed",
         [&] {
             auto b = list;
             b[kHeaderBytes + 4 + 5] = 4;
             return b;
         }()},
        {"reserved field set",
         [] {
             auto b = Header(1, 4);
             b[6] = 1;
             return WithPayload(b, 4);
         }()},
        {"subscribe too long", WithPayload(Header(1, 5), 5)},
        {"subscribe too short", WithPayload(Header(1, 3), 3)},
        {"list with a payload", WithPayload(Header(2, 1), 1)},
        {"refusal too long", WithPayload(Header(21, 8), 8)},
        {"stream too short", WithPayload(Header(17, kStreamBytes - 1), kStreamBytes - 1)},
        {"stream too long (length only)", Header(19, kStreamBytes + 1)},
        {"frame shorter than its block",
         WithPayload(Header(18, kFrameBlockBytes - 1), kFrameBlockBytes - 1)},
        {"frame over the cap (length only)",
         Header(18, static_cast<std::uint32_t>(kFrameBlockBytes + kMaxFrameBytes + 1))},
        {"frame length of 4 GB (length only)", Header(18, 0xFFFFFFFFu)},
        {"channel list over the cap (length only)",
         Header(20, static_cast<std::uint32_t>(kMaxControlPayload + 1))},
        {"channel list without a count", WithPayload(Header(20, 3), 3)},
        {"stream codec unknown",
         [&] {
             auto b = start;
             b[kHeaderBytes + 4] = 6;
             return b;
         }()},
        {"stream padding set",
         [&] {
             auto b = start;
             b[kHeaderBytes + 5] = 1;
             return b;
         }()},
        {"stream width beyond int",
         [&] {
             auto b = start;
             PutU32(b, kHeaderBytes + 8, 0x80000000u);
             return b;
         }()},
        {"frame key flag not 0 or 1",
         [&] {
             auto b = frame;
             b[kHeaderBytes + 4] = 2;
             return b;
         }()},
        {"frame codec unknown",
         [&] {
             auto b = frame;
             b[kHeaderBytes + 5] = 9;
             return b;
         }()},
        {"frame channel beyond int",
         [&] {
             auto b = frame;
             PutU32(b, kHeaderBytes, 0xFFFFFFFFu);
             return b;
         }()},
        {"list count over 32",
         [&] {
             auto b = list;
             PutU32(b, kHeaderBytes, 33);
             return b;
         }()},
        {"list count beyond its entries",
         [&] {
             auto b = list;
             PutU32(b, kHeaderBytes, 2);
             return b;
         }()},
        {"list bytes after its entries",
         [&] {
             auto b = list;
             b.push_back(0);
             PutU32(b, 8, static_cast<std::uint32_t>(b.size() - kHeaderBytes));
             return b;
         }()},
        {"list name longer than the entry",
         [&] {
             auto b = list;
             b[kHeaderBytes + 4 + 6] = 1;  // one name byte, none there
             return b;
         }()},
        {"list name over 255",
         [&] {
             auto b = list;
             b[kHeaderBytes + 4 + 6] = 0;
             b[kHeaderBytes + 4 + 7] = 1;  // 256
             return b;
         }()},
        {"list flag not 0 or 1",
         [&] {
             auto b = list;
             b[kHeaderBytes + 4 + 4] = 7;
             return b;
         }()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Decoder decoder;
        decoder.Feed(c.bytes.data(), c.bytes.size());
        Message m;
        EXPECT_EQ(decoder.Next(m), DecodeResult::kError);
        // It stays failed, and asks for nothing more.
        decoder.Feed(list.data(), list.size());
        EXPECT_EQ(decoder.Next(m), DecodeResult::kError);
    }
}

TEST(LiveWire, ASubscribeBeyondIntNamesNoChannel) {
    auto b = WithPayload(Header(1, 4), 4, 0xFF);
    Decoder decoder;
    decoder.Feed(b.data(), b.size());
    Message m;
    ASSERT_EQ(decoder.Next(m), DecodeResult::kMessage);
    EXPECT_EQ(m.channel, -1);
}

TEST(LiveWire, WantedIsTheRestOfTheMessageAndTheBufferIsReused) {
    std::vector<std::uint8_t> one;
    AppendSubscribe(one, 1);
    Decoder decoder;
    EXPECT_EQ(decoder.Wanted(), kHeaderBytes);
    decoder.Feed(one.data(), 5);
    EXPECT_EQ(decoder.Wanted(), kHeaderBytes - 5);
    decoder.Feed(one.data() + 5, kHeaderBytes - 5);
    EXPECT_EQ(decoder.Wanted(), 4u);
    decoder.Feed(one.data() + kHeaderBytes, 4);
    EXPECT_EQ(decoder.Wanted(), 0u);
    Message m;
    ASSERT_EQ(decoder.Next(m), DecodeResult::kMessage);
    EXPECT_EQ(decoder.Pending(), 0u);
    EXPECT_EQ(decoder.Next(m), DecodeResult::kNeedMore);
    // Taken out: the next Prepare starts at the buffer's beginning again.
    const std::uint8_t* first = decoder.Prepare(16).data();
    decoder.Commit(0);
    EXPECT_EQ(decoder.Prepare(16).data(), first);
}

}  // namespace
}  // namespace zeb::media::wire
