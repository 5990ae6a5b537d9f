// Output faces: every face that draws text becomes a numbered slot holding its parsed font
// file, its line metrics in em units and a cache of glyph ids. Slot numbers are the identity of
// a font in the output (page items and font resource names refer to them), so slots are only
// ever appended.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "pdf-edit/fontfile.hpp"
#include "pdf-edit/sfnt.hpp"
#include "pdf-typeset/fontres.hpp"

namespace tavrel::pdf_typeset {

// Line metrics in em units (font units divided by units per em, or by 1 when that is 0).
struct FaceMetrics {
  double ascender = 0;
  double descender = 0;              // magnitude, never negative
  double line_gap = 0;               // never negative
  double underline_position = -0.1;  // negative below the baseline
  double underline_thickness = 0.05;
  double strikeout_position = 0.28;
  double strikeout_thickness = 0.05;
  friend bool operator==(const FaceMetrics&, const FaceMetrics&) = default;
};

// The metrics of a parsed face; the underline values stand at their defaults without a post
// table, the strikeout values without an OS/2 table.
FaceMetrics face_metrics(const pdf_edit::sfnt::Face& face);

struct OutputFace {
  pdf_edit::FontFile font;
  FaceMetrics metrics;
  // Filled through const lookups; a face table belongs to one render on one thread.
  mutable std::unordered_map<char32_t, std::uint16_t> glyph_cache;
  // The face's Unicode subtables, parsed on the first cache miss and kept as positions in
  // font.data.
  mutable std::optional<pdf_edit::sfnt::CharMap> char_map;
};

class FaceTable {
 public:
  // The slot that draws face, created on first use of its FaceId. A face whose bytes cannot be
  // had or do not parse gets a slot of its own holding the built-in Liberation Sans Regular,
  // silently: the resolver has already reported what it knew. Never fails.
  std::size_t register_face(const FontResolver& resolver, const ResolvedFace& face);

  // The glyph of ch in the slot's face; 0, the missing glyph, when the face does not map it.
  // A slot number that register_face did not return is an internal failure (std::out_of_range).
  std::uint16_t glyph_id(std::size_t slot, char32_t ch) const;

  const std::vector<OutputFace>& slots() const { return slots_; }
  const OutputFace& slot(std::size_t slot) const { return slots_.at(slot); }

 private:
  std::vector<OutputFace> slots_;
  std::unordered_map<FaceId, std::size_t, FaceIdHash> by_id_;
};

}  // namespace tavrel::pdf_typeset
