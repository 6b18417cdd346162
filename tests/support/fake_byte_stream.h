// A scripted byte stream for camlink's RTSP receiver: every whole request
// written is recorded and may be answered; reads hand out queued chunks.
#pragma once

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>
#include <string>
#include <vector>

#include "camlink/byte_stream.h"

namespace zeb::test {

class FakeByteStream final : public camlink::IByteStream {
  public:
    // Bytes to read for a request ("" = no answer).
    std::function<std::string(const std::string& request)> answer;
    // Chunks to be read, one Read each at most (a chunk larger than the read
    // buffer is handed out over several reads).
    std::deque<std::string> chunks;
    std::vector<std::string> requests;
    bool closed = false;  // after the chunks: end of stream instead of time-outs

    long Read(std::uint8_t* data, std::size_t size, int) override {
        if (chunks.empty())
            return static_cast<long>(closed ? camlink::NetError::kClosed
                                            : camlink::NetError::kTimedOut);
        std::string& front = chunks.front();
        const std::size_t n = std::min(size, front.size());
        std::memcpy(data, front.data(), n);
        front.erase(0, n);
        if (front.empty()) chunks.pop_front();
        return static_cast<long>(n);
    }

    camlink::NetError Write(const std::uint8_t* data, std::size_t size, int) override {
        written_.append(reinterpret_cast<const char*>(data), size);
        for (auto end = written_.find("\r\n\r\n"); end != std::string::npos;
             end = written_.find("\r\n\r\n")) {
            requests.push_back(written_.substr(0, end + 4));
            written_.erase(0, end + 4);
            if (answer) {
                std::string reply = answer(requests.back());
                if (!reply.empty()) chunks.push_back(std::move(reply));
            }
        }
        return camlink::NetError::kOk;
    }

  private:
    std::string written_;
};

}  // namespace zeb::test
