#include "doc-parse/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

namespace tavrel::doc_parse {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A raw deflate stream of `data` as zlib writes it with these settings.
Bytes deflate_raw(const Bytes& data, int level, int strategy = Z_DEFAULT_STRATEGY,
                  int mem_level = 8) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, mem_level, strategy), Z_OK);
  Bytes out(deflateBound(&stream, data.size()) + 16);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.avail_in = static_cast<uInt>(data.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

// What zlib makes of `in` when it must fill exactly `size` bytes and use every input byte: the
// output on success, nothing otherwise.
std::optional<Bytes> zlib_exact(const Bytes& in, std::size_t size) {
  z_stream stream{};
  if (inflateInit2(&stream, -MAX_WBITS) != Z_OK) return std::nullopt;
  Bytes out(size);
  stream.next_in = const_cast<Bytef*>(in.data());
  stream.avail_in = static_cast<uInt>(in.size());
  stream.next_out = out.data();
  stream.avail_out = static_cast<uInt>(out.size());
  const int status = inflate(&stream, Z_FINISH);
  const bool whole = status == Z_STREAM_END && stream.avail_in == 0 && stream.avail_out == 0;
  inflateEnd(&stream);
  if (!whole) return std::nullopt;
  return out;
}

std::optional<Bytes> ours_exact(const Bytes& in, std::size_t size) {
  Bytes out(size);
  if (!inflate_exact(in, out)) return std::nullopt;
  return out;
}

// Inputs that reach every way of producing output: literals only, runs (distance 1), short
// periods (distances below the eight-byte copy), long matches up to 258 bytes, distances up to
// the whole window, and data that does not compress.
std::vector<std::pair<std::string, Bytes>> samples() {
  std::mt19937 random(12);
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("empty", Bytes{});
  out.emplace_back("one byte", Bytes{'x'});
  Bytes run(100000, 'a');
  out.emplace_back("run", run);
  for (std::size_t period : {2, 3, 5, 7, 8, 9, 15, 16, 17, 300}) {
    Bytes periodic(20000 + period);
    for (std::size_t i = 0; i < periodic.size(); ++i) periodic[i] = static_cast<std::uint8_t>('a' + i % period * 7 % 26);
    out.emplace_back("period " + std::to_string(period), periodic);
  }
  Bytes text;
  const char* words[] = {"<w:p>", "<w:r>", "<w:t>", "lorem ", "ipsum ", "dolor ", "</w:t></w:r>",
                         "</w:p>\n", "w:val=\"", "1F3864\"/>", "sit amet, consectetur "};
  while (text.size() < 300000) {
    const std::string_view word = words[random() % std::size(words)];
    text.insert(text.end(), word.begin(), word.end());
  }
  out.emplace_back("text", text);
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(random());
  out.emplace_back("noise", noise);
  Bytes far(80000);  // noise repeated a whole window later
  for (std::size_t i = 0; i < 40000; ++i) far[i] = static_cast<std::uint8_t>(random());
  for (std::size_t i = 40000; i < far.size(); ++i) far[i] = far[i - 32768];
  out.emplace_back("distance 32768", far);
  Bytes skewed(200000);  // few symbols, some very rare: codes of up to 15 bits
  for (std::size_t i = 0; i < skewed.size(); ++i) {
    const unsigned r = static_cast<unsigned>(random());
    skewed[i] = static_cast<std::uint8_t>(r % 4096 == 0 ? r >> 24 : r % 3);
  }
  out.emplace_back("skewed", skewed);
  return out;
}

struct Setting {
  const char* name;
  int level;
  int strategy;
  int mem_level;
};

constexpr Setting kSettings[] = {
    {"stored", 0, Z_DEFAULT_STRATEGY, 8},     {"fastest", 1, Z_DEFAULT_STRATEGY, 8},
    {"default", 6, Z_DEFAULT_STRATEGY, 8},    {"best", 9, Z_DEFAULT_STRATEGY, 9},
    {"fixed codes", 6, Z_FIXED, 8},           {"Huffman only", 6, Z_HUFFMAN_ONLY, 8},
    {"runs only", 6, Z_RLE, 8},               {"small blocks", 6, Z_DEFAULT_STRATEGY, 1},
};

TEST(Inflate, DecodesWhatZlibWritesWithEverySetting) {
  for (const auto& [name, data] : samples()) {
    for (const Setting& setting : kSettings) {
      const Bytes stream = deflate_raw(data, setting.level, setting.strategy, setting.mem_level);
      EXPECT_EQ(ours_exact(stream, data.size()), std::optional(data)) << name << ", " << setting.name;
    }
  }
}

// The output must be exactly the declared size and the stream must end in the input's last
// byte: one byte of output more or less, a byte after the stream, or any cut of it fails.
TEST(Inflate, TakesOnlyAWholeStreamOfTheExactSize) {
  Bytes data;
  for (int i = 0; i < 5000; ++i) data.push_back(static_cast<std::uint8_t>("deflate "[i % 8] + i / 700));
  for (const Setting& setting : kSettings) {
    const Bytes stream = deflate_raw(data, setting.level, setting.strategy, setting.mem_level);
    SCOPED_TRACE(setting.name);
    EXPECT_TRUE(ours_exact(stream, data.size()));
    EXPECT_FALSE(ours_exact(stream, data.size() - 1));
    EXPECT_FALSE(ours_exact(stream, data.size() + 1));
    Bytes longer = stream;
    longer.push_back(0);
    EXPECT_FALSE(ours_exact(longer, data.size()));
    for (std::size_t cut = 0; cut < stream.size(); ++cut) {
      EXPECT_FALSE(ours_exact(Bytes(stream.begin(), stream.begin() + static_cast<std::ptrdiff_t>(cut)), data.size())) << cut;
    }
  }
}

// Damaged streams, compared with zlib: flipped bits and bytes anywhere, and many in the first
// bytes where a dynamic block describes its codes (over-subscribed, incomplete and empty code
// sets, bad repeats, too many symbols). Whatever zlib refuses is refused, and whatever it takes
// is decoded to the same bytes; under the address sanitizer this also shows that no damage
// makes the decoder read or write outside its spans.
TEST(Inflate, AgreesWithZlibOnDamagedStreams) {
  std::mt19937 random(99);
  std::vector<std::pair<std::string, Bytes>> inputs = samples();
  int accepted = 0, refused = 0;
  for (const auto& [name, data] : inputs) {
    if (data.size() < 2) continue;
    const Bytes small(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 3000)));
    for (const Setting& setting : kSettings) {
      const Bytes stream = deflate_raw(small, setting.level, setting.strategy, setting.mem_level);
      for (int trial = 0; trial < 150; ++trial) {
        Bytes damaged = stream;
        const int flips = 1 + static_cast<int>(random() % 3);
        for (int f = 0; f < flips; ++f) {
          const std::size_t reach = trial % 2 == 0 ? std::min<std::size_t>(damaged.size(), 40) : damaged.size();
          const std::size_t at = random() % reach;
          if (random() % 2 == 0) {
            damaged[at] ^= static_cast<std::uint8_t>(1u << (random() % 8));
          } else {
            damaged[at] = static_cast<std::uint8_t>(random());
          }
        }
        // The declared size is sometimes off as well, as a damaged directory's would be.
        const std::size_t size = trial % 7 == 0 ? small.size() + random() % 64 : small.size();
        const std::optional<Bytes> expected = zlib_exact(damaged, size);
        ASSERT_EQ(ours_exact(damaged, size), expected) << name << ", " << setting.name << ", trial " << trial;
        (expected ? accepted : refused) += 1;
      }
    }
  }
  // Both outcomes were exercised.
  EXPECT_GT(accepted, 100);
  EXPECT_GT(refused, 1000);
}

// Streams written bit by bit, for the cases zlib's writer never produces.
class BitWriter {
 public:
  void put(unsigned value, unsigned bits) {
    for (unsigned i = 0; i < bits; ++i) put_bit((value >> i) & 1);
  }
  // A Huffman code, sent from its first (most significant) bit on.
  void put_code(unsigned code, unsigned length) {
    for (unsigned i = length; i-- > 0;) put_bit((code >> i) & 1);
  }
  Bytes bytes() const { return bytes_; }

 private:
  void put_bit(unsigned bit) {
    if (used_ % 8 == 0) bytes_.push_back(0);
    bytes_.back() |= static_cast<std::uint8_t>(bit << (used_ % 8));
    ++used_;
  }
  Bytes bytes_;
  std::size_t used_ = 0;
};

// A dynamic block header. The code-length alphabet's symbols 0 to 7 get codes of three bits (a
// complete code whose canonical codes are the symbols themselves), so each code length of up
// to 7 is sent as itself in three bits.
void put_dynamic_header(BitWriter& out, const std::vector<unsigned>& literal_lengths,
                        const std::vector<unsigned>& distance_lengths) {
  out.put(1, 1);  // the last block
  out.put(2, 2);
  out.put(static_cast<unsigned>(literal_lengths.size() - 257), 5);
  out.put(static_cast<unsigned>(distance_lengths.size() - 1), 5);
  // Code-length code lengths in their sending order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2 14 1
  // 15: symbols 0-7 get length 3, all others 0; nineteen are sent.
  const unsigned order[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  out.put(19 - 4, 4);
  for (unsigned symbol : order) out.put(symbol < 8 ? 3 : 0, 3);
  for (unsigned length : literal_lengths) out.put_code(length, 3);
  for (unsigned length : distance_lengths) out.put_code(length, 3);
}

// Canonical codes for a set of lengths (RFC 1951, 3.2.2).
std::vector<unsigned> canonical_codes(const std::vector<unsigned>& lengths) {
  unsigned count[16] = {}, next[16] = {};
  for (unsigned length : lengths) ++count[length];
  count[0] = 0;
  for (unsigned bits = 1, code = 0; bits < 16; ++bits) {
    code = (code + count[bits - 1]) << 1;
    next[bits] = code;
  }
  std::vector<unsigned> codes(lengths.size());
  for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
    if (lengths[symbol] != 0) codes[symbol] = next[lengths[symbol]]++;
  }
  return codes;
}

constexpr unsigned kNone = 99;

TEST(Inflate, CodeSetsAsZlibJudgesThem) {
  // Literals 'a' and 'b', a length code, the end of block: two-bit codes (complete).
  std::vector<unsigned> literals(258, 0);
  literals['a'] = 2;
  literals['b'] = 2;
  literals[256] = 2;
  literals[257] = 2;  // length 3
  const std::vector<unsigned> literal_codes = canonical_codes(literals);
  struct Case {
    const char* name;
    std::vector<unsigned> distances;
    unsigned distance_symbol;  // the distance sent after "ab" and a length of 3, or none
    std::string text;          // what the symbols spell
    bool valid;
  };
  const Case cases[] = {
      // A single distance code of one bit is incomplete, and still allowed.
      {"one distance code", {0, 1}, 1, "ababa", true},
      {"two distance codes", {1, 1}, 1, "ababa", true},
      // No distance codes at all: a block of literals only is fine, a match is not.
      {"no distance codes, no match", {0}, kNone, "ab", true},
      {"no distance codes, a match", {0}, 0, "ababa", false},
      // Incomplete beyond a single code, or over-subscribed: refused before any symbol.
      {"incomplete distance code", {1, 2}, kNone, "ab", false},
      {"over-subscribed distance code", {1, 1, 1}, kNone, "ab", false},
  };
  for (const Case& c : cases) {
    BitWriter out;
    put_dynamic_header(out, literals, c.distances);
    out.put_code(literal_codes['a'], 2);
    out.put_code(literal_codes['b'], 2);
    if (c.distance_symbol != kNone) {
      out.put_code(literal_codes[257], 2);
      const std::vector<unsigned> distance_codes = canonical_codes(c.distances);
      const unsigned symbol = c.distance_symbol;
      // Distance symbol 1 is distance 2; with no codes, a bit that no code carries.
      if (c.distances[symbol] != 0) {
        out.put_code(distance_codes[symbol], c.distances[symbol]);
      } else {
        out.put(0, 1);
      }
    }
    out.put_code(literal_codes[256], 2);
    const Bytes stream = out.bytes();
    const std::optional<Bytes> ours = ours_exact(stream, c.text.size());
    EXPECT_EQ(ours.has_value(), c.valid) << c.name;
    if (ours) {
      EXPECT_EQ(std::string(ours->begin(), ours->end()), c.text) << c.name;
    }
    EXPECT_EQ(ours, zlib_exact(stream, c.text.size())) << c.name;
  }
}

TEST(Inflate, RefusesWhatNoStreamMayHold) {
  // Fixed codes: literal 'a' is 0x30 + 'a' in eight bits; a match of length 3 is code 257 (seven
  // bits, 0000001); distance codes are five bits.
  const auto fixed = [](unsigned distance_code, bool repeat_first) {
    BitWriter out;
    out.put(1, 1);
    out.put(1, 2);
    if (!repeat_first) out.put_code(0x30 + 'a', 8);
    out.put_code(1, 7);
    out.put_code(distance_code, 5);
    out.put_code(0, 7);  // end of block
    return out.bytes();
  };
  EXPECT_TRUE(ours_exact(fixed(0, false), 4));         // "a" then three copies of it
  EXPECT_FALSE(ours_exact(fixed(1, false), 4));        // distance 2 reaches before the start
  EXPECT_FALSE(ours_exact(fixed(0, true), 3));         // a match with nothing before it
  EXPECT_FALSE(ours_exact(fixed(30, false), 4));       // distance codes 30 and 31 do not exist
  EXPECT_FALSE(ours_exact(fixed(31, false), 4));
  {
    BitWriter out;  // literal/length code 286 (eight bits, 11000110) exists only to fill the code
    out.put(1, 1);
    out.put(1, 2);
    out.put_code(0xC6, 8);
    EXPECT_FALSE(ours_exact(out.bytes(), 3));
  }
  {
    BitWriter out;  // block type 3
    out.put(1, 1);
    out.put(3, 2);
    EXPECT_FALSE(ours_exact(out.bytes(), 0));
  }
  for (const bool matching : {true, false}) {
    BitWriter out;  // a stored block whose length's complement does not match
    out.put(1, 1);
    out.put(0, 2);
    out.put(0, 5);
    out.put(3, 16);
    out.put(matching ? 0xFFFC : 0xFFFD, 16);
    for (char c : std::string("abc")) out.put(static_cast<unsigned char>(c), 8);
    EXPECT_EQ(ours_exact(out.bytes(), 3).has_value(), matching);
  }
  {
    // A dynamic block without an end-of-block code.
    std::vector<unsigned> literals(257, 0);
    literals['a'] = 1;
    literals['b'] = 1;
    BitWriter out;
    put_dynamic_header(out, literals, {1, 1});
    out.put(0, 8);
    EXPECT_FALSE(ours_exact(out.bytes(), 1));
    EXPECT_EQ(zlib_exact(out.bytes(), 1), std::nullopt);
  }
}

}  // namespace
}  // namespace tavrel::doc_parse
