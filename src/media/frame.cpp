#include "media/frame.h"

namespace zeb::media {

Codec CodecFromName(std::string_view name) {
    if (name.empty()) return Codec::kUnknown;
    if (name == "H264") return Codec::kH264;
    if (name == "MPEG4") return Codec::kMpeg4;
    if (name == "MJPEG") return Codec::kMjpeg;
    if (name == "H265") return Codec::kH265;
    return Codec::kOther;
}

FrameView SdkFrame(const std::uint8_t* data, std::size_t size, int sdkFrameType) {
    FrameView frame;
    frame.data = data;
    frame.size = size;
    frame.sdkFrameType = sdkFrameType;
    frame.key = sdkFrameType == kSdkKeyFrame;
    return frame;
}

}  // namespace zeb::media
