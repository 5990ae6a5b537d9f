/*
 * Checks the document model's basic pieces through their public interface: the parsers that turn
 * attribute text into enums and colours, the merging of text segments, the error messages, and the
 * value behaviour of blocks, shared records and optional text. Parser tests pair accepted
 * spellings with near misses, because matching is exact in case and unknown input has a defined
 * result. The model tests copy a value, change one copy and check that the other stays as it was.
 * Each test builds its own data, so they can run in any order.
 */
#include "doc-core/model.hpp"

#include <cerrno>
#include <gtest/gtest.h>

namespace tavrel::doc_core {
namespace {

TEST(ValueParsers, HexColor) {
  // Surrounding blanks are trimmed and digits may mix upper and lower case.
  EXPECT_EQ(parse_hex_color(" 1a2B3c "), (Rgb{0x1A, 0x2B, 0x3C}));
  // The no-break space (C2 A0) counts as blank too. The literal is split because a hex escape
  // would otherwise swallow the digits that follow it.
  EXPECT_EQ(parse_hex_color("\xC2\xA0" "000000\t"), (Rgb{0, 0, 0}));
  EXPECT_EQ(parse_hex_color("FFFFFF"), (Rgb{255, 255, 255}));
  // The last entry is six bytes but five characters, so it passes a byte-length check and must
  // fail on its digits. "+1+2+3" guards against reading each pair as a signed number.
  for (const char* bad : {"auto", "12345", "1234567", "+1+2+3", "", "12345g", "12\xC3\xA9" "45"}) {
    EXPECT_FALSE(parse_hex_color(bad).has_value()) << bad;
  }
}

TEST(ValueParsers, Justification) {
  // Matching is case-sensitive, and an unknown word gives no value rather than a default.
  EXPECT_FALSE(parse_justification("Center"));
  EXPECT_EQ(parse_justification("end"), Justification::Right);
  EXPECT_EQ(parse_justification("start"), Justification::Left);
  EXPECT_EQ(parse_justification("both"), Justification::Both);
  EXPECT_EQ(parse_justification("distribute"), Justification::Distribute);
  EXPECT_FALSE(parse_justification(""));
}

TEST(ValueParsers, Underline) {
  // Unlike the other parsers, this one has a fallback: empty text and the wrongly cased "None"
  // still give Single, so only the exact "none" turns underlining off.
  const std::pair<const char*, Underline> cases[] = {
      {"single", Underline::Single},       {"dashDot", Underline::Single},
      {"", Underline::Single},             {"none", Underline::None},
      {"wavyDouble", Underline::Wave},     {"dashLongHeavy", Underline::Dash},
      {"dashDotDotHeavy", Underline::DotDotDash}, {"dottedHeavy", Underline::Dotted},
      {"words", Underline::Words},         {"None", Underline::Single}};
  for (auto [text, want] : cases) EXPECT_EQ(parse_underline(text), want) << text;
}

TEST(ValueParsers, Highlight) {
  // Two layers of optional: "none" is a recognised value that holds no colour, while an unknown
  // name such as "pink" gives no value at all.
  auto none = parse_highlight("none");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->color);
  EXPECT_FALSE(parse_highlight("pink"));
  EXPECT_EQ(parse_highlight("darkGreen")->color, (Rgb{0x00, 0x64, 0x00}));
  EXPECT_EQ(parse_highlight("lightGray")->color, (Rgb{0xD3, 0xD3, 0xD3}));
  EXPECT_FALSE(parse_highlight("Yellow"));
}

TEST(ValueParsers, ThemeColors) {
  // The two parsers accept different vocabularies for the same enum: "dk1" and "folHlink" belong
  // to the scheme names, "text1" and "followedHyperlink" to the theme colour names.
  EXPECT_FALSE(parse_theme_color("dk1"));
  EXPECT_EQ(parse_scheme_color_name("dk1"), ThemeColor::Dk1);
  EXPECT_EQ(parse_theme_color("text1"), ThemeColor::Dk1);
  EXPECT_EQ(parse_theme_color("dark1"), ThemeColor::Dk1);
  EXPECT_EQ(parse_theme_color("background2"), ThemeColor::Lt2);
  EXPECT_EQ(parse_theme_color("followedHyperlink"), ThemeColor::FolHlink);
  EXPECT_EQ(parse_scheme_color_name("folHlink"), ThemeColor::FolHlink);
  EXPECT_FALSE(parse_scheme_color_name("hyperlink"));
}

TEST(ValueParsers, ThemeFontAndNumFmt) {
  EXPECT_EQ(parse_theme_font("minorEastAsia"), ThemeFont::MinorEastAsia);
  EXPECT_FALSE(parse_theme_font("MinorEastAsia"));
  // "ordinal" has no format of its own here and is counted as Decimal.
  EXPECT_EQ(parse_num_fmt("ordinal"), NumFmt::Decimal);
  EXPECT_EQ(parse_num_fmt("decimal"), NumFmt::Decimal);
  EXPECT_EQ(parse_num_fmt("upperRoman"), NumFmt::UpperRoman);
  EXPECT_EQ(parse_num_fmt("none"), NumFmt::None);
}

TEST(PushText, MergesAdjacentText) {
  InlineList<Segment> s;
  // Empty text must not create a segment, neither in an empty list nor after existing text.
  push_text(s, "");
  EXPECT_TRUE(s.empty());
  push_text(s, "ab");
  push_text(s, "cd");
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(std::get<TextSegment>(s[0]).text, "abcd");
  // A tab ends the run of text, so "ef" has to start a third segment instead of joining "abcd".
  s.emplace_back(TabSegment{});
  push_text(s, "ef");
  push_text(s, "");
  ASSERT_EQ(s.size(), 3u);
  EXPECT_EQ(std::get<TextSegment>(s[2]).text, "ef");
}

TEST(DocErrorText, EveryKind) {
  EXPECT_EQ(DocError::zip("missing word/document.xml").text(), "zip error: missing word/document.xml");
  EXPECT_EQ(DocError::xml("x").text(), "xml error: x");
  EXPECT_EQ(DocError::unsupported("y").text(), "unsupported: y");
  EXPECT_EQ(DocError::invalid_argument("z").text(), "invalid argument: z");
  EXPECT_EQ(DocError::ocr("o").text(), "ocr error: o");
  EXPECT_EQ(DocError::render("r").text(), "render error: r");
  DocError io = DocError::io(ENOENT);
  // The wording comes from the system's text for ENOENT, followed by the numeric code.
  EXPECT_EQ(io.text(), "io error: No such file or directory (os error 2)");
  EXPECT_EQ(io.os_error(), ENOENT);
  EXPECT_EQ(io.kind(), DocError::Kind::Io);
}

TEST(Model, DeeplyNestedValuesCompare) {
  Table inner;
  inner.rows.emplace_back();
  inner.rows[0].cells.emplace_back();
  inner.rows[0].cells[0].blocks.emplace_back(Paragraph{});
  Table outer;
  outer.rows.emplace_back();
  outer.rows[0].cells.emplace_back();
  outer.rows[0].cells[0].blocks.emplace_back(inner);
  // Both blocks are built from the same table, so the later change to b also shows that the nested
  // rows, cells and blocks are not shared with a.
  Block a(outer), b(outer);
  EXPECT_EQ(a, b);
  b.table()->rows[0].cells[0].grid_span = 2;
  EXPECT_NE(a, b);
}

TEST(Model, SharedRecordsReadAsValues) {
  Shared<RunProperties> unset;
  EXPECT_FALSE(unset.is_set());
  EXPECT_FALSE(unset->bold);  // an unset record reads as the empty one
  EXPECT_FALSE(Shared<RunProperties>(RunProperties{}).is_set()) << "an empty record is not held";

  RunProperties bold;
  bold.bold = true;
  Shared<RunProperties> a(bold);
  Shared<RunProperties> b = a;  // shares the record
  b.edit().italic = true;       // ... until one copy is changed
  EXPECT_EQ(a->italic, std::nullopt);
  EXPECT_EQ(b->italic, true);
  EXPECT_EQ(b->bold, true);
  EXPECT_NE(a, b);
  // Equality is by value, whether or not the records are the same object.
  Shared<RunProperties> c(bold);
  EXPECT_EQ(a, c);
  EXPECT_EQ(a, bold);
  EXPECT_NE(a, unset);
  // Passes where the record is taken by reference.
  const RunProperties& read = a;
  EXPECT_EQ(read.bold, true);
}

TEST(Model, OptionalTextKeepsAbsentApartFromEmpty) {
  OptionalText absent;
  // Braces keep this line from being parsed as a function declaration.
  OptionalText empty(std::string_view{});
  EXPECT_FALSE(absent.has_value());
  EXPECT_TRUE(empty.has_value());
  EXPECT_NE(absent, empty);
  EXPECT_EQ(empty, "");
  EXPECT_EQ(absent, std::nullopt);
  EXPECT_EQ(absent.value_or("x"), "x");
  // Reading an absent value throws the same exception as std::optional.
  EXPECT_THROW((void)absent.value(), std::bad_optional_access);

  OptionalText style;
  style = std::string("Heading1");
  OptionalText copy = style;
  style = std::nullopt;  // the copy keeps its text
  EXPECT_EQ(copy, "Heading1");
  EXPECT_EQ(*copy, std::string("Heading1"));
  EXPECT_EQ(copy->size(), 8u);
  EXPECT_EQ(copy, std::optional<std::string>("Heading1"));
  EXPECT_NE(style, copy);
  // The conversions to std::optional must carry the text over, whether the target views it or owns
  // it.
  const std::optional<std::string_view> view = copy;
  EXPECT_EQ(view, "Heading1");
  const std::optional<std::string> owned = copy;
  EXPECT_EQ(owned, "Heading1");
  // An empty std::optional becomes absent, not empty text.
  EXPECT_EQ(OptionalText(std::optional<std::string>()), std::nullopt);
}

}  // namespace
}  // namespace tavrel::doc_core
