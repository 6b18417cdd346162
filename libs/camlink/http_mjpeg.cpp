#include "camlink/http_mjpeg.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "camlink/settings.h"

namespace zeb::camlink {
namespace {

constexpr int kSendWaitMs = 2000;
constexpr std::size_t kReadBytes = 64 * 1024;

std::string_view Text(std::span<const std::uint8_t> bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// The Content-Length of a part's header lines; -1 when none is usable.
long long PartLength(std::string_view header) {
    for (std::size_t pos = 0; pos < header.size();) {
        std::size_t eol = header.find('\n', pos);
        if (eol == std::string_view::npos) eol = header.size();
        const std::string_view line = header.substr(pos, eol - pos);
        pos = eol + 1;
        const auto colon = line.find(':');
        if (colon == std::string_view::npos ||
            !EqualNoCase(TrimBlanks(line.substr(0, colon)), "Content-Length"))
            continue;
        const std::string_view value = TrimBlanks(line.substr(colon + 1));
        long long length = -1;
        const auto [ptr, ec] = std::from_chars(value.data(), value.data() + value.size(), length);
        // One that does not parse (or overflows) is no length: the boundary ends the part.
        if (ec == std::errc() && ptr == value.data() + value.size() && length >= 0) return length;
    }
    return -1;
}

}  // namespace

MultipartReader::MultipartReader(std::string_view boundary) {
    if (boundary.starts_with("--")) boundary.remove_prefix(2);
    delimiter_ = "--" + std::string(boundary);
}

void MultipartReader::Drop(std::size_t bytes) {
    begin_ += bytes;
    if (begin_ == buffer_.size()) {
        buffer_.clear();
        begin_ = 0;
    }
}

bool MultipartReader::Step(const PartSink& sink) {
    const std::string_view text = Text(std::span(buffer_).subspan(begin_));
    switch (state_) {
        case State::kSeek: {
            const std::size_t at = text.find(delimiter_);
            if (at == std::string_view::npos) {
                // Keep what could be the start of a delimiter split by the read.
                const std::size_t keep = std::min(text.size(), delimiter_.size() - 1);
                Drop(text.size() - keep);
                return false;
            }
            const std::string_view rest = text.substr(at + delimiter_.size());
            if (rest.size() < 2) return false;
            if (rest.starts_with("--")) {
                ended_ = true;
                Drop(text.size());
                return false;
            }
            Drop(at + delimiter_.size());
            state_ = State::kHeader;
            return true;
        }
        case State::kHeader: {
            // The line end after the delimiter, header lines, an empty line.
            std::size_t end = text.find("\r\n\r\n");
            std::size_t sep = 4;
            if (const std::size_t lf = text.find("\n\n"); lf < end) {
                end = lf;
                sep = 2;
            }
            if (end == std::string_view::npos || end > kMaxRtspHeader) {
                if (end == std::string_view::npos && text.size() <= kMaxRtspHeader) return false;
                // Too long for a header: the next delimiter starts the next part.
                ++dropped_;
                state_ = State::kSeek;
                return true;
            }
            length_ = PartLength(text.substr(0, end));
            Drop(end + sep);
            scanned_ = 0;
            if (length_ > static_cast<long long>(kMaxMjpegPart)) {
                ++dropped_;
                skipLeft_ = static_cast<std::uint64_t>(length_);
                state_ = State::kSkip;
            } else {
                state_ = State::kBody;
            }
            return true;
        }
        case State::kBody: {
            std::size_t size = 0;
            if (length_ >= 0) {
                size = static_cast<std::size_t>(length_);
                if (text.size() < size) return false;
            } else {
                // The part ends where the line with the next delimiter starts.
                const std::size_t from = scanned_ > 2 ? scanned_ - 2 : 0;
                const std::size_t at = text.find(delimiter_, from);
                if (at == std::string_view::npos) {
                    scanned_ =
                        text.size() >= delimiter_.size() ? text.size() - delimiter_.size() + 1 : 0;
                    if (text.size() > kMaxMjpegPart) {
                        ++dropped_;
                        Drop(text.size() - std::min(text.size(), delimiter_.size() - 1));
                        state_ = State::kSeek;
                    }
                    return false;
                }
                size = at;
                if (size >= 1 && text[size - 1] == '\n') --size;
                if (size >= 1 && text[size - 1] == '\r') --size;
                if (size > kMaxMjpegPart) {
                    ++dropped_;
                    Drop(size);
                    state_ = State::kSeek;
                    return true;
                }
            }
            if (size > 0) sink(std::span(buffer_).subspan(begin_, size));
            Drop(size);
            state_ = State::kSeek;
            return true;
        }
        case State::kSkip: {
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, text.size()));
            skipLeft_ -= take;
            Drop(take);
            if (skipLeft_ > 0) return false;
            state_ = State::kSeek;
            return true;
        }
    }
    return false;
}

void MultipartReader::Feed(std::span<const std::uint8_t> data, const PartSink& sink) {
    while (!data.empty() && !ended_) {
        if (state_ == State::kSkip && buffer_.empty()) {
            // An oversized part's bytes are never held.
            const std::size_t take =
                static_cast<std::size_t>(std::min<std::uint64_t>(skipLeft_, data.size()));
            skipLeft_ -= take;
            data = data.subspan(take);
            if (skipLeft_ == 0) state_ = State::kSeek;
            continue;
        }
        // Room for one more read: whatever was handed over moves out first.
        if (begin_ > 0) {
            buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(begin_));
            begin_ = 0;
        }
        const std::size_t take = std::min(data.size(), kReadBytes);
        buffer_.insert(buffer_.end(), data.begin(),
                       data.begin() + static_cast<std::ptrdiff_t>(take));
        data = data.subspan(take);
        while (!ended_ && Step(sink)) {
        }
    }
}

bool JpegSize(std::span<const std::uint8_t> jpeg, int& width, int& height) {
    if (jpeg.size() < 4 || jpeg[0] != 0xFF || jpeg[1] != 0xD8) return false;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size()) {
        if (jpeg[pos] != 0xFF) return false;
        const std::uint8_t marker = jpeg[pos + 1];
        if (marker == 0xFF) {  // fill byte
            ++pos;
            continue;
        }
        if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
            pos += 2;  // no length
            continue;
        }
        const std::size_t length = (std::size_t{jpeg[pos + 2]} << 8) | jpeg[pos + 3];
        if (length < 2) return false;
        const bool frame =
            marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame) {
            if (length < 7 || pos + 9 > jpeg.size()) return false;
            height = (jpeg[pos + 5] << 8) | jpeg[pos + 6];
            width = (jpeg[pos + 7] << 8) | jpeg[pos + 8];
            return width > 0 && height > 0;
        }
        if (marker == 0xD9 || marker == 0xDA) return false;  // no frame header before the data
        pos += 2 + length;
    }
    return false;
}

int FrameRateOfArrivals(int frames, std::int64_t spanMs) {
    if (frames < 2 || spanMs <= 0) return 0;
    const auto fps = static_cast<int>(((frames - 1) * 1000LL + spanMs / 2) / spanMs);
    return fps <= 1000 ? fps : 0;
}

RtspStatus HttpMjpegRequest::Run(IByteStream& stream, std::int64_t endMs,
                                 const RtspClient::NowFunction& now) {
    // HTTP/1.0: the server sends the stream as it is, never in chunks.
    const std::string_view authority = std::string_view(url_.request).substr(7);  // "http://"
    const std::string request =
        "GET " + url_.path +
        " HTTP/1.0\r\nHost: " + std::string(authority.substr(0, authority.find_first_of("/?#"))) +
        "\r\nUser-Agent: camlink\r\nAccept: */*\r\n" + auth_.Header("GET", url_.path) + "\r\n";
    const NetError sent = stream.Write(reinterpret_cast<const std::uint8_t*>(request.data()),
                                       request.size(), kSendWaitMs);
    if (sent != NetError::kOk) return FromNetError(sent);
    buffer_.assign(kMaxRtspHeader + kReadBytes, 0);
    std::size_t end = 0;
    for (;;) {
        const std::int64_t left = endMs - now();
        if (left <= 0) return RtspStatus::kTimedOut;
        const long n = stream.Read(buffer_.data() + end, buffer_.size() - end,
                                   static_cast<int>(std::min<std::int64_t>(left, 60000)));
        if (n < 0) return FromNetError(static_cast<NetError>(n));
        end += static_cast<std::size_t>(n);
        const long taken = ParseRtspMessage(std::span(buffer_).first(end), answer_, true);
        if (taken < 0 || (taken > 0 && !answer_.response)) {
            detail_ = "malformed answer";
            return RtspStatus::kFailed;
        }
        if (taken > 0) {
            headerBytes_ = static_cast<std::size_t>(taken);
            buffer_.resize(end);
            return RtspStatus::kOk;
        }
        if (end == buffer_.size()) {
            detail_ = "malformed answer";
            return RtspStatus::kFailed;
        }
    }
}

std::span<const std::uint8_t> HttpMjpegRequest::BodyStart() const {
    return std::span(buffer_).subspan(std::min(headerBytes_, buffer_.size()));
}

}  // namespace zeb::camlink
