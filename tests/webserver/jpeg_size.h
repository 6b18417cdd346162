// The picture size in a JPEG's baseline frame header, for the tests of routes that answer one.
#pragma once

#include <string>
#include <utility>

namespace zeb::test {

// {width, height} of a baseline JPEG's SOF0, {0, 0} when it has none.
inline std::pair<int, int> JpegSize(const std::string& b) {
    for (std::size_t i = 2; i + 8 < b.size(); ++i)
        if (static_cast<unsigned char>(b[i]) == 0xFF &&
            static_cast<unsigned char>(b[i + 1]) == 0xC0)
            return {
                static_cast<unsigned char>(b[i + 7]) << 8 | static_cast<unsigned char>(b[i + 8]),
                static_cast<unsigned char>(b[i + 5]) << 8 | static_cast<unsigned char>(b[i + 6])};
    return {0, 0};
}

}  // namespace zeb::test
