#include "base/utf8.hpp"

#include <cstring>

namespace tavrel::base {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The length of the longest prefix of the sequence at bytes[i] that can still become well-formed
// UTF-8, and whether it is the whole sequence. A non-ASCII byte that cannot start a sequence has
// prefix length 1 and is not complete.
struct Prefix {
  std::size_t length;
  bool complete;
};

Prefix sequence_prefix(const std::uint8_t* bytes, std::size_t n, std::size_t i) {
  const auto [length, lo, hi] = utf8_lead(bytes[i]);
  if (length == 0) return {1, false};
  std::size_t k = 1;
  while (k < length && i + k < n) {
    const std::uint8_t c = bytes[i + k];
    const bool ok = k == 1 ? (c >= lo && c <= hi) : (c >= 0x80 && c <= 0xBF);
    if (!ok) break;
    ++k;
  }
  return {k, k == length};
}

bool valid(const std::uint8_t* bytes, std::size_t n) {
  std::size_t i = 0;
  while (i < n) {
    // ASCII thirty-two bytes at a time, then eight: parts are mostly markup.
    while (i + 32 <= n) {
      std::uint64_t words[4];
      std::memcpy(words, bytes + i, 32);
      if ((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) break;
      i += 32;
    }
    while (i + 8 <= n) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, 8);
      if (word & 0x8080808080808080ULL) break;
      i += 8;
    }
    while (i < n && bytes[i] < 0x80) ++i;
    if (i >= n) break;
    const Prefix p = sequence_prefix(bytes, n, i);
    if (!p.complete) return false;
    i += p.length;
  }
  return true;
}

std::string lossy(const std::uint8_t* bytes, std::size_t n) {
  if (valid(bytes, n)) return std::string(reinterpret_cast<const char*>(bytes), n);
  std::string out;
  out.reserve(n);
  std::size_t i = 0;
  while (i < n) {
    if (bytes[i] < 0x80) {
      // A run of ASCII in one append.
      std::size_t j = i + 1;
      while (j < n && bytes[j] < 0x80) ++j;
      out.append(reinterpret_cast<const char*>(bytes + i), j - i);
      i = j;
      continue;
    }
    // A broken sequence is replaced by one U+FFFD and scanning resumes at the byte that broke it.
    const Prefix p = sequence_prefix(bytes, n, i);
    if (p.complete) {
      out.append(reinterpret_cast<const char*>(bytes + i), p.length);
    } else {
      out.append(kReplacement);
    }
    i += p.length;
  }
  return out;
}

const std::uint8_t* as_bytes(std::string_view s) {
  return reinterpret_cast<const std::uint8_t*>(s.data());
}

}  // namespace

bool is_valid_utf8(std::span<const std::uint8_t> bytes) { return valid(bytes.data(), bytes.size()); }
bool is_valid_utf8(std::string_view bytes) { return valid(as_bytes(bytes), bytes.size()); }

std::string decode_utf8_lossy(std::span<const std::uint8_t> bytes) {
  return lossy(bytes.data(), bytes.size());
}
std::string decode_utf8_lossy(std::string_view bytes) { return lossy(as_bytes(bytes), bytes.size()); }

CodePoint decode_code_point(std::string_view text, std::size_t i) {
  const std::uint8_t* s = as_bytes(text);
  const std::uint8_t b = s[i];
  if (b < 0x80) return {b, 1};
  const Prefix p = sequence_prefix(s, text.size(), i);
  if (!p.complete) return {0xFFFD, p.length};
  char32_t c = p.length == 2 ? (b & 0x1F) : p.length == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < p.length; ++k) c = (c << 6) | (s[i + k] & 0x3F);
  return {c, p.length};
}

void append_utf8(std::string& out, char32_t c) {
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

}  // namespace tavrel::base
