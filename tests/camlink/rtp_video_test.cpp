// H.264 and H.265 over RTP, the interleaved framing of camlink's RTSP receiver and the
// units' way into the delivery queue, on byte fixtures.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "camlink/delivery_queue.h"
#include "camlink/rtp_video.h"
#include "camlink/rtsp_client.h"

namespace zeb::camlink {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Bytes Rtp(std::uint16_t seq, std::uint32_t ts, bool marker, const Bytes& payload, int pt = 96) {
    Bytes p = {0x80,
               static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt),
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

Bytes AnnexB(std::initializer_list<Bytes> nals) {
    Bytes out;
    for (const Bytes& nal : nals) {
        out.insert(out.end(), {0, 0, 0, 1});
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

struct Collected {
    std::vector<Bytes> units;
    std::vector<bool> keys;
    std::vector<std::uint32_t> timestamps;
};

RtpDepacketizer::Sink Into(Collected& c) {
    return [&c](const AccessUnit& unit) {
        c.units.emplace_back(unit.data.begin(), unit.data.end());
        c.keys.push_back(unit.key);
        c.timestamps.push_back(unit.timestamp);
    };
}

const Bytes kSps = {0x67, 0x42, 0x00, 0x1e};
const Bytes kPps = {0x68, 0xce, 0x31, 0xb2};
const Bytes kIdr = {0x65, 0x88, 0x84, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
const Bytes kSlice = {0x41, 0x9a, 0x02, 0x03};

// FU-A fragments of one NAL unit, payload split at the given sizes.
std::vector<Bytes> FuA(const Bytes& nal, std::initializer_list<std::size_t> sizes) {
    std::vector<Bytes> out;
    std::size_t at = 1;
    for (auto it = sizes.begin(); at < nal.size(); ++it) {
        const std::size_t take =
            it != sizes.end() ? std::min(*it, nal.size() - at) : nal.size() - at;
        std::uint8_t header = nal[0] & 0x1F;
        if (at == 1) header |= 0x80;
        if (at + take == nal.size()) header |= 0x40;
        Bytes fu = {static_cast<std::uint8_t>((nal[0] & 0xE0) | 28), header};
        fu.insert(fu.end(), nal.begin() + static_cast<long>(at),
                  nal.begin() + static_cast<long>(at + take));
        out.push_back(fu);
        at += take;
    }
    return out;
}

Bytes StapA(std::initializer_list<Bytes> nals) {
    Bytes out = {24};
    for (const Bytes& nal : nals) {
        out.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(nal.size()));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

TEST(Rtp, RefusesPacketsWhoseLengthsDoNotFit) {
    RtpPacket packet;
    ASSERT_TRUE(ParseRtp(Rtp(7, 9000, true, {1, 2, 3}), packet));
    EXPECT_TRUE(packet.marker);
    EXPECT_EQ(packet.sequence, 7);
    EXPECT_EQ(packet.timestamp, 9000u);
    EXPECT_EQ(packet.payload.size(), 3u);
    const Bytes cases[] = {
        {0x80, 96, 0, 1},                                            // short
        {0x40, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5},                 // version 1
        {0x8F, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5},                 // 15 CSRCs that are not there
        {0x90, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0xFF, 0xFF},  // extension longer than packet
        {0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5, 9},              // padding longer than payload
        {0xA0, 96, 0, 1, 0, 0, 0, 0, 0, 0, 0, 1, 5, 0},              // padding of zero
    };
    for (const Bytes& c : cases) EXPECT_FALSE(ParseRtp(c, packet));
}

TEST(RtpDepacketizer, JoinsSingleStapAndFragmentedUnitsIntoAccessUnits) {
    Collected got;
    RtpDepacketizer d(VideoCodec::kH264, 96, Into(got));
    d.Push(Rtp(1, 3000, false, StapA({kSps, kPps})));
    const auto fragments = FuA(kIdr, {2, 3});
    ASSERT_EQ(fragments.size(), 3u);
    d.Push(Rtp(2, 3000, false, fragments[0]));
    d.Push(Rtp(3, 3000, false, fragments[1]));
    d.Push(Rtp(4, 3000, true, fragments[2]));
    d.Push(Rtp(5, 6600, true, kSlice));
    d.Push(Rtp(6, 10200, false, kSlice));  // no marker: the next time stamp ends it
    d.Push(Rtp(7, 13800, true, kSlice));
    d.Push(Rtp(8, 13800, true, kSlice, 97));  // other payload type: not ours
    ASSERT_EQ(got.units.size(), 4u);
    EXPECT_EQ(got.units[0], AnnexB({kSps, kPps, kIdr}));
    EXPECT_TRUE(got.keys[0]);
    EXPECT_EQ(got.units[1], AnnexB({kSlice}));
    EXPECT_FALSE(got.keys[1]);
    EXPECT_EQ(got.timestamps, (std::vector<std::uint32_t>{3000, 6600, 10200, 13800}));
    EXPECT_EQ(d.Stats().lostPackets, 0u);
    EXPECT_EQ(d.Stats().droppedUnits, 0u);
}

TEST(RtpDepacketizer, LostFragmentDropsTheUnitUntilTheNextKeyFrame) {
    Collected got;
    RtpDepacketizer d(VideoCodec::kH264, 96, Into(got));
    const auto fragments = FuA(kIdr, {3});
    d.Push(Rtp(10, 0, true, kSlice));
    d.Push(Rtp(11, 3600, false, fragments[0]));
    // Fragment 12 is lost.
    d.Push(Rtp(13, 3600, true, fragments[1]));
    d.Push(Rtp(14, 7200, true, kSlice));  // refers to the lost picture: dropped too
    d.Push(Rtp(15, 10800, true, kIdr));   // resumes
    d.Push(Rtp(16, 14400, true, kSlice));
    // Sequence numbers wrap without loss; a duplicate is ignored.
    d.Push(Rtp(16, 14400, true, kSlice));
    EXPECT_EQ(d.Stats().lostPackets, 1u);
    EXPECT_EQ(d.Stats().droppedUnits, 2u);
    ASSERT_EQ(got.units.size(), 3u);
    EXPECT_EQ(got.units[1], AnnexB({kIdr}));
    EXPECT_EQ(got.timestamps, (std::vector<std::uint32_t>{0, 10800, 14400}));

    Collected wrap;
    RtpDepacketizer w(VideoCodec::kH264, 96, Into(wrap));
    w.Push(Rtp(65535, 0, true, kIdr));
    w.Push(Rtp(0, 3600, true, kSlice));
    w.Push(Rtp(4, 7200, true, kSlice));  // 3 lost over the wrap
    EXPECT_EQ(w.Stats().lostPackets, 3u);
    EXPECT_EQ(wrap.units.size(), 2u);
}

TEST(RtpDepacketizer, BrokenPayloadsAreDroppedNeverTrusted) {
    const std::vector<Bytes> broken = {
        {},                      // empty payload
        {24, 0x00, 0x09, 0x65},  // STAP-A unit longer than the packet
        {24, 0x00, 0x00},        // STAP-A unit of size zero
        {28, 0x05},              // FU-A without data
        {28, 0x45, 0x01},        // FU-A end without a start
        {25, 0, 0},              // STAP-B: not supported
    };
    for (const Bytes& payload : broken) {
        Collected got;
        RtpDepacketizer d(VideoCodec::kH264, 96, Into(got));
        d.Push(Rtp(1, 0, true, payload));
        d.Push(Rtp(2, 3600, true, kSlice));
        d.Push(Rtp(3, 7200, true, kIdr));
        EXPECT_EQ(got.units.size(), 1u);
        EXPECT_EQ(d.Stats().droppedUnits, 2u);
    }
}

TEST(RtpDepacketizer, OversizedUnitIsDroppedAndCounted) {
    Collected got;
    RtpDepacketizer d(VideoCodec::kH264, 96, Into(got), 64);
    const Bytes big(100, 0x65);
    d.Push(Rtp(1, 0, false, FuA(big, {50})[0]));
    d.Push(Rtp(2, 0, true, FuA(big, {50})[1]));
    d.Push(Rtp(3, 3600, true, kIdr));
    EXPECT_EQ(d.Stats().oversizedUnits, 1u);
    ASSERT_EQ(got.units.size(), 1u);
    EXPECT_EQ(got.units[0], AnnexB({kIdr}));
}

TEST(H264Sps, GivesPictureSizeAndFrameRate) {
    struct Case {
        const char* sps;
        int width, height, fps;
    } const cases[] = {
        {"6764000dacd94141fb011000000300100000030320f1429960", 320, 240, 25},
        {"67640028acd940780227e5c044000003000400000300c83c60c658", 1920, 1080, 25},
    };
    for (const auto& c : cases) {
        const Bytes sps = Hex(c.sps);
        PictureInfo picture;
        ASSERT_TRUE(ParseH264Sps(sps, picture)) << c.sps;
        EXPECT_EQ(picture.width, c.width);
        EXPECT_EQ(picture.height, c.height);
        EXPECT_EQ(picture.frameRate, c.fps);
        PictureInfo found;
        ASSERT_TRUE(FindH264Sps(AnnexB({sps, kPps}), found));
        EXPECT_EQ(found.width, c.width);
        // Cut anywhere, it fails or gives a size; it never reads outside.
        for (std::size_t cut = 0; cut < sps.size(); ++cut) {
            PictureInfo part;
            ParseH264Sps({sps.data(), cut}, part);
        }
    }
    PictureInfo none;
    EXPECT_FALSE(ParseH264Sps(kPps, none));
    EXPECT_EQ(SpropToAnnexB("Z0IAHg==,aM4xsg=="), AnnexB({kSps, kPps}));
    EXPECT_TRUE(SpropToAnnexB("Z0IA!!").empty());
}

TEST(Mpeg4, PacketsJoinByMarkerAndTheVolGivesThePicture) {
    const std::string volHex =
        "000001b001000001b58913000001000000012000c48d8800cd0a041e1443000001b24c61766335392e33372e"
        "313030000001b3001007";
    const Bytes vol = Hex(volHex);
    PictureInfo picture;
    ASSERT_TRUE(FindMpeg4Vol(vol, picture));
    EXPECT_EQ(picture.width, 320);
    EXPECT_EQ(picture.height, 240);
    EXPECT_EQ(HexConfig(volHex), vol);
    EXPECT_TRUE(HexConfig("00000g").empty());
    EXPECT_TRUE(HexConfig("000").empty());
    for (std::size_t cut = 0; cut < vol.size(); ++cut) {
        PictureInfo part;
        FindMpeg4Vol({vol.data(), cut}, part);  // never reads outside
    }

    Bytes intra = vol;
    intra.insert(intra.end(), {0x00, 0x00, 0x01, 0xb6, 0x10, 0x60, 0xb1, 0x82});
    const Bytes predicted = {0x00, 0x00, 0x01, 0xb6, 0x51, 0x22, 0x33};
    EXPECT_TRUE(Mpeg4HasIntraVop(intra));
    EXPECT_FALSE(Mpeg4HasIntraVop(predicted));

    Collected got;
    RtpDepacketizer d(VideoCodec::kMpeg4, 96, Into(got));
    const std::size_t half = intra.size() / 2;
    d.Push(Rtp(1, 0, false, Bytes(intra.begin(), intra.begin() + static_cast<long>(half))));
    d.Push(Rtp(2, 0, true, Bytes(intra.begin() + static_cast<long>(half), intra.end())));
    d.Push(Rtp(3, 3600, true, predicted));
    d.Push(Rtp(5, 7200, true, predicted));  // after a loss: dropped up to the next I-VOP
    d.Push(Rtp(6, 10800, true, intra));
    ASSERT_EQ(got.units.size(), 3u);
    EXPECT_EQ(got.units[0], intra);
    EXPECT_EQ(got.keys, (std::vector<bool>{true, false, true}));
    EXPECT_EQ(d.Stats().lostPackets, 1u);
    EXPECT_EQ(d.Stats().droppedUnits, 1u);
}

// The payloader packs small VOPs into one packet: each goes on as a unit of its own
// (the headers in front of a VOP with it), the later ones a frame time apart.
TEST(Mpeg4, SeveralVopsInOnePacketGiveOneUnitEach) {
    const Bytes config = Hex(
        "000001b001000001b58913000001000000012000c48d8800cd0a041e1443000001b24c61766335392e33372e"
        "313030");
    const Bytes gov = Hex("000001b3001007");
    const Bytes intraVop = Hex("000001b6106082");
    const Bytes vop1 = Hex("000001b6512233");
    const Bytes vop2 = Hex("000001b6524455");
    const Bytes intra = config + gov + intraVop;
    const struct {
        const char* name;
        Bytes payload;
        std::uint32_t frameTicks;
        std::vector<Bytes> units;
        std::vector<bool> keys;
        std::vector<std::uint32_t> timestamps;
    } cases[] = {
        {"one VOP", vop1, 3600, {vop1}, {false}, {9000}},
        {"two VOPs", vop1 + vop2, 3600, {vop1, vop2}, {false, false}, {9000, 12600}},
        {"three VOPs",
         vop1 + vop2 + vop1,
         3000,
         {vop1, vop2, vop1},
         {false, false, false},
         {9000, 12000, 15000}},
        {"a VOP, then a key frame with its headers",
         vop1 + intra,
         3600,
         {vop1, intra},
         {false, true},
         {9000, 12600}},
        {"a VOP, then a group header and an I-VOP",
         vop1 + gov + intraVop,
         3600,
         {vop1, gov + intraVop},
         {false, true},
         {9000, 12600}},
        {"a key frame, then a VOP",
         intra + vop2,
         3600,
         {intra, vop2},
         {true, false},
         {9000, 12600}},
        {"the sequence end stays with its VOP",
         vop1 + Hex("000001b1") + vop2,
         3600,
         {vop1 + Hex("000001b1"), vop2},
         {false, false},
         {9000, 12600}},
        {"frame time not known yet", vop1 + vop2, 0, {vop1, vop2}, {false, false}, {9000, 9000}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Collected got;
        RtpDepacketizer d(VideoCodec::kMpeg4, 96, Into(got));
        d.SetFrameTicks(c.frameTicks);
        d.Push(Rtp(1, 5400, true, intra));  // a key frame first: nothing waits for one
        d.Push(Rtp(2, 9000, true, c.payload));
        ASSERT_EQ(got.units.size(), 1 + c.units.size());
        EXPECT_EQ(std::vector<Bytes>(got.units.begin() + 1, got.units.end()), c.units);
        EXPECT_EQ(std::vector<bool>(got.keys.begin() + 1, got.keys.end()), c.keys);
        EXPECT_EQ(std::vector<std::uint32_t>(got.timestamps.begin() + 1, got.timestamps.end()),
                  c.timestamps);
        EXPECT_EQ(d.Stats().droppedUnits, 0u);
    }
}

// After a loss the pictures of a packet wait for a key frame one by one: the I-VOP
// that shares a packet with a P-VOP is kept.
TEST(Mpeg4, AfterALossTheKeyFrameInAPackedPacketResumes) {
    const Bytes intra = Hex("000001b0010000012000c48d8800cd0a041e1443000001b6106082");
    const Bytes vop = Hex("000001b6512233");
    Collected got;
    RtpDepacketizer d(VideoCodec::kMpeg4, 96, Into(got));
    d.SetFrameTicks(3600);
    d.Push(Rtp(1, 0, true, intra));
    d.Push(Rtp(3, 7200, true, vop));  // one lost before it: dropped
    d.Push(Rtp(4, 10800, true, vop + intra + vop));
    ASSERT_EQ(got.units.size(), 3u);
    EXPECT_EQ(got.units[1], intra);
    EXPECT_EQ(got.units[2], vop);
    EXPECT_EQ(got.keys, (std::vector<bool>{true, true, false}));
    EXPECT_EQ(got.timestamps, (std::vector<std::uint32_t>{0, 14400, 18000}));
    EXPECT_EQ(d.Stats().droppedUnits, 2u);
}

// Records what the reader hands over, in order.
struct Events final : InterleavedReader::Handler {
    std::vector<std::string> seen;
    void OnFrame(int channel, std::span<const std::uint8_t> data) override {
        seen.push_back("frame " + std::to_string(channel) + " " +
                       std::string(data.begin(), data.end()));
    }
    void OnMessage(const RtspMessage& m) override {
        seen.push_back("message " + std::to_string(m.status) + " " + std::to_string(m.cseq) + " " +
                       m.body);
    }
};

std::string Frame(int channel, const std::string& data) {
    return std::string{'$', static_cast<char>(channel), static_cast<char>(data.size() >> 8),
                       static_cast<char>(data.size() & 0xFF)} +
           data;
}

TEST(InterleavedReader, GivesTheSameFramesAndMessagesWhereverTheBlocksEnd) {
    const std::string big(70000 / 2, 'b');
    const std::string stream = "RTSP/1.0 200 OK\r\nCSeq: 4\r\nContent-Length: 3\r\n\r\nabc" +
                               Frame(0, "first") + Frame(1, "rtcp") + Frame(0, "") +
                               "RTSP/1.0 200 OK\r\nCSeq: 5\r\n\r\n" + Frame(0, big) + "\r\n" +
                               Frame(0, "last");
    const std::vector<std::string> expected = {
        "message 200 4 abc", "frame 0 first",  "frame 1 rtcp", "frame 0 ",
        "message 200 5 ",    "frame 0 " + big, "frame 0 last"};
    const std::size_t splits[] = {1,
                                  2,
                                  3,
                                  4,
                                  5,
                                  7,
                                  13,
                                  47,
                                  48,
                                  49,
                                  50,
                                  51,
                                  55,
                                  1000,
                                  20000,
                                  stream.size() - 5,
                                  stream.size() - 1,
                                  stream.size()};
    for (const std::size_t split : splits) {
        for (const std::size_t step : {split, std::size_t{1}}) {
            SCOPED_TRACE(std::to_string(split) + "/" + std::to_string(step));
            InterleavedReader reader;
            Events events;
            const auto bytes = reinterpret_cast<const std::uint8_t*>(stream.data());
            // One block up to the split, then blocks of step bytes.
            ASSERT_TRUE(reader.Feed({bytes, split}, events));
            for (std::size_t at = split; at < stream.size(); at += step)
                ASSERT_TRUE(reader.Feed({bytes + at, std::min(step, stream.size() - at)}, events));
            EXPECT_EQ(events.seen, expected);
            EXPECT_EQ(reader.SkippedBytes(), 2u);  // the stray CR LF
            if (step == 1) break;
        }
    }
}

TEST(InterleavedReader, MalformedMessageEndsTheStream) {
    InterleavedReader reader;
    Events events;
    const std::string text = Frame(0, "x") + "RTSP/1.0 200 OK\r\nContent-Length: 999999\r\n\r\n";
    EXPECT_FALSE(
        reader.Feed({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()}, events));
    EXPECT_EQ(events.seen.size(), 1u);
}

// H.265 units with their two-byte headers.
const Bytes kVps265 = {0x40, 0x01, 0x0C, 0x01, 0xFF};
const Bytes kSps265 = {0x42, 0x01, 0x01, 0x01, 0x60};
const Bytes kPps265 = {0x44, 0x01, 0xC1, 0x72};
const Bytes kIdr265 = {0x26, 0x01, 0xAF, 0x09, 0x40, 0x11, 0x22, 0x33, 0x44};  // IDR_W_RADL
const Bytes kCra265 = {0x2A, 0x01, 0xAF, 0x0B, 0x10};                          // CRA
const Bytes kTrail265 = {0x02, 0x01, 0xD0, 0x11, 0x22};                        // TRAIL_R

// H.265 aggregation packet (type 48) of the units.
Bytes Ap265(std::initializer_list<Bytes> nals) {
    Bytes out = {0x60, 0x01};
    for (const Bytes& nal : nals) {
        out.push_back(static_cast<std::uint8_t>(nal.size() >> 8));
        out.push_back(static_cast<std::uint8_t>(nal.size()));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

// H.265 fragmentation units (type 49) of one unit, its payload split at the sizes.
std::vector<Bytes> Fu265(const Bytes& nal, std::initializer_list<std::size_t> sizes) {
    std::vector<Bytes> out;
    std::size_t at = 2;
    for (auto it = sizes.begin(); at < nal.size(); ++it) {
        const std::size_t take =
            it != sizes.end() ? std::min(*it, nal.size() - at) : nal.size() - at;
        std::uint8_t fu = static_cast<std::uint8_t>((nal[0] >> 1) & 0x3F);
        if (at == 2) fu |= 0x80;
        if (at + take == nal.size()) fu |= 0x40;
        Bytes packet = {static_cast<std::uint8_t>((nal[0] & 0x81) | (49 << 1)), nal[1], fu};
        packet.insert(packet.end(), nal.begin() + static_cast<long>(at),
                      nal.begin() + static_cast<long>(at + take));
        out.push_back(packet);
        at += take;
    }
    return out;
}

struct H265Case {
    const char* name;
    std::vector<Bytes> payloads;  // one time stamp, the marker on the last
    Bytes unit;                   // the access unit delivered
    bool key;
};

TEST(RtpDepacketizer, H265SingleAggregatedAndFragmentedUnits) {
    const auto idr = Fu265(kIdr265, {2, 3});
    const auto cra = Fu265(kCra265, {1, 1});
    const H265Case cases[] = {
        {"single units",
         {kVps265, kSps265, kPps265, kIdr265},
         AnnexB({kVps265, kSps265, kPps265, kIdr265}),
         true},
        {"aggregation then fragments",
         {Ap265({kVps265, kSps265, kPps265}), idr[0], idr[1], idr[2]},
         AnnexB({kVps265, kSps265, kPps265, kIdr265}),
         true},
        {"aggregated slice",
         {Ap265({kTrail265, kTrail265})},
         AnnexB({kTrail265, kTrail265}),
         false},
        {"CRA in fragments", {cra[0], cra[1], cra[2]}, AnnexB({kCra265}), true},
        {"trailing picture", {kTrail265}, AnnexB({kTrail265}), false},
    };
    for (const H265Case& c : cases) {
        SCOPED_TRACE(c.name);
        Collected got;
        RtpDepacketizer d(VideoCodec::kH265, 96, Into(got));
        std::uint16_t seq = 100;
        for (std::size_t i = 0; i < c.payloads.size(); ++i)
            d.Push(Rtp(seq++, 9000, i + 1 == c.payloads.size(), c.payloads[i]));
        ASSERT_EQ(got.units.size(), 1u);
        EXPECT_EQ(got.units[0], c.unit);
        EXPECT_EQ(got.keys[0], c.key);
        EXPECT_EQ(d.Stats().droppedUnits, 0u);
    }
}

TEST(RtpDepacketizer, H265BrokenPayloadsAreDroppedUntilTheNextKeyFrame) {
    const std::vector<Bytes> broken = {
        {0x02},                          // shorter than a header and a byte
        {0x60, 0x01, 0x00, 0x09, 0x26},  // AP unit longer than the packet
        {0x60, 0x01, 0x00, 0x01, 0x26},  // AP unit shorter than its header
        {0x62, 0x01, 0x13},              // FU without data
        {0x62, 0x01, 0x53, 0x01},        // FU end without a start
        {0x64, 0x01, 0x00, 0x00},        // PACI: not supported
    };
    for (const Bytes& payload : broken) {
        Collected got;
        RtpDepacketizer d(VideoCodec::kH265, 96, Into(got));
        d.Push(Rtp(1, 0, true, payload));
        d.Push(Rtp(2, 3600, true, kTrail265));
        d.Push(Rtp(3, 7200, true, kIdr265));
        ASSERT_EQ(got.units.size(), 1u);
        EXPECT_EQ(got.units[0], AnnexB({kIdr265}));
        EXPECT_EQ(d.Stats().droppedUnits, 2u);
    }
    // A fragment lost in the middle: the picture and what follows up to a key frame.
    Collected got;
    RtpDepacketizer d(VideoCodec::kH265, 96, Into(got));
    const auto idr = Fu265(kIdr265, {2, 3});
    d.Push(Rtp(1, 0, false, idr[0]));
    d.Push(Rtp(3, 0, true, idr[2]));
    d.Push(Rtp(4, 3600, true, kTrail265));
    d.Push(Rtp(5, 7200, true, kIdr265));
    EXPECT_EQ(d.Stats().lostPackets, 1u);
    EXPECT_EQ(got.units.size(), 1u);
}

struct H265SpsCase {
    const char* name;
    const char* sps;  // hex, with the NAL unit header
    int width;
    int height;
};

TEST(H265Sps, GivesThePictureSizeAfterTheConformanceWindow) {
    const H265SpsCase cases[] = {
        {"320x240 4:2:0",
         "42010101600000030090000003000003003ca00a080f165959a4932bc05a020000030002000003003210",
         320, 240},
        {"1920x1080 4:2:0",
         "420101016000000300900000030000030078a003c08010e596566924caf0168080000003008000000c84",
         1920, 1080},
        {"322x242 4:2:0, cropped",
         "42010101600000030090000003000003003ca00a480f9c9265959a4932bc05a02000000300200000030321",
         322, 242},
        {"322x242 4:4:4, cropped",
         "4201010408000003009e0800000300003c90014901f39e7cb2b349265780b4040000030004000003006420",
         322, 242},
        {"202x98 4:2:2, cropped",
         "4201010408000003009d0800000300001eb01a2069c93e5959a4932bc05a020000030002000003003210",
         202, 98},
        {"352x288, two sub-layers",
         "4201020408000003009e0800000300003c00009001610090b2cacc566924caf016e040400080000003008000"
         "000c84",
         352, 288},
    };
    for (const H265SpsCase& c : cases) {
        SCOPED_TRACE(c.name);
        PictureInfo info;
        ASSERT_TRUE(ParseH265Sps(Hex(c.sps), info));
        EXPECT_EQ(info.width, c.width);
        EXPECT_EQ(info.height, c.height);
        EXPECT_EQ(info.frameRate, 0);
        PictureInfo found;
        const Bytes stream = AnnexB({kVps265, Hex(c.sps), kPps265});
        ASSERT_TRUE(FindH265Sps(stream, found));
        EXPECT_EQ(found.width, c.width);
    }
    PictureInfo info;
    const Bytes good = Hex(cases[0].sps);
    EXPECT_FALSE(ParseH265Sps(Bytes(good.begin(), good.begin() + 12), info));  // cut short
    EXPECT_FALSE(ParseH265Sps(kVps265, info));                                 // no SPS
    EXPECT_FALSE(FindH265Sps(AnnexB({kVps265, kPps265}), info));
}

TEST(H265Sps, SdpParameterSetsBecomeOneAnnexBConfiguration) {
    const std::string fmtp =
        "sprop-vps=QAEMAf8=;sprop-sps=QgEBAWA=;sprop-pps=RAHBcg==;profile-id=1";
    EXPECT_EQ(H265SpropToAnnexB(fmtp), AnnexB({kVps265, kSps265, kPps265}));
    EXPECT_TRUE(H265SpropToAnnexB("sprop-sps=QgEBAWA=;sprop-pps=RAHBcg==").empty());
    EXPECT_TRUE(H265SpropToAnnexB("sprop-vps=QAEMAf8=;sprop-sps=!!;sprop-pps=RAHBcg==").empty());
}

}  // namespace
}  // namespace zeb::camlink

namespace zeb::camlink {
namespace {

// Mangled copies of valid input (fixed seed): every parser ends with a value,
// reads only what it was given (checked under the address sanitizer).
TEST(HostileInput, MangledStreamsAreParsedWithinTheirBytes) {
    std::string valid =
        "RTSP/1.0 200 OK\r\nCSeq: 2\r\nContent-Length: 40\r\n\r\n"
        "v=0\r\nm=video 0 RTP/AVP 96\r\na=rtpmap:96 H264";
    const std::vector<Bytes> packets = {Rtp(1, 0, false, StapA({kSps, kPps})),
                                        Rtp(2, 0, false, FuA(kIdr, {3})[0]),
                                        Rtp(3, 0, true, FuA(kIdr, {3})[1])};
    for (const Bytes& p : packets) valid += Frame(0, std::string(p.begin(), p.end()));
    std::uint32_t seed = 12345;
    const auto next = [&seed] {
        seed = seed * 1664525u + 1013904223u;
        return seed >> 8;
    };
    for (int round = 0; round < 3000; ++round) {
        std::string text = valid;
        for (int n = 1 + static_cast<int>(next() % 6); n > 0; --n)
            text[next() % text.size()] = static_cast<char>(next());
        text.resize(next() % (text.size() + 1));
        // Exact-size heap copies: any read past the end is caught.
        const auto bytes = std::make_unique<std::uint8_t[]>(text.size() + 1);
        std::memcpy(bytes.get(), text.data(), text.size());
        const std::span<const std::uint8_t> span(bytes.get(), text.size());

        RtspMessage message;
        ParseRtspMessage(span, message);
        SessionDescription sdp;
        ParseSdp(text, sdp);
        PictureInfo picture;
        FindH264Sps(span, picture);
        FindMpeg4Vol(span, picture);
        FindH265Sps(span, picture);
        ParseH265Sps(span, picture);
        Collected got;
        RtpDepacketizer h264(VideoCodec::kH264, 96, Into(got));
        RtpDepacketizer mpeg4(VideoCodec::kMpeg4, 96, Into(got));
        RtpDepacketizer h265(VideoCodec::kH265, 96, Into(got));
        struct Depacketize final : InterleavedReader::Handler {
            RtpDepacketizer* a;
            RtpDepacketizer* b;
            RtpDepacketizer* c;
            void OnFrame(int, std::span<const std::uint8_t> data) override {
                a->Push(data);
                b->Push(data);
                c->Push(data);
            }
            void OnMessage(const RtspMessage&) override {}
        } handler;
        handler.a = &h264;
        handler.b = &mpeg4;
        handler.c = &h265;
        InterleavedReader reader;
        reader.Feed(span, handler);
        for (const Bytes& unit : got.units) EXPECT_LE(unit.size(), 4 * text.size() + 16);
    }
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
            d.Push(Rtp(i, 3000u * i, true, c.payload));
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
