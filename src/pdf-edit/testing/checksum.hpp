// Test helper: the sum of a font file's big-endian 32-bit words (the last one padded with zero
// bytes). A sound file with head's checkSumAdjustment filled in sums to 0xB1B0AFBA.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace tavrel::pdf_edit::testing {

inline std::uint32_t word_sum(std::span<const std::uint8_t> b) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i < b.size(); i += 4) {
    std::uint32_t w = 0;
    for (std::size_t k = 0; k < 4; ++k) w = (w << 8) | (i + k < b.size() ? b[i + k] : 0);
    sum += w;
  }
  return sum;
}

}  // namespace tavrel::pdf_edit::testing
