#include "doc-parse/crc32.hpp"

#include <zlib.h>

#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace tavrel::doc_parse {

namespace {

// zlib's loop, in pieces its length type can hold.
std::uint32_t table_crc32(std::uint32_t crc, const std::uint8_t* data, std::size_t size) {
  return static_cast<std::uint32_t>(crc32_z(crc, data, size));
}

#if defined(__x86_64__)

// The folding constants, worked out here rather than written down: x^n mod P for the
// generator P, bit-reversed into the reflected order the data arrives in and shifted one place
// for the product's alignment in a 128-bit carry-less multiplication.
constexpr std::uint64_t xpow_mod(unsigned n) {
  std::uint64_t r = 1;  // x^0, normal bit order, degree < 32
  for (unsigned i = 0; i < n; ++i) {
    r <<= 1;
    if (r & (std::uint64_t{1} << 32)) r ^= 0x104C11DB7u;
  }
  return r;
}
constexpr std::uint64_t reflected_constant(unsigned n) {
  const std::uint64_t r = xpow_mod(n);
  std::uint64_t out = 0;
  for (unsigned i = 0; i < 32; ++i) {
    if (r & (std::uint64_t{1} << i)) out |= std::uint64_t{1} << (31 - i);
  }
  return out << 1;
}
// Folding a 128-bit lane forward over 512 bits (four lanes in flight) and over 128 bits.
constexpr std::uint64_t kFold512Low = reflected_constant(512 + 32);
constexpr std::uint64_t kFold512High = reflected_constant(512 - 32);
constexpr std::uint64_t kFold128Low = reflected_constant(128 + 32);
constexpr std::uint64_t kFold128High = reflected_constant(128 - 32);

__attribute__((target("pclmul,sse4.1"))) inline __m128i fold(__m128i lane, __m128i constants,
                                                              __m128i next) {
  const __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  const __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), next);
}

__attribute__((target("pclmul,sse4.1"))) inline __m128i load(const std::uint8_t* p) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}

// At least 64 bytes. The register (the complement of the running checksum) is added to the
// first four bytes; the lanes are then folded forward until one 128-bit lane is left, whose
// bytes, followed by whatever did not fill a lane, carry the same checksum from a zero register.
__attribute__((target("pclmul,sse4.1"))) std::uint32_t folded_crc32(std::uint32_t crc,
                                                                     const std::uint8_t* data,
                                                                     std::size_t size) {
  __m128i x0 = _mm_xor_si128(load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i x1 = load(data + 16);
  __m128i x2 = load(data + 32);
  __m128i x3 = load(data + 48);
  data += 64;
  size -= 64;
  const __m128i by512 = _mm_set_epi64x(static_cast<long long>(kFold512High),
                                       static_cast<long long>(kFold512Low));
  while (size >= 64) {
    x0 = fold(x0, by512, load(data));
    x1 = fold(x1, by512, load(data + 16));
    x2 = fold(x2, by512, load(data + 32));
    x3 = fold(x3, by512, load(data + 48));
    data += 64;
    size -= 64;
  }
  const __m128i by128 = _mm_set_epi64x(static_cast<long long>(kFold128High),
                                       static_cast<long long>(kFold128Low));
  __m128i x = fold(x0, by128, x1);
  x = fold(x, by128, x2);
  x = fold(x, by128, x3);
  while (size >= 16) {
    x = fold(x, by128, load(data));
    data += 16;
    size -= 16;
  }
  alignas(16) std::uint8_t lane[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(lane), x);
  const std::uint32_t from_lane = table_crc32(0xFFFFFFFFu, lane, sizeof lane);
  return table_crc32(from_lane, data, size);
}

bool has_carryless_multiply() {
  static const bool supported = __builtin_cpu_supports("pclmul") && __builtin_cpu_supports("sse4.1");
  return supported;
}

#endif

}  // namespace

std::uint32_t crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
#if defined(__x86_64__)
  if (bytes.size() >= 64 && has_carryless_multiply()) {
    return folded_crc32(crc, bytes.data(), bytes.size());
  }
#endif
  return table_crc32(crc, bytes.data(), bytes.size());
}

}  // namespace tavrel::doc_parse
