#include "doc-parse/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

namespace tavrel::doc_parse {

namespace {

// --- Table entries ----------------------------------------------------------------------------
//
// A decoding table maps the next `Bits` input bits to an entry: bits 0-4 hold the length of the
// code found there, bits 5-7 its kind, bits 8-11 the count of extra bits that follow the code,
// bits 16-31 its value (a literal byte, a length or distance base, a code-length symbol).

enum Kind : std::uint32_t {
  kValue = 0,    // a literal, a code-length symbol, or a base with extra bits
  kLength = 1,   // a match length (literal/length alphabet only)
  kEnd = 2,      // the end of the block
  kInvalid = 3,  // no code, or a symbol that no stream may use
  kLong = 4,     // a code longer than the table's bits: decoded bit by bit
};

constexpr std::uint32_t make_entry(std::uint32_t kind, std::uint32_t length, std::uint32_t extra,
                                   std::uint32_t value) {
  return length | (kind << 5) | (extra << 8) | (value << 16);
}
constexpr unsigned code_length(std::uint32_t entry) { return entry & 31; }
constexpr unsigned kind_of(std::uint32_t entry) { return (entry >> 5) & 7; }
constexpr unsigned extra_bits(std::uint32_t entry) { return (entry >> 8) & 15; }
constexpr unsigned value_of(std::uint32_t entry) { return entry >> 16; }

constexpr std::uint32_t kNoCode = make_entry(kInvalid, 0, 0, 0);

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10,  11,  13,
                                           15, 17, 19, 23, 27, 31, 35, 43,  51,  59,
                                           67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,
                                             17,   25,   33,   49,   65,   97,    129,   193,
                                             257,  385,  513,  769,  1025, 1537,  2049,  3073,
                                             4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};

// The order in which a dynamic block gives the code lengths of the code-length alphabet.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                               11, 4,  12, 3, 13, 2, 14, 1, 15};

enum class Alphabet { CodeLengths, LiteralsLengths, Distances };

inline std::uint32_t symbol_entry(Alphabet alphabet, unsigned symbol, unsigned length) {
  switch (alphabet) {
    case Alphabet::CodeLengths:
      return make_entry(kValue, length, 0, symbol);
    case Alphabet::LiteralsLengths:
      if (symbol < 256) return make_entry(kValue, length, 0, symbol);
      if (symbol == 256) return make_entry(kEnd, length, 0, 0);
      if (symbol < 286) {
        return make_entry(kLength, length, kLengthExtra[symbol - 257], kLengthBase[symbol - 257]);
      }
      return kNoCode;  // 286 and 287 exist only to complete the fixed code
    case Alphabet::Distances:
      if (symbol < 30) return make_entry(kValue, length, kDistanceExtra[symbol], kDistanceBase[symbol]);
      return kNoCode;  // likewise 30 and 31
  }
  return kNoCode;
}

constexpr unsigned kMaxCodeLength = 15;

// A canonical Huffman code: a table for codes of up to `Bits` bits, and the code lengths'
// counts and the symbols in code order for the longer ones.
template <unsigned Bits, unsigned Symbols>
struct Code {
  static constexpr std::uint64_t kMask = (std::uint64_t{1} << Bits) - 1;
  Alphabet alphabet = Alphabet::CodeLengths;
  // Filled by build(); left uninitialised until then.
  std::array<std::uint32_t, std::size_t{1} << Bits> table;
  std::array<std::uint16_t, kMaxCodeLength + 1> count;
  std::array<std::uint16_t, Symbols> sorted;
};

constexpr std::array<std::uint8_t, 256> kReversedBytes = [] {
  std::array<std::uint8_t, 256> reversed{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned value = 0;
    for (unsigned bit = 0; bit < 8; ++bit) value |= ((byte >> bit) & 1u) << (7 - bit);
    reversed[byte] = static_cast<std::uint8_t>(value);
  }
  return reversed;
}();

// The `length` low bits of `code` in reverse order (codes are packed from their first bit on).
unsigned reverse_bits(unsigned code, unsigned length) {
  const unsigned reversed16 = (unsigned{kReversedBytes[code & 0xFF]} << 8) | kReversedBytes[(code >> 8) & 0xFF];
  return reversed16 >> (16 - length);
}

// Builds the code from `lengths` (0 for a symbol without a code). Refuses what zlib refuses:
// an over-subscribed set, and an incomplete one unless it is a single one-bit code of the
// literal/length or distance alphabet; a distance alphabet with no codes at all is allowed (a
// block of literals only) and any distance in it fails.
template <unsigned Bits, unsigned Symbols>
bool build(Code<Bits, Symbols>& code, Alphabet alphabet, const std::uint8_t* lengths,
           unsigned symbols) {
  code.alphabet = alphabet;
  // Four counts side by side: long runs of one length would otherwise wait on each other.
  unsigned counts[4][kMaxCodeLength + 1] = {};
  unsigned symbol = 0;
  for (; symbol + 4 <= symbols; symbol += 4) {
    ++counts[0][lengths[symbol]];
    ++counts[1][lengths[symbol + 1]];
    ++counts[2][lengths[symbol + 2]];
    ++counts[3][lengths[symbol + 3]];
  }
  for (; symbol < symbols; ++symbol) ++counts[0][lengths[symbol]];
  code.count[0] = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    code.count[length] = static_cast<std::uint16_t>(counts[0][length] + counts[1][length] +
                                                    counts[2][length] + counts[3][length]);
  }
  unsigned longest = 0;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    if (code.count[length] != 0) longest = length;
  }
  if (longest == 0) {
    code.table.fill(kNoCode);
    return alphabet == Alphabet::Distances;
  }
  int left = 1;
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    left = 2 * left - code.count[length];
    if (left < 0) return false;
  }
  if (left > 0 && (alphabet == Alphabet::CodeLengths || longest != 1)) return false;

  std::array<std::uint16_t, kMaxCodeLength + 2> offset{};
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    offset[length + 1] = static_cast<std::uint16_t>(offset[length] + code.count[length]);
  }
  for (symbol = 0; symbol < symbols; ++symbol) {
    if (lengths[symbol] != 0) code.sorted[offset[lengths[symbol]]++] = static_cast<std::uint16_t>(symbol);
  }
  // The table grows with the code length: the codes of length n are put in a table of 2^n
  // slots, one slot each, and the table is then doubled by copying (a code's slots are those
  // whose low n bits are its bits, in both halves). Slots no code reaches keep kNoCode.
  constexpr unsigned kSize = 1u << Bits;
  std::uint32_t* const table = code.table.data();
  table[0] = table[1] = kNoCode;
  unsigned filled = 2;
  const auto double_to = [&](unsigned size) {
    for (; filled < size; filled *= 2) std::memcpy(table + filled, table, filled * sizeof *table);
  };
  unsigned next = 0;   // the canonical code of the next symbol
  unsigned index = 0;  // its place in `sorted`
  for (unsigned length = 1; length <= longest; ++length, next <<= 1) {
    double_to(1u << std::min(length, Bits));
    for (unsigned n = 0; n < code.count[length]; ++n, ++next, ++index) {
      const unsigned reversed = reverse_bits(next, length);
      if (length <= Bits) {
        table[reversed] = symbol_entry(alphabet, code.sorted[index], length);
      } else {
        table[reversed & (kSize - 1)] = make_entry(kLong, 0, 0, 0);
      }
    }
  }
  double_to(kSize);
  return true;
}

// Decodes a code longer than the table covers from the next input bits, one bit at a time.
template <unsigned Bits, unsigned Symbols>
[[gnu::noinline]] std::uint32_t decode_long(const Code<Bits, Symbols>& code, std::uint64_t bits) {
  unsigned value = 0;  // the code read so far
  unsigned first = 0;  // the first code of the current length
  unsigned index = 0;  // the place in `sorted` of that code's symbol
  for (unsigned length = 1; length <= kMaxCodeLength; ++length) {
    value |= static_cast<unsigned>(bits >> (length - 1)) & 1;
    const unsigned count = code.count[length];
    if (value - first < count) return symbol_entry(code.alphabet, code.sorted[index + value - first], length);
    index += count;
    first = (first + count) << 1;
    value <<= 1;
  }
  return kNoCode;
}

template <unsigned Bits, unsigned Symbols>
[[gnu::always_inline]] inline std::uint32_t lookup(const Code<Bits, Symbols>& code, std::uint64_t bits) {
  const std::uint32_t entry = code.table[bits & Code<Bits, Symbols>::kMask];
  return kind_of(entry) == kLong ? decode_long(code, bits) : entry;
}

using LiteralCode = Code<10, 288>;
using DistanceCode = Code<8, 32>;
using CodeLengthCode = Code<7, 19>;

struct FixedCodes {
  LiteralCode literals;
  DistanceCode distances;
};

const FixedCodes& fixed_codes() {
  static const FixedCodes codes = [] {
    FixedCodes fixed;
    std::uint8_t lengths[288];
    for (unsigned symbol = 0; symbol < 288; ++symbol) {
      lengths[symbol] = symbol < 144 ? 8 : symbol < 256 ? 9 : symbol < 280 ? 7 : 8;
    }
    build(fixed.literals, Alphabet::LiteralsLengths, lengths, 288);
    std::fill(lengths, lengths + 32, std::uint8_t{5});
    build(fixed.distances, Alphabet::Distances, lengths, 32);
    return fixed;
  }();
  return codes;
}

// --- Input bits -------------------------------------------------------------------------------

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in)
      : start_(in.data()), next_(in.data()), end_(in.data() + in.size()) {}

  // Leaves at least 56 bits in the buffer. Past the end of the input the buffer fills with
  // zeros, which a valid stream never uses; false once more of them are in than a valid stream
  // could still be holding unread.
  bool refill() {
    if (end_ - next_ >= 8) {
      std::uint64_t word;
      std::memcpy(&word, next_, 8);
      if constexpr (std::endian::native == std::endian::big) word = std::byteswap(word);
      // Bits above `count_` hold the bytes from `next_` on, as read before, so or-ing the same
      // bytes in again changes nothing.
      buffer_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ < 56) {
      if (next_ < end_) {
        buffer_ |= std::uint64_t{*next_++} << count_;
      } else if (++padding_ > 8) {
        return false;
      }
      count_ += 8;
    }
    return true;
  }

  std::uint64_t peek() const { return buffer_; }
  void drop(unsigned bits) {
    buffer_ >>= bits;
    count_ -= bits;
  }
  unsigned take(unsigned bits) {
    const unsigned value = static_cast<unsigned>(buffer_ & ((std::uint64_t{1} << bits) - 1));
    drop(bits);
    return value;
  }

  // Bits used so far, zeros past the end included.
  std::uint64_t used() const {
    return static_cast<std::uint64_t>(next_ - start_ + padding_) * 8 - count_;
  }
  std::uint64_t input_bits() const { return static_cast<std::uint64_t>(end_ - start_) * 8; }

  // Moves to the next byte boundary and hands the input from there to `bytes`, for a stored
  // block: false when the boundary lies past the end.
  bool to_byte_boundary() {
    drop(count_ & 7);
    const std::uint64_t at = used() / 8;
    if (at > static_cast<std::uint64_t>(end_ - start_)) return false;
    next_ = start_ + at;
    padding_ = 0;
    buffer_ = 0;
    count_ = 0;
    return true;
  }
  // Bytes taken straight from the input, after to_byte_boundary.
  bool copy_bytes(std::uint8_t* out, std::size_t size) {
    if (static_cast<std::size_t>(end_ - next_) < size) return false;
    if (size != 0) std::memcpy(out, next_, size);  // `out` may be null when empty
    next_ += size;
    return true;
  }

 private:
  const std::uint8_t* start_;
  const std::uint8_t* next_;
  const std::uint8_t* end_;
  std::uint64_t buffer_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;
};

// --- Blocks -----------------------------------------------------------------------------------

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> in, std::span<std::uint8_t> out)
      : bits_(in), begin_(out.data()), pos_(out.data()), end_(out.data() + out.size()) {}

  bool run() {
    bool last = false;
    do {
      if (!bits_.refill()) return false;
      last = bits_.take(1) != 0;
      const unsigned type = bits_.take(2);
      bool ok = false;
      if (type == 0) {
        ok = stored();
      } else if (type == 1) {
        const FixedCodes& fixed = fixed_codes();
        ok = codes(fixed.literals, fixed.distances);
      } else if (type == 2) {
        ok = dynamic_header() && codes(literals_, distances_);
      }
      if (!ok) return false;
    } while (!last);
    // The whole output, and the stream's end within the input's last byte.
    const std::uint64_t used = bits_.used();
    return pos_ == end_ && used <= bits_.input_bits() && used + 8 > bits_.input_bits();
  }

 private:
  bool stored() {
    if (!bits_.to_byte_boundary() || !bits_.refill()) return false;
    const unsigned length = bits_.take(16);
    const unsigned complement = bits_.take(16);
    if ((length ^ 0xFFFFu) != complement) return false;
    if (!bits_.to_byte_boundary()) return false;
    if (static_cast<std::size_t>(end_ - pos_) < length || !bits_.copy_bytes(pos_, length)) return false;
    pos_ += length;
    return true;
  }

  bool dynamic_header() {
    if (!bits_.refill()) return false;
    const unsigned literal_count = bits_.take(5) + 257;
    const unsigned distance_count = bits_.take(5) + 1;
    const unsigned length_count = bits_.take(4) + 4;
    if (literal_count > 286 || distance_count > 30) return false;
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < length_count; ++i) {
      if (!bits_.refill()) return false;
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits_.take(3));
    }
    if (!build(code_lengths_, Alphabet::CodeLengths, code_lengths, 19)) return false;

    const unsigned total = literal_count + distance_count;
    std::uint8_t lengths[286 + 30];
    unsigned have = 0;
    while (have < total) {
      if (!bits_.refill()) return false;
      const std::uint32_t entry = lookup(code_lengths_, bits_.peek());
      if (kind_of(entry) == kInvalid) return false;
      bits_.drop(code_length(entry));
      const unsigned symbol = value_of(entry);
      if (symbol < 16) {
        lengths[have++] = static_cast<std::uint8_t>(symbol);
        continue;
      }
      std::uint8_t repeated = 0;
      unsigned times = 0;
      if (symbol == 16) {
        if (have == 0) return false;
        repeated = lengths[have - 1];
        times = 3 + bits_.take(2);
      } else if (symbol == 17) {
        times = 3 + bits_.take(3);
      } else {
        times = 11 + bits_.take(7);
      }
      if (have + times > total) return false;
      std::memset(lengths + have, repeated, times);
      have += times;
    }
    if (lengths[256] == 0) return false;  // a block must be able to end
    return build(literals_, Alphabet::LiteralsLengths, lengths, literal_count) &&
           build(distances_, Alphabet::Distances, lengths + literal_count, distance_count);
  }

  // The symbols of a compressed block, through its end-of-block code. The reader and the
  // output position live in locals here: stores through a byte pointer could otherwise alias
  // the members, which would go back to memory after every byte.
  bool codes(const LiteralCode& literals, const DistanceCode& distances) {
    BitReader bits = bits_;
    std::uint8_t* pos = pos_;
    const auto leave = [&](bool ok) {
      bits_ = bits;
      pos_ = pos;
      return ok;
    };
    std::uint8_t* const end = end_;
    const auto put_literal = [&](std::uint32_t entry) {
      if (pos == end) return false;
      // A literal's kind bits are zero, so its low six bits are its code length: the shift's
      // own masking then stands in for the mask (one step less between one code and the next).
      bits.drop(entry & 63);
      *pos++ = static_cast<std::uint8_t>(value_of(entry));
      return true;
    };
    for (;;) {
      if (!bits.refill()) return leave(false);
      std::uint32_t entry = lookup(literals, bits.peek());
      if (kind_of(entry) == kValue) {
        // Up to three literals on one refill: 56 bits hold three codes of at most 15 bits, and
        // the code after them is looked up while at least 26 bits remain.
        if (!put_literal(entry)) return leave(false);
        entry = lookup(literals, bits.peek());
        if (kind_of(entry) == kValue) {
          if (!put_literal(entry)) return leave(false);
          entry = lookup(literals, bits.peek());
          if (kind_of(entry) == kValue) {
            if (!put_literal(entry)) return leave(false);
            continue;
          }
        }
        // Refilling adds bits above those the entry was looked up from.
        if (!bits.refill()) return leave(false);
      }
      bits.drop(code_length(entry));
      const unsigned kind = kind_of(entry);
      if (kind == kEnd) return leave(true);
      if (kind != kLength) return leave(false);
      // At least 56 bits after the refill: a length's extra bits (at most 5) and a distance code
      // with its extra bits (at most 28) are in the buffer.
      const std::size_t length = value_of(entry) + bits.take(extra_bits(entry));
      const std::uint32_t distance_entry = lookup(distances, bits.peek());
      if (kind_of(distance_entry) != kValue) return leave(false);
      bits.drop(code_length(distance_entry));
      const std::size_t distance = value_of(distance_entry) + bits.take(extra_bits(distance_entry));
      if (distance > static_cast<std::size_t>(pos - begin_)) return leave(false);
      const std::size_t room = static_cast<std::size_t>(end - pos);
      if (length > room) return leave(false);
      copy_match(pos, length, distance, room);
      pos += length;
    }
  }

  // Copies `length` bytes from `from` to `out` in steps of `Step` bytes, the last step running
  // past the match into bytes written later; the distance and the room after `out` must both be
  // at least `Step` (and the room at least length + Step).
  template <std::size_t Step>
  static void copy_in_steps(std::uint8_t* out, const std::uint8_t* from, std::size_t length) {
    std::uint8_t* const stop = out + length;
    do {
      std::memcpy(out, from, Step);
      out += Step;
      from += Step;
    } while (out < stop);
  }

  static void copy_match(std::uint8_t* out, std::size_t length, std::size_t distance,
                         std::size_t room) {
    const std::uint8_t* from = out - distance;
    if (distance >= 16 && room >= length + 16) {
      copy_in_steps<16>(out, from, length);
    } else if (distance >= 8 && room >= length + 8) {
      copy_in_steps<8>(out, from, length);
    } else if (distance == 1) {
      std::memset(out, out[-1], length);
    } else {
      for (std::size_t i = 0; i < length; ++i) out[i] = from[i];
    }
  }

  BitReader bits_;
  std::uint8_t* const begin_;
  std::uint8_t* pos_;
  std::uint8_t* const end_;
  CodeLengthCode code_lengths_;
  LiteralCode literals_;
  DistanceCode distances_;
};

}  // namespace

bool inflate_exact(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) {
  Inflater inflater(in, out);
  return inflater.run();
}

}  // namespace tavrel::doc_parse
