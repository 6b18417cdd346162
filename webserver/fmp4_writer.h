// Fragmented MP4 for a browser's Media Source: an init segment (ftyp + moov) made from
// the parameter sets in front of a key frame, then one moof + mdat per frame, so that a
// frame can be shown as soon as it arrived. H.264 as avc1, H.265 as hvc1, MPEG-4 as mp4v;
// the Annex B frames become length-prefixed samples (libavformat's mp4 muxer).
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "media/frame.h"

namespace zeb::web {

// The parameter sets a key frame carries in front of its picture: the Annex B NAL units
// (H.264 SPS and PPS; H.265 VPS, SPS and PPS), each with a four-byte start code, or the
// MPEG-4 headers before the first VOP. Empty when it has none or for another codec.
std::vector<std::uint8_t> ParameterSets(media::Codec codec, std::span<const std::uint8_t> frame);

// The codecs value (RFC 6381) of an init segment's sample entry: "avc1.64001f" from avcC,
// "hvc1.1.6.L93.B0" from hvcC, "mp4v.20.<profile and level>" from the MPEG-4 headers given;
// empty when the init segment has no such entry.
std::string CodecsOfInit(std::span<const std::uint8_t> init,
                         std::span<const std::uint8_t> mpeg4Headers = {});

class Fmp4Writer {
  public:
    Fmp4Writer();
    ~Fmp4Writer();
    Fmp4Writer(const Fmp4Writer&) = delete;
    Fmp4Writer& operator=(const Fmp4Writer&) = delete;

    // Begins a stream at a key frame; false (and not started) for a codec other than H.264,
    // H.265 or MPEG-4 or a key frame without parameter sets.
    bool Start(const media::StreamInfo& stream, const media::FrameView& key);
    bool Started() const;
    void Reset();
    // The key frame carries the parameter sets this stream started with.
    bool SameParameters(const media::FrameView& key) const;

    const std::vector<std::uint8_t>& Init() const { return init_; }
    // "video/mp4; codecs=\"avc1.64001f\"".
    const std::string& MimeType() const { return mime_; }
    // The codecs value alone.
    const std::string& Codecs() const { return codecs_; }

    // One frame as a fragment; false on a muxer error (the writer is then reset).
    bool Write(const media::FrameView& frame, std::vector<std::uint8_t>& fragment);

  private:
    struct Muxer;
    static int Collect(void* opaque, std::uint8_t* data, int size);

    std::unique_ptr<Muxer> mux_;
    media::Codec codec_ = media::Codec::kUnknown;
    std::vector<std::uint8_t> params_;
    std::vector<std::uint8_t> init_;
    std::vector<std::uint8_t> out_;  // what the muxer wrote since the last take
    std::vector<std::uint8_t> packet_;
    std::string mime_, codecs_;
    std::int64_t nextDts_ = 0;  // 90 kHz
    std::int64_t lastStreamMs_ = -1;
    std::int64_t durationMs_ = 40;
};

}  // namespace zeb::web
