// Whole access units handed from the depacketizer to the delivery queue without a copy.
#include <gtest/gtest.h>

#include <vector>

#include "camlink/delivery_queue.h"
#include "camlink/rtp_video.h"

namespace zeb::camlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Rtp(std::uint16_t seq, std::uint32_t ts, const Bytes& payload) {
    Bytes p = {0x80,
               0x80 | 96,
               static_cast<std::uint8_t>(seq >> 8),
               static_cast<std::uint8_t>(seq),
               static_cast<std::uint8_t>(ts >> 24),
               static_cast<std::uint8_t>(ts >> 16),
               static_cast<std::uint8_t>(ts >> 8),
               static_cast<std::uint8_t>(ts),
               0,
               0,
               0,
               1};
    p.insert(p.end(), payload.begin(), payload.end());
    return p;
}

TEST(DeliveryHandover, UnitsGoOverByTheirBuffersAndTheBuffersComeBack) {
    const struct {
        const char* name;
        VideoCodec codec;
        Bytes payload;  // one packet, one picture
        bool own;       // the unit is the depacketizer's whole buffer
    } cases[] = {
        {"H.264", VideoCodec::kH264, {0x65, 0x88, 0x84, 0x00, 0x11}, true},
        {"H.265", VideoCodec::kH265, {0x26, 0x01, 0xAF, 0x09, 0x40}, true},
        {"MPEG-4 (pictures cut out of a packet)",
         VideoCodec::kMpeg4,
         {0, 0, 1, 0xB6, 0x10, 0x60, 0x8C, 0x82},
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        DeliveryQueue queue;
        std::vector<const std::uint8_t*> handed;
        std::vector<Bytes> expected;
        RtpDepacketizer d(c.codec, 96, [&](const AccessUnit& unit) {
            EXPECT_EQ(unit.buffer != nullptr, c.own);
            expected.emplace_back(unit.data.begin(), unit.data.end());
            if (unit.buffer != nullptr) {
                EXPECT_EQ(unit.buffer->data(), unit.data.data());
                EXPECT_EQ(unit.buffer->size(), unit.data.size());
                handed.push_back(unit.buffer->data());
                queue.Push(unit.buffer, unit.key, NETSDK_FRAME_TIME{1, 1});
            } else {
                queue.Push(unit.data, unit.key, NETSDK_FRAME_TIME{1, 1});
            }
        });
        // Each packet is a picture (marker set); it is taken and its buffer given back
        // before the next is pushed.
        for (std::uint16_t i = 0; i < 4; ++i) {
            d.Push(Rtp(i, 3000u * i, c.payload));
            DeliveryQueue::Frame frame;
            ASSERT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kFrame) << i;
            ASSERT_FALSE(expected.empty());
            EXPECT_EQ(frame.data, expected.back());
            if (c.own) {
                EXPECT_EQ(frame.data.data(), handed.back());  // the same memory, no copy
            }
            queue.Recycle(std::move(frame.data));
        }
        DeliveryQueue::Frame frame;
        EXPECT_EQ(queue.Take(frame, false), DeliveryQueue::Next::kEmpty);
    }
}

}  // namespace
}  // namespace zeb::camlink
