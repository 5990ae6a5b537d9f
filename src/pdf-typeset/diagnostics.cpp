#include "pdf-typeset/diagnostics.hpp"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <string_view>
#include <type_traits>

#include "base/utf8.hpp"

namespace tavrel::pdf_typeset {
namespace {

void append_hex(std::string& out, std::uint32_t value, int min_digits, bool upper) {
  char buf[16];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, 16);
  (void)ec;
  for (auto n = static_cast<int>(end - buf); n < min_digits; ++n) out.push_back('0');
  for (const char* p = buf; p != end; ++p) {
    out.push_back(upper && *p >= 'a' && *p <= 'f' ? static_cast<char>(*p - 'a' + 'A') : *p);
  }
}

// Characters that would not show as themselves in a message: controls, format characters,
// surrogates, private use, unassigned code points, separators other than the plain space, and
// combining marks, which would attach to the quote before them.
bool shown_escaped(char32_t ch) {
  if (ch > 0x10FFFF) return true;
  const auto c = static_cast<UChar32>(ch);
  if (u_hasBinaryProperty(c, UCHAR_GRAPHEME_EXTEND)) return true;
  switch (u_charType(c)) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
      return true;
    case U_SPACE_SEPARATOR:
      return ch != U' ';
    default:
      return false;
  }
}

// The character between single quotes, escaped where it would not read as itself.
std::string quote_char(char32_t ch) {
  std::string out = "'";
  switch (ch) {
    case U'\'':
      out += "\\'";
      break;
    case U'\\':
      out += "\\\\";
      break;
    case U'\t':
      out += "\\t";
      break;
    case U'\r':
      out += "\\r";
      break;
    case U'\n':
      out += "\\n";
      break;
    case U'\0':
      out += "\\0";
      break;
    default:
      if (shown_escaped(ch)) {
        out += "\\u{";
        append_hex(out, static_cast<std::uint32_t>(ch), 1, false);
        out += '}';
      } else {
        base::append_utf8(out, ch);
      }
  }
  out += '\'';
  return out;
}

// Two decimals, as the overflow is shown; non-finite values by name.
std::string two_decimals(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  char buf[512];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  (void)ec;
  return std::string(buf, end);
}

std::string_view style_name(bool bold, bool italic) {
  if (bold && italic) return "bold-italic";
  if (bold) return "bold";
  if (italic) return "italic";
  return "regular";
}

}  // namespace

std::string diagnostic_message(const TypesetDiagnostic& diagnostic) {
  return std::visit(
      [](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, FontSubstituted>) {
          return "font '" + d.requested + "' not available; substituted '" + d.substitute + "'";
        } else if constexpr (std::is_same_v<T, StyleApproximated>) {
          return "font '" + d.family + "' has no " + std::string(style_name(d.bold, d.italic)) +
                 " face; using the nearest style (no synthetic bold)";
        } else if constexpr (std::is_same_v<T, GlyphFallback>) {
          std::string out = "font '" + d.font + "' has no glyph for " + quote_char(d.ch) + " (U+";
          append_hex(out, static_cast<std::uint32_t>(d.ch), 4, true);
          out += "); using fallback";
          return out;
        } else if constexpr (std::is_same_v<T, PresetDegraded>) {
          return "unsupported shape preset '" + d.preset + "'; drawn as its bounding box";
        } else if constexpr (std::is_same_v<T, GradientDegraded>) {
          return d.kind + " gradient fill degraded to a solid color";
        } else if constexpr (std::is_same_v<T, BoxOverflowClipped>) {
          return "text box content clipped (" + two_decimals(d.overflow) + " pt overflow)";
        } else if constexpr (std::is_same_v<T, ImageDropped>) {
          return "image dropped: " + d.reason;
        } else {
          return d.source + ": " + d.message;
        }
      },
      diagnostic);
}

}  // namespace tavrel::pdf_typeset
