// Fuzz target for the font-file reader: every input is a font file whose faces go through the
// sfnt reader, FontFile::parse, the line metrics and the font database's face description.
// The same binary serves AFL++ (one input file per run) and the seed replay of the test suite
// (any number of files).
#include <algorithm>
#include <cmath>
#include <vector>

#include "common/driver.hpp"
#include "pdf-edit/fontfile.hpp"
#include "pdf-edit/sfnt.hpp"
#include "pdf-typeset/faces.hpp"
#include "pdf-typeset/fontdb.hpp"

namespace {

namespace sfnt = tavrel::pdf_edit::sfnt;
using tavrel::fuzz::sink;

// Characters that reach every kind of subtable lookup: the single-byte range, the BMP with
// its surrogate gap and end, and beyond it.
std::vector<char32_t> probe_characters() {
  std::vector<char32_t> out;
  for (char32_t c = 0; c < 0x180; ++c) out.push_back(c);
  for (char32_t c = 0x180; c < 0x10000; c += 251) out.push_back(c);
  for (char32_t c : {0xD7FFU, 0xFFFDU, 0xFFFEU, 0xFFFFU, 0x10000U, 0x1F600U, 0x10FFFFU}) {
    out.push_back(c);
  }
  return out;
}

bool run_face(const std::vector<std::uint8_t>& data, std::uint32_t index,
              const std::vector<char32_t>& characters) {
  const auto face = sfnt::Face::parse(data, index);
  const auto font = tavrel::pdf_edit::FontFile::parse(data, index);
  if (face.has_value() != font.has_value()) return false;
  if (!face) return font.error().kind() == tavrel::pdf_core::PdfError::Kind::Unsupported;
  if (font->widths.size() != font->num_glyphs || font->post_script_name.empty()) return false;
  for (const double w : font->widths) {
    if (!std::isfinite(w) || w < 0) return false;
  }

  for (const auto& record : face->name_records()) {
    if (record.text) sink += sfnt::decode_utf16be(*record.text).value_or("").size();
  }
  const auto metrics = tavrel::pdf_typeset::face_metrics(*face);
  if (metrics.descender < 0 || metrics.line_gap < 0) return false;

  // The parsed map must give what a fresh walk of the subtables gives.
  const sfnt::CharMap map(*face);
  const auto subtables = sfnt::cmap_subtables(*face);
  for (const char32_t c : characters) {
    std::optional<std::uint16_t> fresh;
    for (const auto& s : subtables) {
      if (!sfnt::maps_unicode(s)) continue;
      fresh = sfnt::cmap_lookup(data, s, c);
      if (fresh) break;
    }
    if (map.glyph(data, c) != fresh) return false;
    sink += fresh.value_or(0);
  }
  for (const auto& s : subtables) {
    for (char32_t c = 0; c < 0x100; ++c) sink += sfnt::cmap_lookup(data, s, c).value_or(0);
  }

  if (const auto record = tavrel::pdf_typeset::describe_face(
          tavrel::pdf_typeset::FontData::borrowed(data), index)) {
    sink += record->families.size() + record->post_script_name.size();
  }
  return true;
}

bool run(const std::vector<std::uint8_t>& data) {
  static const std::vector<char32_t> characters = probe_characters();
  const auto count = sfnt::face_count(data);
  // A few faces beyond the count as well: they must be refused, not read.
  const std::uint32_t faces = count ? std::min<std::uint32_t>(*count, 8) + 1 : 1;
  for (std::uint32_t index = 0; index < faces; ++index) {
    if (!run_face(data, index, characters)) return false;
  }
  tavrel::pdf_typeset::FontDatabase database;
  sink += database.add_font_data(tavrel::pdf_typeset::FontData::borrowed(data));
  return true;
}

}  // namespace

int main(int argc, char** argv) { return tavrel::fuzz::run_files(argc, argv, "fuzz-sfnt", run); }
