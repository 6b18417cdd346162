// CRC-32C (Castagnoli), the end-to-end check of an uploaded file: the SSE4.2 instruction
// where the processor has it, a table otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace zeb::s3link {

// The CRC of data continued from crc, the CRC of the bytes before (0 for none).
std::uint32_t Crc32c(std::uint32_t crc, const void* data, std::size_t size);
// The CRC of two pieces one after the other, from the CRC of each and the second's length.
std::uint32_t Crc32cCombine(std::uint32_t first, std::uint32_t second, std::int64_t secondLength);
// The CRC of a whole file; false (errno set) when it could not be read.
bool Crc32cOfFile(const std::string& path, std::uint32_t& out);

}  // namespace zeb::s3link
