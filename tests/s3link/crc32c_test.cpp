// CRC-32C against the published check values (RFC 3720's examples and the "123456789"
// check), continued over pieces, combined from pieces, and of a file.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "s3link/crc32c.h"
#include "support/temp_dir.h"

namespace zeb::s3link {
namespace {

std::vector<std::uint8_t> Bytes(std::size_t n, std::uint8_t (*at)(std::size_t)) {
    std::vector<std::uint8_t> out(n);
    for (std::size_t i = 0; i < n; ++i) out[i] = at(i);
    return out;
}

std::vector<std::uint8_t> Text(const std::string& s) {
    return {s.begin(), s.end()};
}

// Long enough for the 8-byte steps and an odd tail.
std::vector<std::uint8_t> Mixed() {
    return Bytes(1021, [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); });
}

TEST(Crc32c, KnownVectors) {
    const struct {
        const char* name;
        std::vector<std::uint8_t> data;
        std::uint32_t crc;
    } cases[] = {
        {"nothing", {}, 0x00000000},
        {"check string", Text("123456789"), 0xe3069283},
        {"32 zeros", std::vector<std::uint8_t>(32, 0x00), 0x8a9136aa},
        {"32 ones", std::vector<std::uint8_t>(32, 0xff), 0x62a8ab43},
        {"0 to 31", Bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(i); }),
         0x46dd794e},
        {"31 to 0", Bytes(32, [](std::size_t i) { return static_cast<std::uint8_t>(31 - i); }),
         0x113fdb5c},
        {"one byte", Text("a"), 0xc1d04330},
        // Past three blocks of the interleaved streams, and an odd tail.
        {"100003 bytes",
         Bytes(100003, [](std::size_t i) { return static_cast<std::uint8_t>(i * 131 + 7); }),
         0xf39d33b7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc32c(0, c.data.data(), c.data.size()), c.crc);
    }
}

TEST(Crc32c, ContinuedOverPiecesEqualsWhole) {
    const std::vector<std::uint8_t> data = Mixed();
    const std::uint32_t whole = Crc32c(0, data.data(), data.size());
    for (std::size_t split = 0; split <= data.size(); split += 17) {
        SCOPED_TRACE(split);
        const std::uint32_t first = Crc32c(0, data.data(), split);
        EXPECT_EQ(Crc32c(first, data.data() + split, data.size() - split), whole);
    }
}

TEST(Crc32c, LargeBuffersContinuedAtAnyOffsetEqualWhole) {
    const std::vector<std::uint8_t> data =
        Bytes(100003, [](std::size_t i) { return static_cast<std::uint8_t>(i * 7 + (i >> 9)); });
    const std::uint32_t whole = Crc32c(0, data.data(), data.size());
    for (std::size_t split : {std::size_t{1}, std::size_t{7}, std::size_t{8191}, std::size_t{24576},
                              std::size_t{24577}, std::size_t{75000}}) {
        SCOPED_TRACE(split);
        const std::uint32_t first = Crc32c(0, data.data(), split);
        EXPECT_EQ(Crc32c(first, data.data() + split, data.size() - split), whole);
    }
}

TEST(Crc32c, CombinedFromPiecesEqualsWhole) {
    const std::vector<std::uint8_t> data = Mixed();
    const std::uint32_t whole = Crc32c(0, data.data(), data.size());
    for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{8}, std::size_t{500},
                              data.size() - 1, data.size()}) {
        SCOPED_TRACE(split);
        const std::uint32_t first = Crc32c(0, data.data(), split);
        const std::uint32_t second = Crc32c(0, data.data() + split, data.size() - split);
        EXPECT_EQ(Crc32cCombine(first, second, static_cast<std::int64_t>(data.size() - split)),
                  whole);
    }
    // Three pieces, as the parts of an upload are joined.
    const std::uint32_t a = Crc32c(0, data.data(), 300);
    const std::uint32_t b = Crc32c(0, data.data() + 300, 400);
    const std::uint32_t c = Crc32c(0, data.data() + 700, data.size() - 700);
    EXPECT_EQ(
        Crc32cCombine(Crc32cCombine(a, b, 400), c, static_cast<std::int64_t>(data.size() - 700)),
        whole);
}

TEST(Crc32c, OfAFile) {
    test::TempDir dir;
    const std::string path = dir / "f";
    const std::vector<std::uint8_t> data = Mixed();
    test::WriteFile(path, std::string(data.begin(), data.end()));
    std::uint32_t crc = 1;
    ASSERT_TRUE(Crc32cOfFile(path, crc));
    EXPECT_EQ(crc, Crc32c(0, data.data(), data.size()));
    test::WriteFile(path, "");
    ASSERT_TRUE(Crc32cOfFile(path, crc));
    EXPECT_EQ(crc, 0u);
    EXPECT_FALSE(Crc32cOfFile(dir / "missing", crc));
}

}  // namespace
}  // namespace zeb::s3link
