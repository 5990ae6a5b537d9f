// The degradations the typesetter reports while it lays out and writes a document. They are
// collected, not raised: the render goes on and hands them to its caller as warnings.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

namespace tavrel::pdf_typeset {

struct TypesetDiagnostic {
  struct FontSubstituted {
    std::string requested;
    std::string substitute;
    friend bool operator==(const FontSubstituted&, const FontSubstituted&) = default;
  };
  struct StyleApproximated {
    std::string family;
    bool bold = false;
    bool italic = false;
    friend bool operator==(const StyleApproximated&, const StyleApproximated&) = default;
  };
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
    double overflow = 0;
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

  std::variant<FontSubstituted, StyleApproximated, GlyphFallback, PresetDegraded,
               GradientDegraded, BoxOverflowClipped, ImageDropped, Engine>
      value;

  std::uint8_t tag() const { return static_cast<std::uint8_t>(value.index()); }
  // The English sentence shown to users ("font 'X' not available; substituted 'Y'").
  std::string message() const;
  friend bool operator==(const TypesetDiagnostic&, const TypesetDiagnostic&) = default;
};

}  // namespace tavrel::pdf_typeset
