// UTF-8 checking and repair, shared by every reader that turns outside bytes into text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tavrel::base {

// What a UTF-8 lead byte announces: the sequence length (0 for a byte that cannot start one)
// and the range allowed for the second byte (the later ones are always 80..BF). The ranges
// exclude overlong forms, surrogates and values above U+10FFFF.
struct Utf8Lead {
  std::size_t length = 0;
  std::uint8_t lo = 0x80;
  std::uint8_t hi = 0xBF;
};

constexpr Utf8Lead utf8_lead(std::uint8_t b) {
  Utf8Lead lead;
  if (b < 0x80) {
    lead.length = 1;
  } else if (b >= 0xC2 && b <= 0xDF) {
    lead.length = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    lead.length = 3;
    if (b == 0xE0) lead.lo = 0xA0;
    if (b == 0xED) lead.hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    lead.length = 4;
    if (b == 0xF0) lead.lo = 0x90;
    if (b == 0xF4) lead.hi = 0x8F;
  }
  return lead;
}

// True when the bytes are well-formed UTF-8 throughout, so decode_utf8_lossy would return them
// unchanged.
bool is_valid_utf8(std::span<const std::uint8_t> bytes);
bool is_valid_utf8(std::string_view bytes);

// Bytes as UTF-8 text, each invalid sequence (its maximal ill-formed part) replaced by U+FFFD.
std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes);
std::string decode_utf8_lossy(std::string_view bytes);

// The code point that starts at text[i] (i < size) and the bytes it takes. An ill-formed or cut
// sequence reads as U+FFFD taking its maximal ill-formed part (at least one byte), the same
// units decode_utf8_lossy replaces.
struct CodePoint {
  char32_t value = 0;
  std::size_t length = 0;
};
CodePoint decode_code_point(std::string_view text, std::size_t i);

// Appends the UTF-8 form of a code point; surrogates and values above U+10FFFF append U+FFFD.
void append_utf8(std::string& out, char32_t c);

}  // namespace tavrel::base
