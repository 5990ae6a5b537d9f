/*
 * Turns attribute texts into the model's enums and colours, joins text into run segments, and
 * words the library's errors. Most parsers hand a constant table of names to one shared lookup and
 * differ in what they do with a miss: some return an absent value, others a fixed default. Colours
 * in hex are decoded digit by digit instead. None of the functions keeps state between calls.
 */
#include "model.hpp"

#include <cstring>

#include "base/os_error.hpp"
#include "base/text.hpp"

namespace tavrel::doc_core {

namespace {

// Scans the table in order and returns the value of the first equal name, or nullopt when none
// matches. The array is taken by reference so that its length N is deduced, and a table can grow
// without a count to update.
template <typename T, std::size_t N>
std::optional<T> lookup(const std::pair<std::string_view, T> (&table)[N], std::string_view text) {
  for (const auto& [name, value] : table) {
    if (name == text) return value;
  }
  return std::nullopt;
}

// Gives 0 to 15 for a hex digit of either case, such as 11 for 'b', and -1 for any other
// character, which callers must test before using the result.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

std::optional<ThemeColor> parse_scheme_color_name(std::string_view text) {
  static constexpr std::pair<std::string_view, ThemeColor> kTable[] = {
      {"dk1", ThemeColor::Dk1},         {"lt1", ThemeColor::Lt1},
      {"dk2", ThemeColor::Dk2},         {"lt2", ThemeColor::Lt2},
      {"accent1", ThemeColor::Accent1}, {"accent2", ThemeColor::Accent2},
      {"accent3", ThemeColor::Accent3}, {"accent4", ThemeColor::Accent4},
      {"accent5", ThemeColor::Accent5}, {"accent6", ThemeColor::Accent6},
      {"hlink", ThemeColor::Hlink},     {"folHlink", ThemeColor::FolHlink}};
  return lookup(kTable, text);
}

// Several names share a slot here: "dark1" and "text1" both give Dk1. The short forms such as
// "dk1" belong to parse_scheme_color_name and are not recognised by this one.
std::optional<ThemeColor> parse_theme_color(std::string_view text) {
  static constexpr std::pair<std::string_view, ThemeColor> kTable[] = {
      {"dark1", ThemeColor::Dk1},       {"text1", ThemeColor::Dk1},
      {"light1", ThemeColor::Lt1},      {"background1", ThemeColor::Lt1},
      {"dark2", ThemeColor::Dk2},       {"text2", ThemeColor::Dk2},
      {"light2", ThemeColor::Lt2},      {"background2", ThemeColor::Lt2},
      {"accent1", ThemeColor::Accent1}, {"accent2", ThemeColor::Accent2},
      {"accent3", ThemeColor::Accent3}, {"accent4", ThemeColor::Accent4},
      {"accent5", ThemeColor::Accent5}, {"accent6", ThemeColor::Accent6},
      {"hyperlink", ThemeColor::Hlink}, {"followedHyperlink", ThemeColor::FolHlink}};
  return lookup(kTable, text);
}

// "start" and "end" become Left and Right whatever the direction of the text.
std::optional<Justification> parse_justification(std::string_view text) {
  static constexpr std::pair<std::string_view, Justification> kTable[] = {
      {"left", Justification::Left},   {"start", Justification::Left},
      {"center", Justification::Center}, {"right", Justification::Right},
      {"end", Justification::Right},   {"both", Justification::Both},
      {"distribute", Justification::Distribute}};
  return lookup(kTable, text);
}

// Never reports a miss: "single", an empty text and an unknown name all give Single. So "none" has
// to stay in the table, or it would underline the text. Heavy, long and doubled variants fold into
// the nearest basic kind, as "dashLongHeavy" does into Dash.
Underline parse_underline(std::string_view text) {
  static constexpr std::pair<std::string_view, Underline> kTable[] = {
      {"none", Underline::None},
      {"double", Underline::Double},
      {"thick", Underline::Thick},
      {"dotted", Underline::Dotted},
      {"dottedHeavy", Underline::Dotted},
      {"dash", Underline::Dash},
      {"dashLong", Underline::Dash},
      {"dashedHeavy", Underline::Dash},
      {"dashLongHeavy", Underline::Dash},
      {"dotDash", Underline::DotDash},
      {"dashDotHeavy", Underline::DotDash},
      {"dotDotDash", Underline::DotDotDash},
      {"dashDotDotHeavy", Underline::DotDotDash},
      {"wave", Underline::Wave},
      {"wavyHeavy", Underline::Wave},
      {"wavyDouble", Underline::Wave},
      {"words", Underline::Words}};
  return lookup(kTable, text).value_or(Underline::Single);
}

std::optional<Highlight> parse_highlight(std::string_view text) {
  // Answered before the lookup because the table holds only colours, and a Highlight without a
  // colour must stay distinct from nullopt.
  if (text == "none") return Highlight{};
  static constexpr std::pair<std::string_view, Rgb> kTable[] = {
      {"black", {0x00, 0x00, 0x00}},       {"blue", {0x00, 0x00, 0xFF}},
      {"cyan", {0x00, 0xFF, 0xFF}},        {"green", {0x00, 0xFF, 0x00}},
      {"magenta", {0xFF, 0x00, 0xFF}},     {"red", {0xFF, 0x00, 0x00}},
      {"yellow", {0xFF, 0xFF, 0x00}},      {"white", {0xFF, 0xFF, 0xFF}},
      {"darkBlue", {0x00, 0x00, 0x8B}},    {"darkCyan", {0x00, 0x8B, 0x8B}},
      {"darkGreen", {0x00, 0x64, 0x00}},   {"darkMagenta", {0x80, 0x00, 0x80}},
      {"darkRed", {0x8B, 0x00, 0x00}},     {"darkYellow", {0x80, 0x80, 0x00}},
      {"darkGray", {0xA9, 0xA9, 0xA9}},    {"lightGray", {0xD3, 0xD3, 0xD3}}};
  if (auto rgb = lookup(kTable, text)) return Highlight{*rgb};
  return std::nullopt;
}

std::optional<ThemeFont> parse_theme_font(std::string_view text) {
  static constexpr std::pair<std::string_view, ThemeFont> kTable[] = {
      {"majorAscii", ThemeFont::MajorAscii},       {"majorHAnsi", ThemeFont::MajorHAnsi},
      {"majorEastAsia", ThemeFont::MajorEastAsia}, {"majorBidi", ThemeFont::MajorBidi},
      {"minorAscii", ThemeFont::MinorAscii},       {"minorHAnsi", ThemeFont::MinorHAnsi},
      {"minorEastAsia", ThemeFont::MinorEastAsia}, {"minorBidi", ThemeFont::MinorBidi}};
  return lookup(kTable, text);
}

// "decimal" has no entry and reaches Decimal through the fallback, as does any unknown format.
NumFmt parse_num_fmt(std::string_view text) {
  static constexpr std::pair<std::string_view, NumFmt> kTable[] = {
      {"lowerLetter", NumFmt::LowerLetter}, {"upperLetter", NumFmt::UpperLetter},
      {"lowerRoman", NumFmt::LowerRoman},   {"upperRoman", NumFmt::UpperRoman},
      {"bullet", NumFmt::Bullet},           {"none", NumFmt::None}};
  return lookup(kTable, text).value_or(NumFmt::Decimal);
}

// Reads three pairs of digits as red, green and blue. For " 1F4e79 " the trimmed text gives
// 1*16+15=31, 4*16+14=78 and 7*16+9=121; "auto" fails the length test and gives nullopt.
std::optional<Rgb> parse_hex_color(std::string_view text) {
  text = base::trim_unicode_white_space(text);
  // Exactly six bytes are needed, since the loop reads up to index 5.
  if (text.size() != 6) return std::nullopt;
  std::uint8_t c[3];
  for (int i = 0; i < 3; ++i) {
    int hi = hex_value(text[2 * i]);
    int lo = hex_value(text[2 * i + 1]);
    // Tested before the digits are combined, because a -1 would otherwise be folded into a
    // plausible byte.
    if (hi < 0 || lo < 0) return std::nullopt;
    c[i] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  return Rgb{c[0], c[1], c[2]};
}

// Extends the last segment when it is text, so "ab" followed by "cd" leaves one segment "abcd";
// after a tab or break, or in an empty list, a new segment is started.
void push_text(InlineList<Segment>& segments, std::string_view text) {
  // Keeps the rule that a TextSegment is never empty.
  if (text.empty()) return;
  if (!segments.empty()) {
    if (auto* last = std::get_if<TextSegment>(&segments.back())) {
      last->text.append(text);
      return;
    }
  }
  segments.emplace_back(TextSegment{std::string(text)});
}

// The number goes in twice: worded into the message, and as itself for os_error().
DocError DocError::io(int errnum) { return DocError(Kind::Io, base::os_error_text(errnum), errnum); }

std::string DocError::text() const {
  std::string_view prefix;
  // Without a default case, compilers that warn about unhandled enum values will point here when a
  // Kind is added; until it gets a case, its text would have no prefix.
  switch (kind_) {
    case Kind::Zip: prefix = "zip error: "; break;
    case Kind::Xml: prefix = "xml error: "; break;
    case Kind::Unsupported: prefix = "unsupported: "; break;
    case Kind::InvalidArgument: prefix = "invalid argument: "; break;
    case Kind::Io: prefix = "io error: "; break;
    case Kind::Ocr: prefix = "ocr error: "; break;
    case Kind::Render: prefix = "render error: "; break;
  }
  std::string out(prefix);
  out += message_;
  return out;
}

}  // namespace tavrel::doc_core
