// The degradations the typesetter reports while it lays out and writes a document. They are
// collected, not raised: the render goes on and hands them to its caller as warnings.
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

struct PresetDegraded {
  std::string preset;
  friend bool operator==(const PresetDegraded&, const PresetDegraded&) = default;
};

struct GradientDegraded {
  std::string kind;
  friend bool operator==(const GradientDegraded&, const GradientDegraded&) = default;
};

struct BoxOverflowClipped {
  double overflow = 0;  // points
  friend bool operator==(const BoxOverflowClipped&, const BoxOverflowClipped&) = default;
};

struct ImageDropped {
  std::string reason;
  friend bool operator==(const ImageDropped&, const ImageDropped&) = default;
};

struct Engine {
  std::string source;
  std::string message;
  friend bool operator==(const Engine&, const Engine&) = default;
};

// One degradation; its tag is the variant's index.
using TypesetDiagnostic =
    std::variant<FontSubstituted, StyleApproximated, GlyphFallback, PresetDegraded,
                 GradientDegraded, BoxOverflowClipped, ImageDropped, Engine>;

// The English sentence shown to users ("font 'X' not available; substituted 'Y'").
std::string diagnostic_message(const TypesetDiagnostic& diagnostic);

}  // namespace tavrel::pdf_typeset
