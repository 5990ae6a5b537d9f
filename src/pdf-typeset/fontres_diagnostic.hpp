// The degradations that font resolution reports. The typesetter's full diagnostic type, with
// its display texts, builds on these three.
#pragma once

#include <string>
#include <variant>

namespace tavrel::pdf_typeset {

// A family that no face carries, and the family that draws in its place.
struct FontSubstituted {
  std::string requested;  // as the document wrote it
  std::string substitute;
  friend bool operator==(const FontSubstituted&, const FontSubstituted&) = default;
};

// A face chosen for a style it does not have; no bold or slant is synthesised.
struct StyleApproximated {
  std::string family;
  bool bold = false;  // the requested style
  bool italic = false;
  friend bool operator==(const StyleApproximated&, const StyleApproximated&) = default;
};

// A character the face lacks, drawn by a fallback face or as the missing glyph.
struct GlyphFallback {
  std::string font;
  char32_t ch = 0;
  friend bool operator==(const GlyphFallback&, const GlyphFallback&) = default;
};

using TypesetDiagnostic = std::variant<FontSubstituted, StyleApproximated, GlyphFallback>;

}  // namespace tavrel::pdf_typeset
