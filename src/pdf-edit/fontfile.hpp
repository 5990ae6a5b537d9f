// One face of a TrueType/OpenType file as PDF needs it: advance widths, line metrics and the
// font box in PDF's glyph space of 1000 units per em, the italic angle, the fixed-pitch flag
// and a PostScript name that is safe as a PDF name.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pdf-core/error.hpp"

namespace tavrel::pdf_edit {

struct FontFile {
  std::vector<std::uint8_t> data;  // the whole file; a collection stays whole
  std::string post_script_name;    // sanitised, never empty
  std::vector<double> widths;      // glyph ids 0 .. num_glyphs - 1
  double units_per_em = 0;         // unscaled
  double ascent = 0;
  double descent = 0;  // negative below the baseline
  double cap_height = 0;
  std::array<double, 4> bbox{};  // x_min, y_min, x_max, y_max
  double italic_angle = 0;       // degrees
  std::uint32_t face_index = 0;
  std::uint16_t num_glyphs = 0;
  bool fixed_pitch = false;

  // Copies bytes into data. Fails only with PdfError::Unsupported and fontfile::kUnparseable.
  static std::expected<FontFile, pdf_core::PdfError> parse(std::span<const std::uint8_t> bytes,
                                                           std::uint32_t face_index);
};

namespace fontfile {

inline constexpr std::string_view kUnparseable =
    "fontfile: not a parseable TTF/OTF or face index out of bounds";

// Keeps the printable ASCII characters except the PDF delimiters and the number sign
// (# % ( ) / < > [ ] { }), in order; everything else is dropped.
std::string sanitize_ps_name(std::string_view text);

}  // namespace fontfile

}  // namespace tavrel::pdf_edit
