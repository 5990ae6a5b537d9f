#pragma once

#include <cstdint>
#include <span>

namespace tavrel::doc_parse {

// The zip format's CRC-32 (the reflected 0x04C11DB7 polynomial), continuing from `crc` as zlib's
// crc32() does: crc32(crc32(0, a), b) is the checksum of a followed by b. Carry-less
// multiplication folds 64 bytes a step where the processor has it (several times faster than
// the table-driven loop); results are the same everywhere.
std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

}  // namespace tavrel::doc_parse
