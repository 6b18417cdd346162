// What a peer sends on the live feed's socket, cut into pieces as recv returns them: the
// decoder must never read outside what it was given, never hold a message over its type's
// cap, and give the same messages whatever the pieces.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "media/live_wire.h"

using namespace zeb::media::wire;

namespace {

// Decodes the stream in pieces of `block`; the number of messages until the end or an error.
std::size_t Decode(const std::uint8_t* data, std::size_t size, std::size_t block,
                   DecodeResult& last) {
    Decoder decoder;
    Message m;
    std::size_t messages = 0;
    last = DecodeResult::kNeedMore;
    for (std::size_t at = 0; at < size && last != DecodeResult::kError; at += block) {
        decoder.Feed(data + at, std::min(block, size - at));
        while ((last = decoder.Next(m)) == DecodeResult::kMessage) {
            ++messages;
            if (m.type == MessageType::kFrame) {
                if (m.frame.size > kMaxFrameBytes) std::abort();
                volatile std::uint8_t sink = 0;
                for (std::size_t i = 0; i < m.frame.size; i += 997) sink = sink ^ m.frame.data[i];
            }
            if (m.type == MessageType::kChannelList) {
                if (m.channels.size() > kMaxChannels) std::abort();
                for (const auto& c : m.channels)
                    if (c.name.size() > kMaxNameBytes) std::abort();
            }
        }
        if (decoder.Pending() > kHeaderBytes + kMaxPayload + block) std::abort();
    }
    return messages;
}

}  // namespace

// Input: two bytes that cut the rest into blocks, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t block = 1 + (data[0] | data[1] << 8) % 4096;
    DecodeResult pieces, whole;
    const std::size_t a = Decode(data + 2, size - 2, block, pieces);
    const std::size_t b = Decode(data + 2, size - 2, size, whole);
    if (a != b || pieces != whole) std::abort();
    return 0;
}
