// The interleaved stream after PLAY, cut into blocks as recv returns them: RTSP
// messages and $-framed RTP packets, the H.264 and MPEG-4 depacketizers, the
// picture size read from what they give, and the key-frame prefix.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "camlink/key_frames.h"
#include "camlink/rtp_video.h"
#include "camlink/rtsp_client.h"

using namespace zeb::camlink;

namespace {

struct Depacketize final : InterleavedReader::Handler {
    explicit Depacketize(RtpDepacketizer& a, RtpDepacketizer& b) : h264(a), mpeg4(b) {}
    void OnFrame(int channel, std::span<const std::uint8_t> data) override {
        if (channel == 0) h264.Push(data);
        mpeg4.Push(data);
    }
    void OnMessage(const RtspMessage&) override {}
    RtpDepacketizer& h264;
    RtpDepacketizer& mpeg4;
};

}  // namespace

// Input: two bytes that cut the rest into blocks, then the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    const std::size_t block = 1 + (data[0] | data[1] << 8) % 4096;
    const std::span<const std::uint8_t> stream(data + 2, size - 2);
    KeyFramePrefixer h264Prefix;
    h264Prefix.Reset(VideoCodec::kH264, nullptr, 0);
    const auto check = [&](const AccessUnit& unit, bool h264) {
        // Never more than the stream gave (plus start codes), never over the bound.
        if (unit.data.size() > RtpDepacketizer::kMaxUnitBytes ||
            unit.data.size() > 4 * stream.size() + 16) {
            std::abort();
        }
        PictureInfo picture;
        if (h264) {
            FindH264Sps(unit.data, picture);
            (void)h264Prefix.Prepare(unit.data, unit.key);
        } else {
            FindMpeg4Vol(unit.data, picture);
        }
    };
    RtpDepacketizer h264(
        VideoCodec::kH264, 96, [&](const AccessUnit& u) { check(u, true); }, 1 << 20);
    RtpDepacketizer mpeg4(
        VideoCodec::kMpeg4, 96, [&](const AccessUnit& u) { check(u, false); }, 1 << 20);
    Depacketize handler(h264, mpeg4);
    InterleavedReader reader;
    for (std::size_t at = 0; at < stream.size(); at += block) {
        if (!reader.Feed(stream.subspan(at, std::min(block, stream.size() - at)), handler)) break;
    }
    return 0;
}
