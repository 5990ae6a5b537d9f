/*
 * Each test builds a small font in memory from a spec of its tables, runs it through
 * FontFile::parse and compares the resulting fields. Between them the tests cover scaling to 1000
 * units per em, the fallbacks for missing or short tables, the search for a PostScript name and
 * the single error shared by all failures. The tables of cases carry a label that is printed on a
 * mismatch, so a failing row can be found without a debugger.
 */
#include "pdf-edit/fontfile.hpp"

#include <gtest/gtest.h>

#include "pdf-edit/testing/sfnt_builder.hpp"

namespace tavrel::pdf_edit {
namespace {

namespace t = pdf_edit::testing;

TEST(FontFile, ScalesToThousandUnitsPerEm) {
  t::FontSpec spec;
  spec.units_per_em = 2048;
  spec.advances = {0, 1139, 2048};
  // Glyph 3 has no entry of its own and takes glyph 2's advance, so widths has num_glyphs entries
  // and not just one per stored advance.
  spec.num_glyphs = 4;  // the last glyph shares the last advance
  spec.bbox = {-1114, -621, 2666, 2007};
  const auto bytes = t::font(spec);
  const auto font = FontFile::parse(bytes, 0);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->data, bytes);
  EXPECT_EQ(font->units_per_em, 2048);
  EXPECT_EQ(font->num_glyphs, 4);
  // An advance of 1139 becomes 1139 * 1000 / 2048 = 556.15234375. Dividing by a power of two is
  // exact in a double, which is why plain equality works here.
  EXPECT_EQ(font->widths, (std::vector<double>{0, 556.15234375, 1000, 1000}));
  EXPECT_EQ(font->bbox,
            (std::array<double, 4>{-543.9453125, -303.22265625, 1301.7578125, 979.98046875}));
  EXPECT_EQ(font->ascent, 800 * 1000.0 / 2048);
  EXPECT_EQ(font->descent, -200 * 1000.0 / 2048);
}

TEST(FontFile, ZeroUnitsPerEmKeepsFontUnits) {
  t::FontSpec spec;
  // There is no em size to divide by, so the values pass through unscaled: an advance of 600 stays
  // 600.
  spec.units_per_em = 0;
  const auto font = FontFile::parse(t::font(spec), 0);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->units_per_em, 0);
  EXPECT_EQ(font->widths[1], 600);
  EXPECT_EQ(font->ascent, 800);
}

TEST(FontFile, GlyphsWithoutAdvanceMeasureZero) {
  t::FontSpec spec;
  spec.advances = {500};
  spec.h_metrics = 3;  // more long metrics than hmtx holds
  spec.num_glyphs = 3;
  const auto font = FontFile::parse(t::font(spec), 0);
  ASSERT_TRUE(font);
  // Glyph 1 is within the claimed three metrics, but its entry lies past the end of hmtx. It gets
  // 0 and does not repeat glyph 0's 500.
  EXPECT_EQ(font->widths, (std::vector<double>{500, 0, 0}));
}

TEST(FontFile, PostScriptNameSearch) {
  using N = t::NameEntry;
  struct Case {
    const char* what;
    std::vector<N> names;
    const char* expected;
  };
  // The expected order is name id 6, then 4, then 1, then the fixed fallback "Embedded". The rows
  // with a bad or unsupported record show that it does not stop the later ids from being tried.
  const Case cases[] = {
      {"PostScript name", {{3, 1, 0x409, 6, t::utf16(u"Liberation-Sans")}}, "Liberation-Sans"},
      {"only a Macintosh PostScript name: the full name instead",
       {{1, 0, 0, 6, t::ascii("MacName")}, {3, 1, 0x409, 4, t::utf16(u"Liberation Sans Bold")}},
       "LiberationSansBold"},
      {"then the family", {{0, 3, 0, 1, t::utf16(u"Test Family")}}, "TestFamily"},
      {"a first record that does not decode ends its pass",
       {{3, 1, 0x409, 6, {0x00, 0x41, 0x00}},
        {3, 1, 0x409, 6, t::utf16(u"Later")},
        {3, 1, 0x409, 4, t::utf16(u"Full Name")}},
       "FullName"},
      {"Windows full repertoire records do not count",
       {{3, 10, 0x409, 6, t::utf16(u"Wide")}},
       "Embedded"},
      {"delimiters and spaces dropped",
       {{3, 1, 0x409, 6, t::utf16(u"A (b)/c <d> [e] {f} #g%")}},
       "Abcdefg"},
      {"nothing but non-ASCII letters", {{3, 1, 0x409, 6, t::utf16(u"宋体")}}, "Embedded"},
      {"no names at all", {}, "Embedded"},
  };
  for (const auto& c : cases) {
    t::FontSpec spec;
    spec.names = c.names;
    const auto font = FontFile::parse(t::font(spec), 0);
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->post_script_name, c.expected) << c.what;
  }
}

TEST(FontFile, SanitizedNames) {
  struct Case {
    std::string_view in, out;
  };
  // "!" and "~" are the two ends of the accepted range. The accented letter is two UTF-8 bytes,
  // both outside ASCII, so "Caf" remains. An empty result is allowed here; the fallback belongs to
  // FontFile::parse.
  const Case cases[] = {
      {"Liberation Sans", "LiberationSans"},
      {"Foo(Bar)/Baz Qux", "FooBarBazQux"},
      {"#%()/<>[]{}", ""},
      {"tab\tnew\nline\x7f", "tabnewline"},
      {"!~", "!~"},
      {"Caf\xc3\xa9", "Caf"},
  };
  for (const auto& c : cases) EXPECT_EQ(fontfile::sanitize_ps_name(c.in), c.out) << c.in;
}

TEST(FontFile, CapHeightNeedsVersionTwoAndItsField) {
  struct Case {
    const char* what;
    std::optional<t::Os2Fields> os2;
    double cap_height;
  };
  const double ascent = 800;
  // The field takes bytes 88 and 89, so a length of 89 cuts it in half and the ascent is used
  // instead. A stored 0 in a complete version 2 table is a real value and does not trigger that
  // fallback.
  const Case cases[] = {
      {"version 2", t::Os2Fields{.version = 2, .cap_height = 700}, 700},
      {"version 2 with cap height 0", t::Os2Fields{.version = 2, .cap_height = 0}, 0},
      {"version 1", t::Os2Fields{.version = 1, .cap_height = 700}, ascent},
      {"version 2 cut before the field",
       t::Os2Fields{.version = 2, .cap_height = 700, .length = 89}, ascent},
      {"no OS/2", std::nullopt, ascent},
  };
  for (const auto& c : cases) {
    t::FontSpec spec;
    spec.os2 = c.os2;
    const auto font = FontFile::parse(t::font(spec), 0);
    ASSERT_TRUE(font) << c.what;
    EXPECT_EQ(font->cap_height, c.cap_height) << c.what;
  }
}

TEST(FontFile, PostTableFields) {
  t::FontSpec spec;
  spec.post = t::post_table(-12, -100, 50, true);
  auto font = FontFile::parse(t::font(spec), 0);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->italic_angle, -12);
  EXPECT_TRUE(font->fixed_pitch);

  // Without a post table the font still parses, and the angle and the flag take their neutral
  // values.
  spec.post.reset();
  font = FontFile::parse(t::font(spec), 0);
  ASSERT_TRUE(font);
  EXPECT_EQ(font->italic_angle, 0);
  EXPECT_FALSE(font->fixed_pitch);
}

TEST(FontFile, CollectionStaysWhole) {
  t::FontSpec a;
  t::FontSpec b;
  b.names = t::names(u"Second", u"Second-Face");
  const auto bytes = t::collection({t::tables_of(a), t::tables_of(b)});
  const auto font = FontFile::parse(bytes, 1);
  ASSERT_TRUE(font);
  // Picking a face does not cut it out of the collection: data must equal the whole input, and
  // face_index says which face the other fields describe.
  EXPECT_EQ(font->data, bytes);
  EXPECT_EQ(font->face_index, 1U);
  EXPECT_EQ(font->post_script_name, "Second-Face");
}

TEST(FontFile, OneErrorForEveryFailure) {
  const auto single = t::font({});
  // sfnt::Face::parse gives NotAFont for the first two inputs, BadFaceIndex for the third and
  // TruncatedDirectory for the last, whose 40 bytes end inside the second directory entry.
  // FontFile::parse must report them all alike.
  for (const auto& [bytes, index] : {std::pair{t::Bytes{}, 0U},
                                     {t::ascii("not a font at all"), 0U},
                                     {single, 1U},
                                     {t::Bytes(single.begin(), single.begin() + 40), 0U}}) {
    const auto font = FontFile::parse(bytes, index);
    ASSERT_FALSE(font);
    EXPECT_EQ(font.error().kind(), pdf_core::PdfError::Kind::Unsupported);
    EXPECT_EQ(font.error().display(),
              "unsupported: fontfile: not a parseable TTF/OTF or face index out of bounds");
  }
}

}  // namespace
}  // namespace tavrel::pdf_edit
