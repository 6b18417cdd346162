#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

extern "C" {
#include <libavcodec/packet.h>
#include <libavutil/avutil.h>
}

#include "camlink/frame_assembler.h"
#include "camlink/key_frames.h"

namespace zeb::camlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSps = {0, 0, 0, 1, 0x67, 0x42, 0x00, 0x1E};
const Bytes kPps = {0, 0, 0, 1, 0x68, 0xCE, 0x38, 0x80};
const Bytes kIdr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x00};
const Bytes kSlice = {0, 0, 1, 0x41, 0x9A, 0x02};

Bytes Cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

Bytes Deliver(KeyFramePrefixer& prefixer, const Bytes& packet, bool key) {
    const auto out = prefixer.Prepare(packet, key);
    return Bytes(out.begin(), out.end());
}

TEST(CamLinkKeyFrames, H264KeyFrameWithoutParameterSetsGetsThoseOfTheSdp) {
    KeyFramePrefixer prefixer;
    const Bytes sdp = Cat({kSps, kPps});
    prefixer.Reset(VideoCodec::kH264, sdp.data(), sdp.size());
    EXPECT_EQ(Deliver(prefixer, kIdr, true), Cat({kSps, kPps, kIdr}));
    EXPECT_EQ(Deliver(prefixer, kSlice, false), kSlice);  // other frames untouched
}

TEST(CamLinkKeyFrames, InBandParameterSetsPassAndReplaceTheSdpOnes) {
    KeyFramePrefixer prefixer;
    const Bytes sdp = Cat({kSps, kPps});
    prefixer.Reset(VideoCodec::kH264, sdp.data(), sdp.size());
    const Bytes newSps = {0, 0, 0, 1, 0x67, 0x64, 0x00, 0x28};
    const Bytes inBand = Cat({newSps, kPps, kIdr});
    const auto out = prefixer.Prepare(inBand, true);
    EXPECT_EQ(out.data(), inBand.data());  // handed over as it came, no copy
    EXPECT_EQ(Deliver(prefixer, kIdr, true), Cat({newSps, kPps, kIdr}));
}

TEST(CamLinkKeyFrames, KeyFrameWithOnlyAnSpsGetsTheWholeConfiguration) {
    KeyFramePrefixer prefixer;
    const Bytes sdp = Cat({kSps, kPps});
    prefixer.Reset(VideoCodec::kH264, sdp.data(), sdp.size());
    EXPECT_EQ(Deliver(prefixer, Cat({kSps, kIdr}), true), Cat({kSps, kPps, kSps, kIdr}));
}

TEST(CamLinkKeyFrames, NothingToPrependLeavesThePacket) {
    KeyFramePrefixer prefixer;
    prefixer.Reset(VideoCodec::kH264, nullptr, 0);
    EXPECT_EQ(Deliver(prefixer, kIdr, true), kIdr);
    const Bytes avcc = {1, 0x42, 0x00, 0x1E, 0xFF, 0xE1, 0x00, 0x04};
    prefixer.Reset(VideoCodec::kH264, avcc.data(), avcc.size());
    EXPECT_EQ(Deliver(prefixer, kIdr, true), kIdr);
}

TEST(CamLinkKeyFrames, Mpeg4KeyFrameWithoutVolGetsTheConfiguration) {
    const Bytes config = {0, 0, 1, 0xB0, 0x01, 0, 0, 1,    0xB5, 0x09,
                          0, 0, 1, 0x00, 0,    0, 1, 0x20, 0x08};
    const Bytes vop = {0, 0, 1, 0xB6, 0x10, 0x20};
    KeyFramePrefixer prefixer;
    prefixer.Reset(VideoCodec::kMpeg4, config.data(), config.size());
    EXPECT_EQ(Deliver(prefixer, vop, true), Cat({config, vop}));
    EXPECT_EQ(Deliver(prefixer, Cat({config, vop}), true), Cat({config, vop}));
}

TEST(CamLinkKeyFrames, PictureStartIsSeenThroughRepeatedParameterSets) {
    const Bytes aud = {0, 0, 0, 1, 0x09, 0x10};
    const Bytes secondSlice = {0, 0, 0, 1, 0x65, 0x03, 0x00};  // first_mb_in_slice 1
    EXPECT_TRUE(H264StartsPicture(kIdr));
    EXPECT_TRUE(H264StartsPicture(Cat({aud, kSlice})));
    EXPECT_TRUE(H264StartsPicture(Cat({kSps, kPps, kIdr})));
    EXPECT_FALSE(H264StartsPicture(secondSlice));
    EXPECT_FALSE(H264StartsPicture(Cat({kSps, kPps, secondSlice})));
}

Bytes Push(FrameAssembler& assembler, const Bytes& data, std::int64_t pts, bool key, bool& ready) {
    AVPacket* packet = av_packet_alloc();
    av_new_packet(packet, static_cast<int>(data.size()));
    std::copy(data.begin(), data.end(), packet->data);
    packet->pts = pts;
    packet->flags = key ? AV_PKT_FLAG_KEY : 0;
    ready = assembler.Push(packet);
    av_packet_free(&packet);
    if (!ready) return {};
    return Bytes(assembler.Ready().data.begin(), assembler.Ready().data.end());
}

TEST(CamLinkFrameAssembler, SlicesOfOnePictureAreJoined) {
    const Bytes slice1 = {0, 0, 0, 1, 0x65, 0x03, 0x00};
    const Bytes slice2 = {0, 0, 0, 1, 0x65, 0x02, 0x80};
    FrameAssembler assembler;
    bool ready = false;
    Push(assembler, slice2, 0, true, ready);  // rest of a picture that started before: dropped
    EXPECT_FALSE(ready);
    Push(assembler, Cat({kSps, kPps, kIdr}), AV_NOPTS_VALUE, true, ready);
    EXPECT_FALSE(ready);
    Push(assembler, Cat({kSps, kPps, slice1}), 0, true, ready);
    EXPECT_FALSE(ready);
    Push(assembler, slice2, 0, true, ready);
    EXPECT_FALSE(ready);
    EXPECT_EQ(Push(assembler, kSlice, 3600, false, ready),
              Cat({kSps, kPps, kIdr, kSps, kPps, slice1, slice2}));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(assembler.Ready().key);
    EXPECT_EQ(assembler.Ready().pts, 0);
    EXPECT_EQ(Push(assembler, kSlice, 7200, false, ready), kSlice);  // one packet: as it came
    EXPECT_FALSE(assembler.Ready().key);
    EXPECT_EQ(assembler.Ready().pts, 3600);
}

// H.265 units: VPS, SPS, PPS, an IDR slice, a trailing slice and the second slice
// segment of a picture (first_slice_segment_in_pic_flag 0).
const Bytes kVps265 = {0, 0, 0, 1, 0x40, 0x01, 0x0C, 0x01};
const Bytes kSps265 = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x01};
const Bytes kPps265 = {0, 0, 0, 1, 0x44, 0x01, 0xC1, 0x72};
const Bytes kIdr265 = {0, 0, 0, 1, 0x26, 0x01, 0xAF, 0x09};
const Bytes kTrail265 = {0, 0, 1, 0x02, 0x01, 0xD0, 0x11};
const Bytes kSecond265 = {0, 0, 0, 1, 0x02, 0x01, 0x20, 0x11};

TEST(CamLinkKeyFrames, H265KeyFrameGetsVpsSpsAndPpsUnlessItHasAllThree) {
    const Bytes sdp = Cat({kVps265, kSps265, kPps265});
    const Bytes newSps = {0, 0, 0, 1, 0x42, 0x01, 0x01, 0x02};
    struct Case {
        const char* name;
        Bytes packet;
        bool key;
        Bytes delivered;
    };
    const Case cases[] = {
        {"bare key frame", kIdr265, true, Cat({kVps265, kSps265, kPps265, kIdr265})},
        {"delta frame untouched", kTrail265, false, kTrail265},
        {"no VPS in front", Cat({kSps265, kPps265, kIdr265}), true,
         Cat({kVps265, kSps265, kPps265, kSps265, kPps265, kIdr265})},
        {"complete in-band", Cat({kVps265, newSps, kPps265, kIdr265}), true,
         Cat({kVps265, newSps, kPps265, kIdr265})},
        // The in-band sets replaced those of the SDP.
        {"bare key frame after in-band", kIdr265, true, Cat({kVps265, newSps, kPps265, kIdr265})},
    };
    KeyFramePrefixer prefixer;
    prefixer.Reset(VideoCodec::kH265, sdp.data(), sdp.size());
    for (const Case& c : cases)
        EXPECT_EQ(Deliver(prefixer, c.packet, c.key), c.delivered) << c.name;
}

TEST(CamLinkKeyFrames, H265PictureStartIsTheFirstSliceSegment) {
    const Bytes aud = {0, 0, 0, 1, 0x46, 0x01, 0x50};
    EXPECT_TRUE(H265StartsPicture(kIdr265));
    EXPECT_TRUE(H265StartsPicture(kTrail265));
    EXPECT_TRUE(H265StartsPicture(Cat({kVps265, kSps265, kPps265, kIdr265})));
    EXPECT_TRUE(H265StartsPicture(Cat({aud, kSecond265})));
    EXPECT_FALSE(H265StartsPicture(kSecond265));
    EXPECT_FALSE(H265StartsPicture(Cat({kVps265, kSps265, kPps265, kSecond265})));
}

TEST(CamLinkFrameAssembler, H265SliceSegmentsOfOnePictureAreJoined) {
    FrameAssembler assembler(VideoCodec::kH265);
    bool ready = false;
    Push(assembler, kSecond265, 0, false, ready);  // the rest of an earlier picture: dropped
    EXPECT_FALSE(ready);
    Push(assembler, Cat({kVps265, kSps265, kPps265, kIdr265}), 0, true, ready);
    Push(assembler, kSecond265, 0, false, ready);
    EXPECT_FALSE(ready);
    EXPECT_EQ(Push(assembler, kTrail265, 3600, false, ready),
              Cat({kVps265, kSps265, kPps265, kIdr265, kSecond265}));
    ASSERT_TRUE(ready);
    EXPECT_TRUE(assembler.Ready().key);
}

}  // namespace
}  // namespace zeb::camlink
