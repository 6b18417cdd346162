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

#if defined(__x86_64__)
// The instruction takes three cycles and starts one a cycle: three streams over adjacent
// blocks run at once, joined by the operators that move a CRC past one and two blocks.
constexpr std::size_t kBlock = 8192;

struct Shift {
    std::uint32_t matrix[32];
    explicit Shift(std::int64_t bytes) {
        for (int n = 0; n < 32; ++n) matrix[n] = Crc32cCombine(1u << n, 0, bytes);
    }
};

__attribute__((target("sse4.2"))) std::uint64_t Word(std::uint64_t c, const std::uint8_t* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return _mm_crc32_u64(c, word);
}

__attribute__((target("sse4.2"))) std::uint32_t InstructionCrc(std::uint32_t c,
                                                               const std::uint8_t* p,
                                                               std::size_t n) {
    static const Shift kOne(kBlock), kTwo(2 * kBlock);
    for (; n >= 3 * kBlock; n -= 3 * kBlock, p += 3 * kBlock) {
        std::uint64_t a = c, b = 0, d = 0;
        for (std::size_t i = 0; i < kBlock; i += 8) {
            a = Word(a, p + i);
            b = Word(b, p + kBlock + i);
            d = Word(d, p + 2 * kBlock + i);
        }
        c = Times(kTwo.matrix, static_cast<std::uint32_t>(a)) ^
            Times(kOne.matrix, static_cast<std::uint32_t>(b)) ^ static_cast<std::uint32_t>(d);
    }
    std::uint64_t wide = c;
    for (; n >= 8; n -= 8, p += 8) wide = Word(wide, p);
    c = static_cast<std::uint32_t>(wide);
    for (; n > 0; --n) c = _mm_crc32_u8(c, *p++);
    return c;
}

const bool kHasInstruction = __builtin_cpu_supports("sse4.2");
#endif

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
