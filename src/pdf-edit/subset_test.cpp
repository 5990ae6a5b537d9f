/*
 * Builds small TrueType fonts in memory, passes them through subset_font(), write_font_file() and
 * build_cmap(), and checks the bytes that come back. A font starts as a FontSpec, becomes a
 * tag-to-bytes map in font_tables(), where a test can still damage one table, and is laid out as a
 * file by sfnt_file() or collection(). subset_of() parses a result with sfnt::Face and keeps the
 * bytes next to the face, so that later reads stay valid. The character map tests read
 * build_cmap() output both at fixed offsets and through sfnt::CharMap. The last test uses fonts
 * installed on the system and is skipped when one is absent.
 */
#include "pdf-edit/subset.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "pdf-edit/testing/checksum.hpp"

namespace tavrel::pdf_edit::subset {
namespace {

using Bytes = std::vector<std::uint8_t>;
using sfnt::tag;
using sfnt::View;
using testing::word_sum;

// ---------------------------------------------------------------------------------------------
// Small fonts built field by field, so a test shows a fault with a face it fully controls
// ---------------------------------------------------------------------------------------------

struct Out {
  Bytes b;
  // Keeps the low 8 bits, which lets u16() and u32() pass shifted values without masking:
  // u16(0x1234) appends 0x12, then 0x34. Returning *this allows the chained calls below.
  Out& u8(std::uint32_t v) {
    b.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Out& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
  Out& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
  Out& raw(const Bytes& bytes) {
    b.insert(b.end(), bytes.begin(), bytes.end());
    return *this;
  }
  Out& zeros(std::size_t n) {
    b.insert(b.end(), n, 0);
    return *this;
  }
};

using TableMap = std::map<std::string, Bytes>;

// Big-endian packing of four characters, so "head" gives 0x68656164. Each char goes through
// uint8_t first, because a negative char would otherwise spread its sign bit over the higher
// bytes.
std::uint32_t tag_value(const std::string& t) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

// An sfnt file of the tables (or a collection holding it as face `index` after dummy faces
// that repeat it); the directory is written without checksums, which the reader never checks.
Bytes sfnt_file(const TableMap& tables, std::size_t base = 0) {
  Out o;
  o.u32(0x00010000).u16(static_cast<std::uint32_t>(tables.size())).u16(0).u16(0).u16(0);
  // Table offsets count from the start of the whole file, so base shifts them when a collection
  // header comes first. With six tables and base 0 the data starts at 12 + 16 * 6 = 108.
  std::size_t offset = base + 12 + 16 * tables.size();
  Bytes data;
  // The map hands out its tags in ascending byte order, the order an sfnt directory has to have.
  for (const auto& [name, bytes] : tables) {
    o.u32(tag_value(name))
        .u32(0)
        .u32(static_cast<std::uint32_t>(offset))
        .u32(static_cast<std::uint32_t>(bytes.size()));
    // The record above holds the unpadded length; the padding only brings the next table to a
    // multiple of 4. A 5-byte table is listed as 5 and takes up 8.
    data.insert(data.end(), bytes.begin(), bytes.end());
    while (data.size() % 4) data.push_back(0);
    offset = base + 12 + 16 * tables.size() + data.size();
  }
  return o.raw(data).b;
}

// The face offsets in the header are all equal, so every index leads to the same directory. For 3
// faces it lies at 12 + 4 * 3 = 24, and the same number goes to sfnt_file() as base to keep the
// table offsets right.
Bytes collection(const TableMap& tables, std::uint32_t faces) {
  const std::size_t header = 12 + 4 * std::size_t{faces};
  Out o;
  o.u32(tag("ttcf")).u32(0x00010000).u32(faces);
  for (std::uint32_t i = 0; i < faces; ++i) o.u32(static_cast<std::uint32_t>(header));
  return o.raw(sfnt_file(tables, header)).b;
}

// The bytes after the contour count are filler, there to recognise the glyph by: simple_glyph(5,
// 2) gives 0 0 2 2 2. A size of 0 or 1 has no room for the count and keeps the fill.
Bytes simple_glyph(std::size_t size, std::uint8_t fill) {
  Bytes g(size, fill);
  if (size >= 2) g[0] = g[1] = 0;  // numberOfContours 0: a simple glyph
  return g;
}

// One component record in short form. The flag bits used here are those of the glyf table: 0x01
// for 16-bit arguments, 0x08 for one scale, 0x40 for separate x and y scales, 0x80 for a 2x2
// matrix and 0x20 for "another record follows".
struct Component {
  std::uint16_t glyph;
  std::uint8_t flags;  // kMore is added by composite() where needed
};

// A composite glyph: the 10-byte header, then one record per component with the argument and
// scale bytes its flags announce.
Bytes composite(const std::vector<Component>& parts) {
  Out o;
  // 0xFFFF is -1 as a signed contour count, and a negative count marks a composite. The 8 zero
  // bytes are the bounding box.
  o.u16(0xFFFF).zeros(8);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::uint8_t flags = parts[i].flags;
    // Set on every record but the last. A caller can put 0x20 on the last part itself to announce
    // a record that is not there.
    if (i + 1 < parts.size()) flags |= 0x20;
    o.u16(flags).u16(parts[i].glyph);
    // A record is 4 bytes of flags and glyph id, 2 or 4 of arguments, and 0, 2, 4 or 8 of scale.
    // Flags 0x01 make 8 bytes, 0x40 make 10 and 0x80 make 14.
    o.zeros((flags & 0x01) ? 4 : 2);
    if (flags & 0x08) {
      o.zeros(2);
    } else if (flags & 0x40) {
      o.zeros(4);
    } else if (flags & 0x80) {
      o.zeros(8);
    }
  }
  return o.b;
}

// Recipe for a test face. The defaults give a face that can be subset once glyphs are added; a
// test changes the one property it is about.
struct FontSpec {
  std::vector<Bytes> glyphs;
  std::uint16_t h_metrics = 0;  // 0: one record per glyph
  bool short_loca = false;
  // These three sizes are applied after the fields are written: a smaller one cuts off the last
  // fields, a larger one appends filler bytes.
  std::size_t head_size = 54;
  std::size_t hhea_size = 36;
  std::size_t maxp_size = 6;
  std::optional<Bytes> post;
  // Added unchanged, but a tag that font_tables() builds itself replaces the entry given here.
  TableMap extra;
};

// Both metrics depend on the glyph id, so a value taken from a neighbouring glyph shows up as a
// wrong number. Glyph 5 has advance 505 and left side bearing -15.
std::uint16_t advance_of(std::size_t g) { return static_cast<std::uint16_t>(500 + g); }
std::int16_t lsb_of(std::size_t g) { return static_cast<std::int16_t>(-10 - int(g)); }

TableMap font_tables(const FontSpec& spec) {
  const std::size_t n = spec.glyphs.size();
  const std::uint16_t h_metrics = spec.h_metrics ? spec.h_metrics : static_cast<std::uint16_t>(n);
  Out glyf, loca;
  for (const Bytes& g : spec.glyphs) {
    if (spec.short_loca) {
      // The short format stores half the byte offset, which only works if every glyph starts at an
      // even position; the pad byte added below sees to that.
      loca.u16(static_cast<std::uint32_t>(glyf.b.size() / 2));
    } else {
      loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
    }
    glyf.raw(g);
    if (spec.short_loca && glyf.b.size() % 2) glyf.u8(0);
  }
  // The loca table has one entry more than there are glyphs, because a glyph's end is the start of
  // the next. This last entry closes the final glyph.
  if (spec.short_loca) {
    loca.u16(static_cast<std::uint32_t>(glyf.b.size() / 2));
  } else {
    loca.u32(static_cast<std::uint32_t>(glyf.b.size()));
  }
  Out hmtx;
  // The first h_metrics glyphs get a 4-byte record of advance and bearing, the others a 2-byte
  // bearing alone. 600 glyphs with 300 records take 300 * 4 + 300 * 2 = 1800 bytes.
  for (std::size_t g = 0; g < n; ++g) {
    if (g < h_metrics) hmtx.u16(advance_of(g));
    hmtx.u16(static_cast<std::uint16_t>(lsb_of(g)));
  }
  Out head;
  // The checksum adjustment holds a stale value on purpose: a subset that copied it, or summed it
  // into head's checksum, would fail the checksum test.
  head.u32(0x00010000).u32(0x00012345).u32(0xDEADBEEF).u32(0x5F0F3CF5).u16(0).u16(1000);
  // These fields bring head to 54 bytes. The loca format lies at byte 50, 0 for short and 1 for
  // long, and must agree with how loca was written above.
  head.zeros(16).u16(0).u16(0).u16(900).u16(800).zeros(6).u16(spec.short_loca ? 0 : 1).u16(0);
  head.b.resize(spec.head_size, 0x77);
  Out hhea;
  // The number of metric records is the last field, at byte 34 of 36. 0xFF38 is the descender,
  // -200.
  hhea.u32(0x00010000).u16(800).u16(0xFF38).zeros(26).u16(h_metrics);
  hhea.b.resize(spec.hhea_size, 0x66);
  Out maxp;
  maxp.u32(0x00010000).u16(static_cast<std::uint32_t>(n));
  maxp.b.resize(spec.maxp_size, 0x55);
  // Starting from the extra tables and assigning the built ones afterwards is what gives the built
  // ones precedence.
  TableMap t = spec.extra;
  t["glyf"] = glyf.b;
  t["loca"] = loca.b;
  t["hmtx"] = hmtx.b;
  t["head"] = head.b;
  t["hhea"] = hhea.b;
  t["maxp"] = maxp.b;
  if (spec.post) t["post"] = *spec.post;
  return t;
}

Bytes font_of(const FontSpec& spec) { return sfnt_file(font_tables(spec)); }

// Glyphs 0..n-1, glyph g of 2 + g bytes filled with g (odd sizes for even g).
FontSpec plain_font(std::size_t n) {
  FontSpec spec;
  // Glyph g is 3 + g bytes long, two zeros and then g as filler, so both its length and its
  // content tell which glyph it is. The filler wraps at 256: glyph 500 is 503 bytes filled with
  // 244.
  for (std::size_t g = 0; g < n; ++g) spec.glyphs.push_back(simple_glyph(3 + g, std::uint8_t(g)));
  return spec;
}

// ---------------------------------------------------------------------------------------------
// Reading a subset back
// ---------------------------------------------------------------------------------------------

struct Parsed {
  // The face reads from these bytes, so both live and die together and the file must not be
  // changed after parsing.
  Bytes file;
  sfnt::Face face;

  // Taking an array of exactly 5 chars makes a tag literal of the wrong length fail to compile. A
  // missing table is recorded as a failure and gives an empty view, so the test can carry on and
  // report the rest.
  View table(const char (&name)[5]) const {
    const auto t = face.table(tag(name));
    EXPECT_TRUE(t) << name;
    return t.value_or(View());
  }
  std::uint32_t glyph_count() const { return face.num_glyphs(); }
  // The glyph's bytes through the subset's own (long) loca.
  Bytes glyph(std::uint16_t g) const {
    // Entries g and g + 1 bound the glyph. Equal offsets give an empty result, which is how a
    // dropped glyph that still holds its id appears.
    const View loca = table("loca");
    const std::size_t start = loca.u32_or0(4 * std::size_t{g});
    const std::size_t end = loca.u32_or0(4 * std::size_t{g} + 4);
    const auto bytes = table("glyf").sub(start, end - start);
    EXPECT_TRUE(bytes);
    if (!bytes) return {};
    return Bytes(bytes->bytes().begin(), bytes->bytes().end());
  }
  std::vector<std::string> tags() const {
    std::vector<std::string> out;
    for (const auto& r : face.tables()) {
      out.push_back({char(r.tag >> 24), char(r.tag >> 16), char(r.tag >> 8), char(r.tag)});
    }
    return out;
  }
};

// The subset parsed back; the file is kept alive in the result.
std::unique_ptr<Parsed> subset_of(const Bytes& font, const GlyphMap& map, std::uint32_t index = 0) {
  // A refusal by subset_font() comes back as null without a failure of its own, so callers need
  // ASSERT_TRUE before they use the result. A subset that does not parse is a failure here as well
  // as null.
  auto out = subset_font(font, index, map);
  if (!out) return nullptr;
  auto parsed = std::make_unique<Parsed>(Parsed{std::move(*out), {}});
  // Parsed from the bytes in their final home rather than from out, which does not outlive this
  // function. The index is 0 whatever face was asked for, because the result is a single font.
  auto face = sfnt::Face::parse(parsed->file, 0);
  EXPECT_TRUE(face) << "subset does not parse";
  if (!face) return nullptr;
  parsed->face = *face;
  return parsed;
}

// Copies a view into a vector, which can be compared and sliced directly.
Bytes bytes_of(View v) { return Bytes(v.bytes().begin(), v.bytes().end()); }

// ---------------------------------------------------------------------------------------------
// Glyph set and glyph tables
// ---------------------------------------------------------------------------------------------

TEST(Subset, EmptyMapKeepsGlyphZeroAlone) {
  const Bytes font = font_of(plain_font(5));
  const auto s = subset_of(font, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->glyph_count(), 1U);
  // Two long entries, the start and the end of glyph 0.
  EXPECT_EQ(s->table("loca").size(), 8U);
  EXPECT_EQ(s->table("hmtx").size(), 4U);
  EXPECT_EQ(s->table("hhea").u16_or0(34), 1U);
  EXPECT_EQ(s->glyph(0), Bytes({0, 0, 0, 0}));  // 3 bytes padded to 4

  // Only the closing segment: segCount 1, searchRange 2, entrySelector 0, rangeShift 0.
  const View cmap = s->table("cmap");
  EXPECT_EQ(cmap.u16_or0(2), 1U);
  // The format 4 subtable starts at 12, after the 4-byte cmap header and one 8-byte encoding
  // record. Its length of 24 is 16 fixed bytes and 8 for the one segment.
  const View f4 = *cmap.sub(12, cmap.size() - 12);
  // format, length, language, segCountX2, searchRange, entrySelector, rangeShift, endCode,
  // reservedPad, startCode, idDelta, idRangeOffset.
  const std::vector<std::uint16_t> expected = {4, 24, 0, 2, 2, 0, 0, 0xFFFF, 0, 0xFFFF, 1, 0};
  ASSERT_EQ(f4.size(), 2 * expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(f4.u16_or0(2 * i), expected[i]) << i;

  // The eight built tables, sorted: 8, 128, 3, 0.
  EXPECT_EQ(s->tags(), (std::vector<std::string>{"cmap", "glyf", "head", "hhea", "hmtx", "loca",
                                                 "maxp", "post"}));
  const View file(s->file);
  EXPECT_EQ(file.u32_or0(0), 0x00010000U);
  // The three fields after the table count derive from it: the largest power of two not above the
  // count times 16, the exponent of that power, and what is left of count * 16. For 8 tables that
  // is 8 * 16 = 128, 3 and 128 - 128 = 0.
  EXPECT_EQ(file.u16_or0(4), 8U);
  EXPECT_EQ(file.u16_or0(6), 128U);
  EXPECT_EQ(file.u16_or0(8), 3U);
  EXPECT_EQ(file.u16_or0(10), 0U);
}

TEST(Subset, GlyphIdsStayWithTheirMetrics) {
  // 600 glyphs, long metrics for the first 300 only: the rest share the last advance and take
  // their left side bearings from the array after the records.
  FontSpec spec = plain_font(600);
  spec.h_metrics = 300;
  const Bytes font = font_of(spec);
  const auto s = subset_of(font, {{500, U'x'}});
  ASSERT_TRUE(s);
  // The highest kept id decides the count: keeping glyph 500 gives ids 0 to 500. The ids are not
  // renumbered, so the unused ones between stay as empty glyphs.
  ASSERT_EQ(s->glyph_count(), 501U);
  EXPECT_EQ(s->table("hhea").u16_or0(34), 501U);
  EXPECT_EQ(s->table("maxp").u16_or0(4), 501U);
  // 501 glyphs need 502 offsets.
  EXPECT_EQ(s->table("loca").size(), 4U * 502);
  EXPECT_EQ(s->glyph(0).size(), 4U);
  const Bytes g500 = s->glyph(500);
  ASSERT_EQ(g500.size(), 504U);  // 503 bytes and one pad byte
  EXPECT_EQ(g500[2], 500 % 256);
  for (std::uint16_t g = 1; g < 500; ++g) ASSERT_TRUE(s->glyph(g).empty()) << g;

  const View hmtx = s->table("hmtx");
  // The subset gives every glyph a full 4-byte record, unlike the source, where the bearings from
  // glyph 300 on stand alone.
  ASSERT_EQ(hmtx.size(), 4U * 501);
  // Samples both sides of the place where the source's full records end. Glyph 300 has to take the
  // advance of glyph 299, which is 799, but its own bearing of -310.
  for (std::uint16_t g : {0, 1, 299, 300, 499, 500}) {
    EXPECT_EQ(hmtx.u16_or0(4 * g), advance_of(std::min<std::size_t>(g, 299))) << g;
    EXPECT_EQ(hmtx.i16_or0(4 * g + 2), lsb_of(g)) << g;
  }
  // Each kept glyph keeps its id in the character map too.
  EXPECT_EQ(sfnt::CharMap(s->face).glyph(s->file, U'x'), 500);
}

TEST(Subset, CompositesBringTheirComponents) {
  // Glyph 1 is made of 2 (itself made of 3) and 4, each record with different argument and
  // scale sizes, so a wrong record length loses a later component. Glyph 6 and 7 refer to each
  // other. Components past numGlyphs are dropped without giving up.
  FontSpec spec = plain_font(10);
  // The record lengths are 8, 8, 10, 14 and 6 bytes, so the glyph has 10 + 46 = 56 bytes. That is
  // even, and the subset adds no pad byte that would spoil the byte comparison below.
  spec.glyphs[1] = composite({{2, 0x01}, {9999, 0x08}, {4, 0x40}, {8, 0x80}, {5, 0x00}});
  spec.glyphs[2] = composite({{3, 0x00}});
  // The pair forms a cycle, so the walk over components finishes only if a glyph already kept is
  // not visited again.
  spec.glyphs[6] = composite({{7, 0x00}});
  spec.glyphs[7] = composite({{6, 0x01}});
  const Bytes font = font_of(spec);
  const auto s = subset_of(font, {{1, U'A'}, {6, U'B'}});
  ASSERT_TRUE(s);
  // Glyph 8, reached only as a component, is the highest one kept. Glyph 9 is unused and falls off
  // the end.
  EXPECT_EQ(s->glyph_count(), 9U);
  for (std::uint16_t g : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
    EXPECT_FALSE(s->glyph(g).empty()) << g;
  }
  EXPECT_EQ(s->glyph(1), spec.glyphs[1]);  // copied unchanged
  // Components get no character of their own.
  const sfnt::CharMap cmap(s->face);
  EXPECT_EQ(cmap.glyph(s->file, U'A'), 1);
  EXPECT_EQ(cmap.glyph(s->file, U'B'), 6);
  // A and B are neighbouring characters but map to glyphs 1 and 6, so they cannot share a segment.
  // The field read is segCountX2, 6 bytes into the subtable at 12.
  EXPECT_EQ(s->table("cmap").u16_or0(12 + 6), 2U * 3);  // segCount 3: A, B, closing
}

TEST(Subset, ShortLocaBecomesLongWithEvenOffsets) {
  FontSpec spec = plain_font(6);
  spec.short_loca = true;
  const Bytes font = font_of(spec);
  const auto s = subset_of(font, {{1, U'a'}, {2, U'b'}, {4, U'c'}});
  ASSERT_TRUE(s);
  // Byte 50 of head is the loca format, and 1 means long offsets. It has to change together with
  // loca itself, or a reader would misread every offset.
  EXPECT_EQ(s->table("head").i16_or0(50), 1);
  const View loca = s->table("loca");
  // Glyph 4 is the highest kept, so there are 5 glyphs and 6 offsets. Glyph 5 of the source is
  // gone.
  ASSERT_EQ(loca.size(), 4U * 6);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(loca.u32_or0(4 * i) % 2, 0U) << i;
  // Through the short source loca, glyph 2 is 5 bytes and a pad byte the source had already.
  EXPECT_EQ(s->glyph(2), (Bytes{0, 0, 2, 2, 2, 0}));
  EXPECT_TRUE(s->glyph(3).empty());
}

TEST(Subset, OddGlyphsArePaddedToEvenOffsets) {
  const Bytes font = font_of(plain_font(4));  // long loca, sizes 3, 4, 5, 6
  const auto s = subset_of(font, {{1, U'a'}, {2, U'b'}, {3, U'c'}});
  ASSERT_TRUE(s);
  const View loca = s->table("loca");
  // The sizes 3, 4, 5 and 6 are rounded up to 4, 4, 6 and 6, and the offsets are their running
  // sum.
  const std::vector<std::uint32_t> offsets = {0, 4, 8, 14, 20};
  for (std::size_t i = 0; i < offsets.size(); ++i) EXPECT_EQ(loca.u32_or0(4 * i), offsets[i]);
  EXPECT_EQ(s->glyph(2), (Bytes{0, 0, 2, 2, 2, 0}));
}

TEST(Subset, SameCharacterOnTwoGlyphsMapsTheHigher) {
  const Bytes font = font_of(plain_font(8));
  // The map runs from glyph to character, so two glyphs can claim the same character while a cmap
  // can name only one of them.
  const auto s = subset_of(font, {{3, U'q'}, {6, U'q'}, {2, U'r'}});
  ASSERT_TRUE(s);
  const sfnt::CharMap cmap(s->face);
  EXPECT_EQ(cmap.glyph(s->file, U'q'), 6);
  EXPECT_EQ(cmap.glyph(s->file, U'r'), 2);
  EXPECT_FALSE(s->glyph(3).empty());  // still kept, only not mapped
}

TEST(Subset, FixedTablesAreCutOrKept) {
  FontSpec spec = plain_font(3);
  // The sizes exceed the fixed 54 and 36 bytes of head and hhea, whose tails must be cut. The
  // 32-byte maxp has to survive whole, with only its glyph count rewritten.
  spec.head_size = 60;
  spec.hhea_size = 40;
  spec.maxp_size = 32;
  const Bytes font = font_of(spec);
  const auto s = subset_of(font, {{2, U'z'}});
  ASSERT_TRUE(s);
  const View head = s->table("head");
  ASSERT_EQ(head.size(), 54U);
  EXPECT_EQ(head.u32_or0(4), 0x00012345U);   // fontRevision kept
  EXPECT_EQ(head.u32_or0(12), 0x5F0F3CF5U);  // magic kept
  EXPECT_EQ(s->table("hhea").size(), 36U);
  const View maxp = s->table("maxp");
  ASSERT_EQ(maxp.size(), 32U);
  EXPECT_EQ(maxp.u16_or0(4), 3U);
  // The last filler byte from font_tables() shows that maxp was not shortened to 6 bytes.
  EXPECT_EQ(maxp.u8(31), 0x55);
}

TEST(Subset, PostKeepsOnlyItsFixedFields) {
  Bytes source_post(40);
  // Each byte holds its position plus one, so bytes 4 to 15 must read 5 to 16 and a copy that is
  // off by one is noticed.
  for (std::size_t i = 0; i < source_post.size(); ++i) source_post[i] = std::uint8_t(i + 1);
  struct Case {
    std::optional<Bytes> post;
    Bytes fields;  // bytes 4 to 15 expected
  };
  // In order: no post table, one a byte short of the 16 needed and therefore treated as absent,
  // one longer than needed, and one of exactly 16 bytes.
  const Case cases[] = {
      {std::nullopt, Bytes(12, 0)},
      {Bytes(15, 9), Bytes(12, 0)},
      {source_post, Bytes(source_post.begin() + 4, source_post.begin() + 16)},
      {Bytes(source_post.begin(), source_post.begin() + 16),
       Bytes(source_post.begin() + 4, source_post.begin() + 16)},
  };
  for (const Case& c : cases) {
    FontSpec spec = plain_font(2);
    spec.post = c.post;
    const auto s = subset_of(font_of(spec), {});
    ASSERT_TRUE(s);
    const Bytes post = bytes_of(s->table("post"));
    ASSERT_EQ(post.size(), 32U);
    // Version 3.0, the form of post that carries no glyph names. The 16 zero bytes at the end are
    // the memory usage fields.
    EXPECT_EQ(Bytes(post.begin(), post.begin() + 4), (Bytes{0, 3, 0, 0}));
    EXPECT_EQ(Bytes(post.begin() + 4, post.begin() + 16), c.fields);
    EXPECT_EQ(Bytes(post.begin() + 16, post.end()), Bytes(16, 0));
  }
}

TEST(Subset, CopiesTheFiveOptionalTablesAndDropsTheRest) {
  FontSpec spec = plain_font(2);
  for (const char* name : {"OS/2", "cvt ", "fpgm", "prep", "name", "kern", "GPOS", "vmtx"}) {
    // The first letter marks which table the bytes came from, and the length of 3 shows that
    // padding is not counted as table data.
    spec.extra[name] = Bytes{std::uint8_t(name[0]), 1, 2};
  }
  const Bytes font = font_of(spec);
  const auto s = subset_of(font, {});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->tags(),
            (std::vector<std::string>{"OS/2", "cmap", "cvt ", "fpgm", "glyf", "head", "hhea",
                                      "hmtx", "loca", "maxp", "name", "post", "prep"}));
  EXPECT_EQ(bytes_of(s->table("fpgm")), (Bytes{'f', 1, 2}));
  const View file(s->file);
  // Eight built tables and five copied ones. The largest power of two below 13 is 8, so the search
  // fields are 128 and 3, with 13 * 16 - 128 = 80 left over.
  EXPECT_EQ(file.u16_or0(4), 13U);
  EXPECT_EQ(file.u16_or0(6), 128U);
  EXPECT_EQ(file.u16_or0(8), 3U);
  EXPECT_EQ(file.u16_or0(10), 80U);
}

TEST(Subset, ChecksumsAndLayout) {
  FontSpec spec = plain_font(7);
  // A length that is not a multiple of 4 puts a padded table in the middle of the file.
  spec.extra["name"] = Bytes{1, 2, 3, 4, 5};
  const auto s = subset_of(font_of(spec), {{5, U'5'}, {6, U'6'}});
  ASSERT_TRUE(s);
  EXPECT_EQ(word_sum(s->file), 0xB1B0AFBAU);
  const View file(s->file);
  const std::size_t n = file.u16_or0(4);
  // Tables must follow the directory in record order with no gap except padding, so each offset
  // can be predicted from the lengths before it.
  std::size_t expected_offset = 12 + 16 * n;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t record = 12 + 16 * i;
    const std::uint32_t offset = file.u32_or0(record + 8);
    const std::uint32_t length = file.u32_or0(record + 12);
    EXPECT_EQ(offset, expected_offset);
    Bytes table(s->file.begin() + offset, s->file.begin() + offset + length);
    // The table checksum of head is defined with its adjustment, bytes 8 to 11, counted as zero.
    // The file holds the final adjustment, so it is cleared in this copy before summing.
    if (file.u32_or0(record) == tag("head")) std::fill(table.begin() + 8, table.begin() + 12, 0);
    EXPECT_EQ(file.u32_or0(record + 4), word_sum(table)) << i;
    expected_offset += (length + 3) / 4 * 4;
  }
  // Holds only if the last table is padded as well.
  EXPECT_EQ(expected_offset, s->file.size());
}

TEST(Subset, WriteFontFileOffsetsAndHeadAdjustment) {
  // A head that arrives with an adjustment of its own is summed as if it were 0.
  const Bytes head = {0, 1, 0, 0, 0, 0, 0, 7, 0xAA, 0xBB, 0xCC, 0xDD, 0, 0, 0, 1};
  const Bytes odd = {1, 2, 3, 4, 5};
  // Written in the order given, cvt before head, which is already ascending by tag.
  const std::vector<Table> tables = {{tag("cvt "), odd}, {tag("head"), head}};
  const Bytes file = write_font_file(tables);
  const View v(file);
  // The 12-byte header, two 16-byte records, 5 bytes padded to 8, and the 16 bytes of head.
  ASSERT_EQ(file.size(), 12U + 32 + 8 + 16);
  EXPECT_EQ(v.u16_or0(4), 2U);
  EXPECT_EQ(v.u16_or0(6), 32U);
  EXPECT_EQ(v.u16_or0(8), 1U);
  EXPECT_EQ(v.u16_or0(10), 0U);
  EXPECT_EQ(v.u32_or0(12 + 4), 0x01020304U + 0x05000000U);  // last word padded with zeros
  EXPECT_EQ(v.u32_or0(12 + 8), 44U);
  EXPECT_EQ(v.u32_or0(12 + 12), 5U);
  // The words of head without the third one, 0xAABBCCDD, which is the adjustment it arrived with.
  EXPECT_EQ(v.u32_or0(28 + 4), 0x00010000U + 7 + 1);
  EXPECT_EQ(v.u32_or0(28 + 8), 52U);
  EXPECT_EQ(word_sum(file), 0xB1B0AFBAU);
  // The cvt data starts at 44 and ends at 49, and head starts at 52; the bytes between are
  // padding.
  EXPECT_EQ(Bytes(file.begin() + 49, file.begin() + 52), Bytes(3, 0));
}

TEST(Subset, CollectionFaceBecomesASingleFont) {
  const Bytes ttc = collection(font_tables(plain_font(4)), 3);
  // The last valid index of three faces; 3, tried below, is the first invalid one.
  const auto s = subset_of(ttc, {{3, U'c'}}, 2);
  ASSERT_TRUE(s);
  // The output begins with the version of a single font rather than the "ttcf" tag of the source.
  EXPECT_EQ(View(s->file).u32_or0(0), 0x00010000U);
  EXPECT_EQ(s->glyph_count(), 4U);
  EXPECT_FALSE(subset_font(ttc, 3, {}));
}

TEST(Subset, DamageMattersOnlyOnKeptGlyphs) {
  // Glyph 3's loca end lies past glyf: harmless while glyph 3 is not kept.
  TableMap tables = font_tables(plain_font(5));
  Bytes& loca = tables["loca"];
  // Entry 4 is both the end of glyph 3 and the start of glyph 4. The glyphs before it take 3 + 4 +
  // 5 + 6 = 18 bytes, so the entry changes from 0x00000012 to 0x7F000012.
  loca[4 * 4 + 0] = 0x7F;
  const Bytes font = sfnt_file(tables);
  EXPECT_TRUE(subset_font(font, 0, {{1, U'a'}}));
  EXPECT_FALSE(subset_font(font, 0, {{3, U'a'}}));
  EXPECT_FALSE(subset_font(font, 0, {{4, U'a'}}));  // glyph 4 starts past glyf
  // Glyph ids past numGlyphs are dropped, not fatal.
  const auto s = subset_of(font, {{1, U'a'}, {5, U'b'}, {60000, U'c'}});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->glyph_count(), 2U);
}

TEST(Subset, GivesUpOnFacesItCannotSubset) {
  const FontSpec good = plain_font(4);
  // Builds a file from which one table is truly absent, directory record included.
  auto without = [&](const char* name) {
    TableMap t = font_tables(good);
    t.erase(name);
    return sfnt_file(t);
  };
  // Works on a copy of the good recipe, so a change made for one case does not reach the next.
  auto with = [&](auto change) {
    FontSpec spec = good;
    change(spec);
    return font_of(spec);
  };
  // Overwrites bytes in place. The value must fit inside the table, because std::copy does not
  // extend it.
  auto patched = [&](const char* table, std::size_t at, Bytes value) {
    TableMap t = font_tables(good);
    std::copy(value.begin(), value.end(), t[table].begin() + static_cast<std::ptrdiff_t>(at));
    return sfnt_file(t);
  };
  Bytes truncated = font_of(good);
  // The first directory record covers bytes 12 to 27, so the cut falls inside it.
  truncated.resize(20);
  Bytes truncated_table = font_of(good);
  // The 6 bytes of maxp are padded to 8, so removing 8 leaves its record pointing exactly at the
  // end of the file.
  truncated_table.resize(truncated_table.size() - 8);  // the last table (maxp) runs past the end

  // Every entry departs from a usable face in one respect, or is no font at all. The damaged
  // composites sit on glyph 0, which is kept whatever the map says.
  const std::pair<const char*, Bytes> cases[] = {
      {"not a font", Bytes(100, 'x')},
      {"empty input", Bytes()},
      {"truncated directory", truncated},
      {"table past the end", truncated_table},
      {"no loca", without("loca")},
      {"no glyf", without("glyf")},
      {"no hmtx", without("hmtx")},
      {"no head", without("head")},
      {"short head", with([](FontSpec& s) { s.head_size = 53; })},
      {"short hhea", with([](FontSpec& s) { s.hhea_size = 35; })},
      {"short maxp", with([](FontSpec& s) { s.maxp_size = 5; })},
      {"numGlyphs 0", patched("maxp", 4, {0, 0})},
      {"numberOfHMetrics 0", patched("hhea", 34, {0, 0})},
      {"advance outside hmtx",
       [&] {
         // Six bytes hold the record of glyph 0 and the advance of glyph 1. The advance of glyph
         // 2, which the map keeps, would start at byte 8.
         TableMap t = font_tables(good);
         t["hmtx"].resize(6);
         return sfnt_file(t);
       }()},
      {"component record outside its glyph", with([](FontSpec& s) {
         // The flag promises a second record, but the glyph ends after the first one, at byte 16.
         s.glyphs[0] = composite({{1, 0x20}});
       })},
      {"component record cut short", with([](FontSpec& s) {
         // Cut to 12 bytes, the 10-byte header is followed by the flags alone, without the glyph
         // id.
         s.glyphs[0] = composite({{1, 0x00}});
         s.glyphs[0].resize(12);
       })},
  };
  for (const auto& [what, font] : cases) {
    EXPECT_FALSE(subset_font(font, 0, {{1, U'a'}, {2, U'b'}})) << what;
  }
  EXPECT_FALSE(subset_font(font_of(good), 1, {})) << "index 1 of a single font";
}

TEST(Subset, OverlappingGlyphRangesGiveUp) {
  // Every even glyph id points at the same 60 kB composite, which refers to them all: a sound
  // font never shares outline bytes like this, and copying and walking them once per id would
  // grow with the id count. The subsetter stops instead, and does so without walking them all.
  const std::uint16_t n = 60000;
  Out glyph;
  glyph.u16(0xFFFF).zeros(8);
  // Each record takes 6 bytes, so the glyph has 10 + 6 * 10000 = 60010. The components are the
  // even ids from 0 to 19998, and each of them is this same glyph again.
  for (std::uint16_t g = 0; g < 10000; ++g) glyph.u16(g + 1 < 10000 ? 0x20 : 0).u16(2 * g).u16(0);
  FontSpec spec;
  spec.glyphs = {glyph.b};
  TableMap t = font_tables(spec);
  Out loca;
  // Even entries are 0 and odd ones the full length, so an even glyph id spans the whole outline.
  // An odd id would start at the end and finish at 0; the map and the components name none of
  // those.
  for (std::uint32_t g = 0; g <= n; ++g) loca.u32(g % 2 ? std::uint32_t(glyph.b.size()) : 0);
  t["loca"] = loca.b;
  // Glyph count, metric records and their number are all raised to 60000, so that the refusal
  // cannot come from a count that disagrees with a table.
  t["maxp"][4] = n >> 8;
  t["maxp"][5] = n & 0xFF;
  Out hmtx;
  for (std::uint32_t g = 0; g < n; ++g) hmtx.u16(1).u16(0);
  t["hmtx"] = hmtx.b;
  t["hhea"][34] = n >> 8;
  t["hhea"][35] = n & 0xFF;
  GlyphMap map;
  // A multiple of 14 is even, so each of these 4286 ids selects the shared outline. One copy per
  // id would come to about 257 MB.
  for (std::uint16_t g = 0; g < n; g += 14) map[g] = U'a';
  EXPECT_FALSE(subset_font(sfnt_file(t), 0, map));
}

// ---------------------------------------------------------------------------------------------
// Character map
// ---------------------------------------------------------------------------------------------

// The glyph each code point gets through a font carrying only this cmap, read by the reader.
struct CmapFont {
  Bytes file;
  sfnt::Face face;
};

// Puts the cmap into a two-glyph face, although the maps name far higher glyph ids, so the lookups
// below must not depend on the glyph count. The face is parsed from f->file, which the result
// keeps alive.
std::unique_ptr<CmapFont> cmap_font(const Bytes& cmap) {
  TableMap t = font_tables(plain_font(2));
  t["cmap"] = cmap;
  auto f = std::make_unique<CmapFont>(CmapFont{sfnt_file(t), {}});
  f->face = *sfnt::Face::parse(f->file, 0);
  return f;
}

TEST(Cmap, SegmentsAndRecords) {
  struct Case {
    const char* what;
    std::map<std::uint32_t, std::uint16_t> map;
    std::size_t segments;  // format 4, closing one included
    std::size_t groups;    // format 12; 0 when absent
  };
  // A segment or group goes on only while code and glyph both rise by one, so a gap in either
  // starts a new one. U+FFFF adds no segment because the closing segment already occupies that
  // code. It does not call for format 12 by itself either; only a code above it does. In the last
  // case glyph 0xFFFF followed by 0 does not count as a run.
  const Case cases[] = {
      {"empty", {}, 1, 0},
      {"one run", {{0x41, 10}, {0x42, 11}, {0x43, 12}}, 2, 0},
      {"gap in code points", {{0x41, 10}, {0x43, 11}}, 3, 0},
      {"gap in glyphs", {{0x41, 10}, {0x42, 12}}, 3, 0},
      {"glyph run backwards", {{0x41, 11}, {0x42, 10}}, 3, 0},
      {"U+FFFF only", {{0xFFFF, 7}}, 1, 0},
      {"U+FFFE and U+FFFF", {{0xFFFE, 7}, {0xFFFF, 8}}, 2, 0},
      {"astral", {{0x41, 3}, {0x1F600, 4}}, 2, 2},
      {"run across the plane", {{0xFFFE, 3}, {0xFFFF, 4}, {0x10000, 5}}, 2, 1},
      {"glyph run at the top", {{0x41, 0xFFFF}, {0x42, 0}, {0x1F600, 1}}, 3, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Bytes cmap = build_cmap(c.map);
    const View v(cmap);
    const bool wide = c.groups != 0;
    EXPECT_EQ(v.u16_or0(0), 0U);
    ASSERT_EQ(v.u16_or0(2), wide ? 2U : 1U);
    EXPECT_EQ(v.u16_or0(4), 3U);
    EXPECT_EQ(v.u16_or0(6), 1U);
    // The subtables start after a 4-byte header and 8 bytes per encoding record, at 12 with one
    // record and at 20 with two.
    const std::uint32_t f4_at = wide ? 20 : 12;
    EXPECT_EQ(v.u32_or0(8), f4_at);
    EXPECT_EQ(v.u16_or0(f4_at), 4U);
    // A segment costs 8 bytes, 2 in each of four arrays. The other 16 are the 14-byte header and
    // the 2-byte pad after the end codes.
    EXPECT_EQ(v.u16_or0(f4_at + 2), 16 + 8 * c.segments);
    EXPECT_EQ(v.u16_or0(f4_at + 6), 2 * c.segments);
    std::size_t size = f4_at + 16 + 8 * c.segments;
    if (wide) {
      EXPECT_EQ(v.u16_or0(12), 3U);
      EXPECT_EQ(v.u16_or0(14), 10U);
      // The second record points right behind format 4. With 3 segments that is 20 + 16 + 24 = 60.
      EXPECT_EQ(v.u32_or0(16), 20 + 16 + 8 * c.segments);
      const std::size_t f12_at = 20 + 16 + 8 * c.segments;
      EXPECT_EQ(v.u16_or0(f12_at), 12U);
      EXPECT_EQ(v.u32_or0(f12_at + 4), 16 + 12 * c.groups);
      EXPECT_EQ(v.u32_or0(f12_at + 12), c.groups);
      size += 16 + 12 * c.groups;
    }
    EXPECT_EQ(cmap.size(), size);

    // Every code point of the map that the subtables can carry comes back through the reader.
    const auto font = cmap_font(cmap);
    const sfnt::CharMap reader(font->face);
    ASSERT_EQ(reader.subtables().size(), wide ? 2U : 1U);
    for (const auto& [code, glyph] : c.map) {
      // In format 4 this code belongs to the closing segment, which yields glyph 0, so only format
      // 12 can carry it.
      if (code == 0xFFFF && !wide) continue;
      if (glyph == 0) continue;  // the reader reports glyph 0 as unmapped
      EXPECT_EQ(reader.glyph(font->file, char32_t(code)), glyph) << std::hex << code;
    }
    // No map above contains this character, so a segment that reaches too far would be caught
    // here.
    EXPECT_FALSE(reader.glyph(font->file, U'!'));
  }
}

TEST(Cmap, Format4SearchFields) {
  // Five segments with the closing one: searchRange 8, entrySelector 2, rangeShift 2.
  const Bytes cmap = build_cmap({{1, 1}, {3, 2}, {5, 3}, {7, 4}});
  const View f4 = *View(cmap).sub(12, cmap.size() - 12);
  // segCountX2 is 10. The largest power of two not above 5 is 4, which gives 2 * 4 = 8, then its
  // exponent 2, then 10 - 8 = 2.
  EXPECT_EQ(f4.u16_or0(6), 10U);
  EXPECT_EQ(f4.u16_or0(8), 8U);
  EXPECT_EQ(f4.u16_or0(10), 2U);
  EXPECT_EQ(f4.u16_or0(12), 2U);
  // idDelta wraps modulo 65536: code 7 on glyph 4 gives 0xFFFD.
  EXPECT_EQ(f4.u16_or0(14 + 2 * 5 + 2 + 2 * 5 + 2 * 3), 0xFFFDU);
  // The closing segment has delta 1, so 0xFFFF + 1 wraps to glyph 0.
  EXPECT_EQ(f4.u16_or0(14 + 2 * 5 + 2 + 2 * 5 + 2 * 4), 1U);
}

TEST(Cmap, TooManySegmentsForFormat4MoveToFormat12) {
  // 9,000 scattered code points need more segments than format 4's 16-bit length allows.
  std::map<std::uint32_t, std::uint16_t> map;
  // The glyphs are consecutive but the codes lie 2 apart, so no two of them can share a segment.
  for (std::uint32_t i = 0; i < 9000; ++i) map[0x4E00 + 2 * i] = static_cast<std::uint16_t>(i + 1);
  const Bytes cmap = build_cmap(map);
  const View v(cmap);
  ASSERT_EQ(v.u16_or0(2), 2U);
  const std::uint16_t f4_length = v.u16_or0(20 + 2);
  // 8189 segments give 65528 bytes; one more would give 65536, which no longer fits the 16-bit
  // length. One of them is the closing segment, which leaves 8188 for characters.
  EXPECT_EQ(f4_length, 16 + 8 * 8189);
  EXPECT_EQ(v.u32_or0(16), 20U + f4_length);
  const auto font = cmap_font(cmap);
  const sfnt::CharMap reader(font->face);
  // All 9000 must be found, including those for which format 4 has no room, so the lookup has to
  // go on to format 12.
  for (const auto& [code, glyph] : map) {
    ASSERT_EQ(reader.glyph(font->file, char32_t(code)), glyph) << std::hex << code;
  }
}

// ---------------------------------------------------------------------------------------------
// Real fonts
// ---------------------------------------------------------------------------------------------

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // A file that cannot be opened gives an empty vector, which the test below takes as "not
  // installed".
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}

TEST(SubsetRealFonts, TextKeepsItsGlyphsAndMetrics) {
  struct Case {
    std::string path;
    std::uint32_t index;
  };
  const Case fonts[] = {
      {"/usr/share/fonts/truetype/liberation2/LiberationSans-Regular.ttf", 0},
      {"/usr/share/fonts/truetype/liberation2/LiberationSerif-BoldItalic.ttf", 0},
      {"/usr/share/fonts/truetype/noto/NotoSans-Regular.ttf", 0},
      {"/usr/share/fonts/truetype/wqy/wqy-microhei.ttc", 1},
  };
  const std::u32string text = U"Hello, world! Ångström “quotes” – ﬁ 123 汉字测试";
  for (const auto& [path, index] : fonts) {
    SCOPED_TRACE(path);
    const Bytes font = read_file(path);
    // Skipping returns from the test, so the fonts listed after the first absent one are not
    // looked at in that run.
    if (font.empty()) GTEST_SKIP() << "font not installed";
    const auto source = sfnt::Face::parse(font, index);
    ASSERT_TRUE(source);
    const sfnt::CharMap source_map(*source);
    GlyphMap map;
    for (char32_t ch : text) {
      // Characters without a glyph in this font are left out. When two characters share a glyph,
      // the later one in the text is stored and is the one checked below.
      if (auto g = source_map.glyph(font, ch)) map[*g] = ch;
    }
    // Without enough mapped characters the loop below would pass while proving little.
    ASSERT_GT(map.size(), 20U);

    const auto s = subset_of(font, map, index);
    ASSERT_TRUE(s);
    EXPECT_LT(s->file.size(), font.size() / 4);
    EXPECT_EQ(word_sum(s->file), 0xB1B0AFBAU);
    const sfnt::CharMap subset_map(s->face);
    for (const auto& [glyph, ch] : map) {
      EXPECT_EQ(subset_map.glyph(s->file, ch), glyph);
      EXPECT_EQ(s->face.advance(glyph), source->advance(glyph));
      // Only the space may have an empty outline; for any other character it would mean the glyph
      // was lost.
      EXPECT_FALSE(s->glyph(glyph).empty() && ch != U' ') << std::hex << std::uint32_t(ch);
    }
    EXPECT_EQ(s->face.head().units_per_em, source->head().units_per_em);
    EXPECT_EQ(s->face.os2().has_value(), source->os2().has_value());
  }
}

}  // namespace
}  // namespace tavrel::pdf_edit::subset
