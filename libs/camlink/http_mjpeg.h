// MJPEG over HTTP: the GET of a multipart/x-mixed-replace stream (with Basic or
// Digest authentication) and the split of its answer into JPEG pictures.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "camlink/byte_stream.h"
#include "camlink/rtsp_client.h"
#include "camlink/rtsp_message.h"

namespace zeb::camlink {

// A picture larger than this is dropped unread.
constexpr std::size_t kMaxMjpegPart = 8 * 1024 * 1024;

// Splits a multipart/x-mixed-replace body into its parts. A part's end is its
// Content-Length, or the next boundary line when it has none. Every byte is held
// once, in one buffer bounded by the largest part plus one block.
class MultipartReader {
  public:
    using PartSink = std::function<void(std::span<const std::uint8_t>)>;

    // boundary: the Content-Type's parameter (a leading "--" is tolerated).
    explicit MultipartReader(std::string_view boundary);
    // Takes the next bytes; hands each whole part's body to sink.
    void Feed(std::span<const std::uint8_t> data, const PartSink& sink);
    // Parts dropped: over kMaxMjpegPart, or with a header over kMaxRtspHeader.
    std::uint64_t DroppedParts() const { return dropped_; }
    // The closing boundary came: nothing follows.
    bool Ended() const { return ended_; }

  private:
    enum class State { kSeek, kHeader, kBody, kSkip };
    bool Step(const PartSink& sink);  // false: more bytes are needed
    void Drop(std::size_t bytes);

    std::string delimiter_;  // "--boundary"
    std::vector<std::uint8_t> buffer_;
    std::size_t begin_ = 0;
    std::size_t scanned_ = 0;  // of a part without length: bytes searched already
    State state_ = State::kSeek;
    long long length_ = -1;       // of the current part; -1 unknown
    std::uint64_t skipLeft_ = 0;  // of an oversized part with a length
    std::uint64_t dropped_ = 0;
    bool ended_ = false;
};

// Width and height from a JPEG's frame header (SOF0..SOF15); false when the data
// is no JPEG or ends before it.
bool JpegSize(std::span<const std::uint8_t> jpeg, int& width, int& height);

// Frames per second from the arrival span of a number of frames; 0 when they do
// not tell.
int FrameRateOfArrivals(int frames, std::int64_t spanMs);

// One GET of the stream: sends the request and reads the answer's header. What
// came after the header is the start of the body.
class HttpMjpegRequest {
  public:
    HttpMjpegRequest(RtspUrl url, RtspAuth& auth) : url_(std::move(url)), auth_(auth) {}
    // kOk with the status in Answer(); a NetError otherwise. kFailed for a
    // malformed header ("malformed answer" in Detail()).
    RtspStatus Run(IByteStream& stream, std::int64_t endMs, const RtspClient::NowFunction& now);
    const RtspMessage& Answer() const { return answer_; }
    std::span<const std::uint8_t> BodyStart() const;
    const std::string& Detail() const { return detail_; }

  private:
    const RtspUrl url_;
    RtspAuth& auth_;
    RtspMessage answer_;
    std::vector<std::uint8_t> buffer_;
    std::size_t headerBytes_ = 0;
    std::string detail_;
};

}  // namespace zeb::camlink
