#include "webserver/live_records.h"

#include "platform/text_rules.h"

namespace zeb::web {

void AppendLiveRecord(std::string& out, int channel, LiveRecord kind, std::string_view payload) {
    const auto size = static_cast<std::uint32_t>(payload.size());
    const char header[kLiveRecordHeader] = {static_cast<char>(channel),
                                            static_cast<char>(kind),
                                            static_cast<char>(size >> 24),
                                            static_cast<char>((size >> 16) & 0xFF),
                                            static_cast<char>((size >> 8) & 0xFF),
                                            static_cast<char>(size & 0xFF)};
    out.append(header, sizeof header);
    out.append(payload);
}

void AppendLiveRecord(std::string& out, int channel, LiveRecord kind,
                      std::span<const std::uint8_t> payload) {
    AppendLiveRecord(
        out, channel, kind,
        std::string_view(reinterpret_cast<const char*>(payload.data()), payload.size()));
}

std::string LiveInitPayload(std::string_view mimeType, std::span<const std::uint8_t> init) {
    std::string out;
    out.push_back(static_cast<char>((mimeType.size() >> 8) & 0xFF));
    out.push_back(static_cast<char>(mimeType.size() & 0xFF));
    out.append(mimeType);
    out.append(reinterpret_cast<const char*>(init.data()), init.size());
    return out;
}

const char* LiveCodecName(media::Codec codec) {
    switch (codec) {
        case media::Codec::kH264:
            return "H264";
        case media::Codec::kH265:
            return "H265";
        case media::Codec::kMpeg4:
            return "MPEG4";
        case media::Codec::kMjpeg:
            return "MJPEG";
        default:
            return "";
    }
}

std::string LiveStatePayload(std::string_view state, std::string_view reason,
                             std::string_view codec) {
    return "{\"state\":" + platform::JsonString(std::string(state)) +
           ",\"reason\":" + platform::JsonString(std::string(reason)) +
           ",\"codec\":" + platform::JsonString(std::string(codec)) + "}";
}

}  // namespace zeb::web
