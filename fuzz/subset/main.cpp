// Fuzz target for TrueType subsetting and Type0 embedding. The first input byte picks the face
// index and the glyphs a document would show; the rest is the font file. A subset that comes
// back must be a sound font: it reads back, its words sum to the checksum magic, and its
// character map gives every shown glyph back under its own id. The same binary serves AFL++ (one
// input file per run) and the seed replay of the test suite (any number of files).
#include <vector>

#include "common/driver.hpp"
#include "pdf-edit/testing/checksum.hpp"
#include "pdf-edit/type0.hpp"

namespace {

using tavrel::pdf_edit::GlyphMap;
using tavrel::pdf_edit::testing::word_sum;
namespace sfnt = tavrel::pdf_edit::sfnt;
namespace pdf_core = tavrel::pdf_core;

// Every step-th glyph below 400 on its own character (some beyond the Basic Multilingual
// Plane), and one id no face has.
GlyphMap glyphs_for(std::uint8_t control) {
  GlyphMap map;
  const std::uint16_t step = 1 + (control >> 2) % 7;
  for (std::uint16_t g = 0; g < 400; g += step) {
    map[g] = g % 5 == 4 ? char32_t(0x1F600 + g) : char32_t(0x20 + g);
  }
  map[65535] = U'~';
  return map;
}

bool run(const std::vector<std::uint8_t>& input) {
  if (input.empty()) return true;
  const std::uint32_t index = input[0] & 3;
  const std::span<const std::uint8_t> font(input.data() + 1, input.size() - 1);
  const GlyphMap glyphs = glyphs_for(input[0]);

  if (const auto subset = tavrel::pdf_edit::subset::subset_font(font, index, glyphs)) {
    const auto face = sfnt::Face::parse(*subset, 0);
    if (!face || word_sum(*subset) != 0xB1B0AFBAU) return false;
    const sfnt::CharMap cmap(*face);
    for (const auto& [glyph, ch] : glyphs) {
      if (glyph == 0 || glyph >= face->num_glyphs()) continue;
      if (cmap.glyph(*subset, ch) != glyph) return false;
    }
  }

  if (const auto file = tavrel::pdf_edit::FontFile::parse(font, index)) {
    std::uint32_t next = 1;
    const auto id = tavrel::pdf_edit::embed_type0_font(
        *file,
        [&next](pdf_core::Object) -> std::expected<pdf_core::ObjectId, pdf_core::PdfError> {
          return pdf_core::ObjectId{next++, 0};
        },
        glyphs);
    if (!id || id->num != 5) return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) { return tavrel::fuzz::run_files(argc, argv, "fuzz-subset", run); }
