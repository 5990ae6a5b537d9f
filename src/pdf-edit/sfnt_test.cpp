/*
 * These tests build fonts byte by byte with the test builder, often damage one field afterwards,
 * and check what Face, the name and metric functions and the character map make of them. Most
 * damage is done in place: entry_of or table_range finds a table, and put_u32 or a plain byte
 * store overwrites a field at its fixed offset. The character map tests go through font_with_cmap
 * and glyph_of, which run the whole path from subtable bytes to glyph id. A Face points into the
 * byte vector it was parsed from, so that vector has to stay alive and unchanged in size while the
 * Face is in use.
 */
#include "pdf-edit/sfnt.hpp"

#include <gtest/gtest.h>

#include "pdf-edit/testing/sfnt_builder.hpp"

namespace tavrel::pdf_edit::sfnt {
namespace {

namespace t = pdf_edit::testing;

// Writes in the big-endian order that View::u32 reads. There is no bounds check: four bytes must
// exist from at onward.
void put_u32(t::Bytes& b, std::size_t at, std::uint32_t v) {
  b[at] = std::uint8_t(v >> 24);
  b[at + 1] = std::uint8_t(v >> 16);
  b[at + 2] = std::uint8_t(v >> 8);
  b[at + 3] = std::uint8_t(v);
}

// The directory entry of a table in a font built by the test builder.
std::size_t entry_of(const t::Bytes& font, std::string_view tag_name) {
  // The table count is at bytes 4 and 5 and the entries start at byte 12, which holds for a single
  // font but not for a collection.
  const std::size_t n = (std::size_t(font[4]) << 8) | font[5];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 12 + 16 * i;
    if (View(font).u32_or0(at) == t::tag_of(tag_name)) return at;
  }
  // Real entries start at 12 or later, so 0 can only mean that the table was not found.
  return 0;
}

TEST(SfntFace, RefusesWhatIsNoFaceOfTheFile) {
  const t::Bytes good = t::font({});
  t::Bytes no_head = t::font({});
  // Renaming the tag hides the table while the directory and all offsets stay valid, so only the
  // missing table can cause the error.
  put_u32(no_head, entry_of(no_head, "head"), t::tag_of("hea_"));
  t::Bytes short_head = t::font({});
  // The length is at byte 12 of the entry. 53 is one byte below the 54 that Face::parse requires
  // of head.
  put_u32(short_head, entry_of(short_head, "head") + 12, 53);
  // Keeps the header and three whole entries, 60 bytes, while the header still announces more
  // tables.
  t::Bytes cut_directory(good.begin(), good.begin() + 12 + 16 * 3);
  t::Bytes huge_collection = t::collection({t::tables_of({})});
  // The face count is at byte 8 of a collection. Its offset array would now need about 16 GiB.
  put_u32(huge_collection, 8, 0xFFFFFFFF);

  struct Case {
    const char* what;
    t::Bytes bytes;
    std::uint32_t index;
    SfntError error;
  };
  const Case cases[] = {
      {"empty", {}, 0, SfntError::NotAFont},
      {"text", t::ascii("hello, world"), 0, SfntError::NotAFont},
      {"second face of a single font", good, 1, SfntError::BadFaceIndex},
      {"directory cut short", cut_directory, 0, SfntError::TruncatedDirectory},
      {"no head table", no_head, 0, SfntError::MissingTable},
      {"head shorter than its fields", short_head, 0, SfntError::MissingTable},
      {"face past the collection", t::collection({t::tables_of({})}), 1, SfntError::BadFaceIndex},
      {"collection counting more faces than it holds", huge_collection, 0,
       SfntError::TruncatedDirectory},
  };
  for (const auto& c : cases) {
    const auto face = Face::parse(c.bytes, c.index);
    ASSERT_FALSE(face) << c.what;
    EXPECT_EQ(face.error(), c.error) << c.what;
  }
  // The undamaged font must parse, or the cases above could fail for some unrelated reason. The
  // second check does the same for the signature of fonts with CFF outlines.
  EXPECT_TRUE(Face::parse(good, 0));
  EXPECT_TRUE(Face::parse(t::sfnt(t::tables_of({}), t::tag_of("OTTO")), 0));
}

TEST(SfntFace, TableReachingPastTheFileIsAbsent) {
  t::Bytes font = t::font({});
  // OS/2 and post are optional, so damaging them must cost only those tables and not the face.
  const std::size_t os2 = entry_of(font, "OS/2");
  // Offset in range but the length runs one byte past the end; and an offset far beyond.
  put_u32(font, os2 + 12,
          static_cast<std::uint32_t>(font.size() - View(font).u32_or0(os2 + 8) + 1));
  const std::size_t post = entry_of(font, "post");
  // In 32-bit arithmetic this offset plus a length of 32 would wrap round to 0x10 and seem to fit.
  // View::sub compares the offset by itself first.
  put_u32(font, post + 8, 0xFFFFFFF0);
  const auto face = Face::parse(font, 0);
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->table(tag("OS/2")));
  EXPECT_FALSE(face->os2());
  EXPECT_FALSE(face->post());
  EXPECT_TRUE(face->table(tag("name")));
  // The two bad entries are dropped from the list itself, so code that walks tables() does not
  // meet them either.
  EXPECT_EQ(face->tables().size(), 6U);  // of eight
}

TEST(SfntFace, ReadsTheFixedFields) {
  t::FontSpec spec;
  spec.units_per_em = 2048;
  spec.bbox = {-10, -20, 30, 40};
  spec.mac_style = 3;
  // The half degree shows that the fraction of the fixed-point angle is kept; an integer read
  // would give -12 or -13.
  spec.post = t::post_table(-12.5, -150, 75, true);
  spec.os2 = t::Os2Fields{.version = 3, .weight = 600, .cap_height = 1400};
  const auto bytes = t::font(spec);
  const auto face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->head().units_per_em, 2048);
  // Negative and positive box values check both the sign conversion and the order in which Head is
  // filled.
  EXPECT_EQ(face->head().x_min, -10);
  EXPECT_EQ(face->head().y_max, 40);
  EXPECT_EQ(face->head().mac_style, 3);
  EXPECT_EQ(face->hhea().ascender, 800);
  EXPECT_EQ(face->num_glyphs(), 3);
  ASSERT_TRUE(face->post());
  EXPECT_DOUBLE_EQ(face->post()->italic_angle, -12.5);
  EXPECT_EQ(face->post()->underline_position, -150);
  EXPECT_TRUE(face->post()->fixed_pitch);
  ASSERT_TRUE(face->os2());
  EXPECT_EQ(face->os2()->weight_class, 600);
  EXPECT_EQ(face->os2()->cap_height, 1400);
}

TEST(SfntFace, LateOs2FieldsOfAShortTableReadAsZero) {
  t::FontSpec spec;
  // fs_selection takes bytes 62 and 63, so it is the last field that 64 bytes hold, and the flag
  // in it still counts.
  spec.os2 = t::Os2Fields{.version = 4, .fs_selection = 0x80, .typo_ascender = 700, .length = 64};
  const auto bytes = t::font(spec);
  const auto face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->os2()->fs_selection, 0x80);
  EXPECT_EQ(face->os2()->typo_ascender, 0);  // at offset 68, past the 64 bytes
  EXPECT_TRUE(face->os2()->use_typo_metrics());
}

TEST(SfntFace, ShortPostTableCountsAsAbsent) {
  t::FontSpec spec;
  const auto post = t::post_table(-12, -100, 50, true);
  // Sixteen bytes hold the angle and the fixed-pitch flag, yet the table is refused as a whole
  // because it is shorter than the 32-byte header. Nothing is read from part of it.
  spec.post = t::Bytes(post.begin(), post.begin() + 16);
  const auto bytes = t::font(spec);
  const auto face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_FALSE(face->post());
}

TEST(SfntFace, CollectionFacesByIndex) {
  t::FontSpec a;
  a.units_per_em = 1000;
  t::FontSpec b;
  // The differing em sizes tell the faces apart, so reading the first face by mistake would show.
  b.units_per_em = 2048;
  const auto bytes = t::collection({t::tables_of(a), t::tables_of(b)});
  EXPECT_EQ(face_count(bytes), 2U);
  EXPECT_EQ(face_count(t::font(a)), 1U);
  // Twelve bytes are enough to read a signature, so this fails on its value and not on its length.
  EXPECT_FALSE(face_count(t::ascii("junkjunkjunk")));
  const auto second = Face::parse(bytes, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->head().units_per_em, 2048);
  EXPECT_EQ(second->index(), 1U);
}

TEST(SfntFace, AdvancesBeyondTheLongMetricsRepeatTheLast) {
  t::FontSpec spec;
  spec.advances = {500, 600};
  spec.num_glyphs = 5;
  auto bytes = t::font(spec);
  auto face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->advance(0), 500);
  EXPECT_EQ(face->advance(1), 600);
  // Glyph 4 is clamped to the last long metric, entry 1.
  EXPECT_EQ(face->advance(4), 600);

  // hhea claims more long metrics than hmtx holds: those past the table have none.
  spec.h_metrics = 4;
  // The old face still refers to the previous contents of bytes, so it must be parsed again before
  // its next use.
  bytes = t::font(spec);
  face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->advance(1), 600);
  EXPECT_FALSE(face->advance(2));
  // The glyph is clamped to entry 3, the last one claimed, at byte 12. That lies past the table
  // too, so the clamp does not fall back to the last advance that exists.
  EXPECT_FALSE(face->advance(60000));

  spec.h_metrics = 0;
  bytes = t::font(spec);
  face = Face::parse(bytes, 0);
  // With no long metrics there is no last one to share, so even glyph 0 has no advance.
  EXPECT_FALSE(face->advance(0));
}

TEST(SfntNames, Utf16Decoding) {
  struct Case {
    t::Bytes bytes;
    std::optional<std::string> text;
  };
  // Empty input is valid text and gives an empty string, while malformed input gives nullopt. One
  // bad unit discards the entire text, including the good units around it.
  const Case cases[] = {
      {t::utf16(u"Liberation Sans"), "Liberation Sans"},
      {t::utf16(u"宋体"), "宋体"},
      {t::utf16(u"\U0001F600!"), "\U0001F600!"},
      {{}, ""},
      {{0x00, 0x41, 0x00}, std::nullopt},        // odd length
      {{0xD8, 0x3D, 0x00, 0x41}, std::nullopt},  // high surrogate without its pair
      {{0xD8, 0x3D}, std::nullopt},              // high surrogate at the end
      {{0xDE, 0x00, 0x00, 0x41}, std::nullopt},  // lone low surrogate
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf16be(View(c.bytes)), c.text);
}

TEST(SfntNames, RecordsOutsideTheTable) {
  t::FontSpec spec;
  spec.names = {{3, 1, 0x409, 1, t::utf16(u"Fine")}, {3, 1, 0x409, 4, t::utf16(u"Cut")}};
  auto bytes = t::font(spec);
  const auto [offset, length] = t::table_range(bytes, "name");
  // The second record's string now starts past the table, and the count claims 127 records,
  // of which only one more fits in the table (read from the string storage).
  bytes[offset + 6 + 12 + 10] = 0x7F;
  // The count is at bytes 2 and 3 of the table; setting the low byte turns 2 into 127.
  bytes[offset + 3] = 0x7F;
  const auto face = Face::parse(bytes, 0);
  ASSERT_TRUE(face);
  const auto records = face->name_records();
  ASSERT_EQ(records.size(), 3U);
  // The table is 6 header bytes, two 12-byte records and 14 bytes of strings, 44 in all. (44 - 6)
  // / 12 gives 3 whole records, so the walk stops at the fourth.
  EXPECT_EQ((length - 6) / 12, 3U);
  ASSERT_TRUE(records[0].text);
  EXPECT_EQ(decode_utf16be(*records[0].text), "Fine");
  // The record is kept although its string cannot be read, so callers must test text before using
  // it.
  EXPECT_FALSE(records[1].text);
}

TEST(SfntMetrics, ChoiceOfAscenderDescenderAndGap) {
  struct Case {
    const char* what;
    std::int16_t asc, desc, gap;  // hhea
    std::optional<t::Os2Fields> os2;
    VerticalMetrics expected;
  };
  // Typographic, Windows and hhea values all differ, so each result shows which source it came
  // from.
  const t::Os2Fields typo{.version = 4,
                          .fs_selection = 0x80,
                          .typo_ascender = 700,
                          .typo_descender = -300,
                          .typo_line_gap = 20,
                          .win_ascent = 900,
                          .win_descent = 400};
  t::Os2Fields typo_v3 = typo;
  // The flag bit stays set but does not count before version 4. The typographic values remain
  // available as replacements for zero hhea values.
  typo_v3.version = 3;
  t::Os2Fields typo_short = typo;
  // One byte short of the end of fs_selection, so the flag can no longer be read.
  typo_short.length = 63;
  t::Os2Fields win_only{.win_ascent = 900, .win_descent = 400};
  // The zero rows replace only the value that is 0: hhea 0/-200 with typographic 700/-300 gives
  // 700/-200. The line gap moves to the typographic 20 as soon as either value is replaced, and to
  // 0 when only Windows values are set.
  const Case cases[] = {
      {"hhea", 800, -200, 90, t::Os2Fields{}, {800, -200, 90}},
      {"no OS/2", 800, -200, 90, std::nullopt, {800, -200, 90}},
      {"no OS/2, zero hhea stays", 0, 0, 90, std::nullopt, {0, 0, 90}},
      {"typographic flag", 800, -200, 90, typo, {700, -300, 20}},
      {"flag before version 4", 800, -200, 90, typo_v3, {800, -200, 90}},
      {"flag in a cut table", 800, -200, 90, typo_short, {800, -200, 90}},
      {"zero hhea ascender from typo", 0, -200, 90, typo_v3, {700, -200, 20}},
      {"zero hhea descender from typo", 800, 0, 90, typo_v3, {800, -300, 20}},
      {"zero hhea from the Windows values", 0, 0, 90, win_only, {900, -400, 0}},
  };
  for (const auto& c : cases) {
    t::FontSpec spec;
    spec.ascender = c.asc;
    spec.descender = c.desc;
    spec.line_gap = c.gap;
    spec.os2 = c.os2;
    const auto bytes = t::font(spec);
    const auto face = Face::parse(bytes, 0);
    ASSERT_TRUE(face) << c.what;
    // The members are compared one by one so that a failure names the wrong value as well as the
    // case.
    const auto m = face->vertical_metrics();
    EXPECT_EQ(m.ascender, c.expected.ascender) << c.what;
    EXPECT_EQ(m.descender, c.expected.descender) << c.what;
    EXPECT_EQ(m.line_gap, c.expected.line_gap) << c.what;
  }
}

// ---------------------------------------------------------------------------------------------
// Character map
// ---------------------------------------------------------------------------------------------

std::optional<std::uint16_t> glyph_of(const t::Bytes& font, char32_t ch) {
  const auto face = Face::parse(font, 0);
  // A font that does not parse gives nullopt just as an unmapped character does, so an expected
  // absence alone does not show that the face was read.
  if (!face) return std::nullopt;
  // CharMap stores positions and not bytes, which is why the same font is passed again for the
  // lookup.
  return CharMap(*face).glyph(font, ch);
}

t::Bytes font_with_cmap(std::vector<t::CmapEntry> entries) {
  t::FontSpec spec;
  spec.cmap = t::cmap_table(entries);
  return t::font(spec);
}

TEST(SfntCmap, LookupPerFormat) {
  using Map = std::map<char32_t, std::uint16_t>;
  // A to C form a run with consecutive glyphs, while the others stand alone, so format 4 needs
  // several segments. 0xFFFD sits close to the 0xFFFF that ends the segment list.
  const Map map4{{'A', 10}, {'B', 11}, {'C', 12}, {'x', 40}, {0x263A, 7}, {0xFFFD, 9}};
  struct Case {
    const char* what;
    t::Bytes subtable;
    std::vector<std::pair<char32_t, std::optional<std::uint16_t>>> lookups;
  };
  // Each row tries characters inside the mapping and just outside it. In format 2, 0x813F is one
  // below the first trail byte and 0x8240 has a different lead byte. In formats 2 and 6, a stored
  // glyph of 0 must come back as no glyph.
  const Case cases[] = {
      {"format 0",
       t::cmap_format0({{'A', 3}, {0xFF, 4}}),
       {{'A', 3}, {0xFF, 4}, {'B', std::nullopt}, {0x100, std::nullopt}}},
      {"format 2",
       t::cmap_format2(0x81, 0x40, {100, 101, 0}, 5),
       {{'A', 0x41 + 5},
        {0x8140, 100},
        {0x8141, 101},
        {0x8142, std::nullopt},
        {0x813F, std::nullopt},
        {0x8240, std::nullopt},
        {0x10000, std::nullopt}}},
      {"format 4 by delta",
       t::cmap_format4(map4),
       {{'A', 10},
        {'C', 12},
        {'D', std::nullopt},
        {'x', 40},
        {0x263A, 7},
        {0xFFFD, 9},
        {0xFFFF, std::nullopt},
        {0x1F600, std::nullopt},
        {0, std::nullopt}}},
      {"format 4 by range offset",
       t::cmap_format4(map4, true),
       {{'A', 10}, {'B', 11}, {'C', 12}, {'x', 40}, {0x263A, 7}, {'@', std::nullopt}}},
      {"format 6",
       t::cmap_format6(0x20, {1, 0, 3}),
       {{0x20, 1}, {0x21, std::nullopt}, {0x22, 3}, {0x23, std::nullopt}, {0x1F, std::nullopt}}},
      {"format 10",
       t::cmap_format10(0x1F600, {5, 6}),
       {{0x1F600, 5}, {0x1F601, 6}, {0x1F602, std::nullopt}, {'A', std::nullopt}}},
      {"format 12",
       t::cmap_groups(12, {{'a', 'c', 20}, {0x1F600, 0x1F602, 0xFFFE}}),
       {{'a', 20},
        {'c', 22},
        {'d', std::nullopt},
        {0x1F600, 0xFFFE},
        {0x1F601, 0xFFFF},
        {0x1F602, std::nullopt}}},  // 0x10000 is no 16-bit glyph id
      {"format 13",
       t::cmap_groups(13, {{'a', 'z', 42}}),
       {{'a', 42}, {'q', 42}, {'z', 42}, {'{', std::nullopt}}},
  };
  for (const auto& c : cases) {
    // Platform 3 encoding 1 counts as Unicode for each of these formats, so one registration
    // serves all the rows.
    const auto font = font_with_cmap({{3, 1, c.subtable}});
    for (const auto& [ch, glyph] : c.lookups) {
      EXPECT_EQ(glyph_of(font, ch), glyph) << c.what << " U+" << std::hex << std::uint32_t(ch);
    }
  }
}

TEST(SfntCmap, OnlyUnicodeSubtablesCount) {
  // Each subtable maps only 'A', to a glyph of its own, so the result names the subtable that
  // answered.
  const auto a = [](std::uint16_t g) { return t::cmap_format6('A', {g}); };
  struct Case {
    const char* what;
    std::vector<t::CmapEntry> entries;
    std::optional<std::uint16_t> glyph;
  };
  // The last two rows fix the search order: the first Unicode subtable with a glyph wins, and one
  // that lacks the character does not end the search.
  const Case cases[] = {
      {"Unicode platform, any encoding", {{0, 5, a(1)}}, 1},
      {"Windows BMP", {{3, 1, a(2)}}, 2},
      {"Macintosh Roman", {{1, 0, a(3)}}, std::nullopt},
      {"Windows symbol", {{3, 0, a(4)}}, std::nullopt},
      {"Windows full repertoire in format 6", {{3, 10, a(5)}}, std::nullopt},
      {"Windows full repertoire in format 12", {{3, 10, t::cmap_groups(12, {{'A', 'A', 6}})}}, 6},
      {"first subtable that yields wins", {{1, 0, a(3)}, {3, 1, a(7)}, {0, 3, a(8)}}, 7},
      {"a subtable without the character passes on",
       {{3, 1, t::cmap_format6('B', {9})}, {0, 3, a(8)}},
       8},
  };
  for (const auto& c : cases)
    EXPECT_EQ(glyph_of(font_with_cmap(c.entries), 'A'), c.glyph) << c.what;
}

TEST(SfntCmap, UnreadableSubtableEndsTheWalk) {
  // The first subtable is readable but not Unicode, and the other two both map 'A'. If the walk
  // skipped a bad subtable and went on, the third would answer 3, so finding no glyph proves that
  // it stopped.
  auto font = font_with_cmap({{1, 0, t::cmap_format6('A', {1})},
                              {3, 1, t::cmap_format6('A', {2})},
                              {3, 1, t::cmap_format6('A', {3})}});
  const auto [offset, length] = t::table_range(font, "cmap");
  const auto face = Face::parse(font, 0);
  ASSERT_EQ(cmap_subtables(*face).size(), 3U);

  // The second record now points past the cmap table: the third is never reached.
  auto past = font;
  // The cmap header is 4 bytes and each record 8, with the subtable offset in its last four. The
  // second record's offset is therefore at byte 16 of the table.
  put_u32(past, offset + 4 + 8 + 4, static_cast<std::uint32_t>(length + 100));
  auto face_past = Face::parse(past, 0);
  EXPECT_EQ(cmap_subtables(*face_past).size(), 1U);
  EXPECT_FALSE(glyph_of(past, 'A'));

  // An unknown format, and a declared length longer than the table, end it the same way.
  for (const auto& [field, value] : {std::pair{std::size_t{0}, 0x0077U}, {2, 0x7FFFU}}) {
    auto bad = font;
    // Subtable offsets count from the start of cmap, so the table's own offset is added to get a
    // position in the file.
    const std::size_t second = offset + View(bad).u32_or0(offset + 4 + 8 + 4);
    // Field 0 is the format and field 2 the 16-bit length, both big-endian.
    bad[second + field] = std::uint8_t(value >> 8);
    bad[second + field + 1] = std::uint8_t(value);
    EXPECT_FALSE(glyph_of(bad, 'A')) << field;
  }
}

TEST(SfntCmap, HostileFieldsStayInsideTheSubtable) {
  // A format 4 segment whose range offset points far beyond the subtable.
  auto sub4 = t::cmap_format4({{'A', 1}, {'B', 2}}, true);
  // Bytes 6 and 7 of format 4 hold twice the segment count, which is also the size in bytes of
  // each segment array.
  const std::size_t seg_x2 = (std::size_t(sub4[6]) << 8) | sub4[7];
  // The range offsets follow the 14-byte header, the end codes, 2 bytes of padding, the start
  // codes and the deltas. With two segments that is 16 + 3 * 4 = 28.
  const std::size_t ranges = 16 + 3 * seg_x2;
  sub4[ranges] = 0xFF;
  sub4[ranges + 1] = 0xF0;
  // Format 12 with a group count far beyond its length is refused as a whole.
  auto sub12 = t::cmap_groups(12, {{'A', 'A', 1}});
  // The group count is at bytes 12 to 15, so the top byte turns 1 into 0x7F000001.
  sub12[12] = 0x7F;
  // Format 4 whose segment count is odd.
  auto odd = t::cmap_format4({{'A', 1}});
  // The field is a doubled count and can only be even in a well-formed table.
  odd[7] = 3;
  for (const auto& sub : {sub4, sub12, odd}) {
    const auto font = font_with_cmap({{3, 1, sub}});
    EXPECT_FALSE(glyph_of(font, 'A'));
    // The results do not matter here. The loop makes lookups below, inside and above the damaged
    // segment, which must all return without reading outside the font.
    for (char32_t c = 0; c < 0x300; ++c) (void)glyph_of(font, c);
  }
  // Descending segment ends still end the search.
  auto unsorted = t::cmap_format4({{'A', 1}, {'z', 2}});
  // The end codes start at byte 14, two bytes each, so this swaps the first two. A search that
  // relies on ascending order may miss characters but must still finish.
  std::swap(unsorted[14], unsorted[16]);
  std::swap(unsorted[15], unsorted[17]);
  const auto font = font_with_cmap({{3, 1, unsorted}});
  // The step of 7 samples the 16-bit range across all segments at a fraction of the cost.
  for (char32_t c = 0; c < 0x10000; c += 7) (void)glyph_of(font, c);
}

TEST(SfntCmap, ManyRecordsAreCapped) {
  // Past the cap, records are not read: the one that maps 'A' comes too late.
  std::vector<t::CmapEntry> many(kMaxCmapSubtables, t::CmapEntry{1, 0, t::cmap_format6('A', {1})});
  // This is record 65, the first one past the cap, and the only one that maps Unicode.
  many.push_back({3, 1, t::cmap_format6('A', {2})});
  const auto font = font_with_cmap(many);
  const auto face = Face::parse(font, 0);
  EXPECT_EQ(cmap_subtables(*face).size(), kMaxCmapSubtables);
  // The records before the cap are Macintosh ones, so they use up the limit without giving CharMap
  // anything to search.
  EXPECT_FALSE(CharMap(*face).glyph(font, 'A'));
}

TEST(SfntCmap, RepeatedSubtableIsWalkedOnce) {
  // The builder gives every record its own copy; point them all at the first one.
  auto font =
      font_with_cmap(std::vector<t::CmapEntry>(30, t::CmapEntry{3, 1, t::cmap_format6('A', {5})}));
  const auto [offset, length] = t::table_range(font, "cmap");
  // Byte 4 starts the first record and its offset field is 4 bytes further in.
  const std::uint32_t first = View(font).u32_or0(offset + 4 + 4);
  for (std::size_t i = 1; i < 30; ++i) put_u32(font, offset + 4 + 8 * i + 4, first);
  const auto face = Face::parse(font, 0);
  EXPECT_EQ(cmap_subtables(*face).size(), 30U);
  const CharMap map(*face);
  // cmap_subtables reports one entry per record, repeats included, while CharMap keeps a single
  // copy. A character that is not mapped is then searched for once and not 30 times.
  EXPECT_EQ(map.subtables().size(), 1U);
  EXPECT_EQ(map.glyph(font, 'A'), 5);
  (void)length;
}

TEST(SfntCmap, FaceWithoutCmapMapsNothing) {
  const auto font = t::font({});
  const auto face = Face::parse(font, 0);
  // A missing cmap is no error: the list is empty and each lookup gives nullopt.
  EXPECT_TRUE(cmap_subtables(*face).empty());
  EXPECT_FALSE(glyph_of(font, 'A'));
}

}  // namespace
}  // namespace tavrel::pdf_edit::sfnt
