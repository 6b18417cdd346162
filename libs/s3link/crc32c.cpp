#include "s3link/crc32c.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#if defined(__x86_64__)
#include <nmmintrin.h>
#endif

namespace zeb::s3link {

namespace {

constexpr std::uint32_t kPolynomial = 0x82f63b78;  // reflected

constexpr std::array<std::uint32_t, 256> MakeTable() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        std::uint32_t c = i;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
        table[i] = c;
    }
    return table;
}

constexpr std::array<std::uint32_t, 256> kTable = MakeTable();

std::uint32_t TableCrc(std::uint32_t c, const std::uint8_t* p, std::size_t n) {
    for (; n > 0; --n) c = kTable[(c ^ *p++) & 0xff] ^ (c >> 8);
    return c;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) std::uint32_t InstructionCrc(std::uint32_t c,
                                                               const std::uint8_t* p,
                                                               std::size_t n) {
    std::uint64_t wide = c;
    for (; n >= 8; n -= 8, p += 8) {
        std::uint64_t word;
        std::memcpy(&word, p, sizeof word);
        wide = _mm_crc32_u64(wide, word);
    }
    c = static_cast<std::uint32_t>(wide);
    for (; n > 0; --n) c = _mm_crc32_u8(c, *p++);
    return c;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

// The 32x32 matrices over GF(2) of the combination: a vector times a matrix, a matrix squared.
std::uint32_t Times(const std::uint32_t* matrix, std::uint32_t vector) {
    std::uint32_t sum = 0;
    for (; vector != 0; vector >>= 1, ++matrix)
        if (vector & 1) sum ^= *matrix;
    return sum;
}

void Square(std::uint32_t* square, const std::uint32_t* matrix) {
    for (int n = 0; n < 32; ++n) square[n] = Times(matrix, matrix[n]);
}

}  // namespace

std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    const std::uint32_t c = ~crc;
#if defined(__x86_64__)
    if (kHasInstruction) return ~InstructionCrc(c, p, size);
#endif
    return ~TableCrc(c, p, size);
}

std::uint32_t Crc32cCombine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength) {
    if (secondLength <= 0) return first;
    // The operator of one zero bit, squared into that of 2, 4, ... zero bytes, applied to
    // first for each bit of the length.
    std::uint32_t odd[32], even[32];
    odd[0] = kPolynomial;
    for (int n = 1; n < 32; ++n) odd[n] = 1u << (n - 1);
    Square(even, odd);  // two zero bits
    Square(odd, even);  // four
    for (;;) {
        Square(even, odd);
        if (secondLength & 1) first = Times(even, first);
        secondLength >>= 1;
        if (secondLength == 0) break;
        Square(odd, even);
        if (secondLength & 1) first = Times(odd, first);
        secondLength >>= 1;
        if (secondLength == 0) break;
    }
    return first ^ second;
}

bool Crc32cOfFile(const std::string& path, std::uint32_t& out) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::vector<char> buffer(1 << 20);
    std::uint32_t crc = 0;
    for (;;) {
        const ssize_t n = read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int e = errno;
            close(fd);
            errno = e;
            return false;
        }
        if (n == 0) break;
        crc = Crc32c(crc, buffer.data(), static_cast<std::size_t>(n));
    }
    close(fd);
    out = crc;
    return true;
}

}  // namespace zeb::s3link
