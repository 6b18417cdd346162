// The libavcodec id of a channel's codec.
#pragma once

extern "C" {
#include <libavcodec/codec_id.h>
}

#include "media/frame.h"

namespace zeb::web {

inline AVCodecID AvCodecIdOf(media::Codec codec) {
    switch (codec) {
        case media::Codec::kH264:
            return AV_CODEC_ID_H264;
        case media::Codec::kH265:
            return AV_CODEC_ID_HEVC;
        case media::Codec::kMpeg4:
            return AV_CODEC_ID_MPEG4;
        case media::Codec::kMjpeg:
            return AV_CODEC_ID_MJPEG;
        default:
            return AV_CODEC_ID_NONE;
    }
}

}  // namespace zeb::web
