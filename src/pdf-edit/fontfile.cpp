#include "pdf-edit/fontfile.hpp"

#include <optional>

#include "pdf-edit/sfnt.hpp"

namespace tavrel::pdf_edit {

namespace {

constexpr std::string_view kFallbackName = "Embedded";

// The PostScript name, else the full name, else the family: in each pass the first Unicode or
// Windows (symbol or BMP) record with that name id decides; one that does not decode ends the
// pass, not the search.
std::optional<std::string> name_for_pdf(const sfnt::Face& face) {
  const auto records = face.name_records();
  for (const std::uint16_t id : {std::uint16_t{6}, std::uint16_t{4}, std::uint16_t{1}}) {
    for (const auto& r : records) {
      if (r.name_id != id) continue;
      if (r.platform != 0 && !(r.platform == 3 && r.encoding <= 1)) continue;
      if (r.text) {
        if (auto text = sfnt::decode_utf16be(*r.text)) return text;
      }
      break;
    }
  }
  return std::nullopt;
}

}  // namespace

std::expected<FontFile, pdf_core::PdfError> FontFile::parse(std::span<const std::uint8_t> bytes,
                                                            std::uint32_t face_index) {
  const auto face = sfnt::Face::parse(bytes, face_index);
  if (!face) return std::unexpected(pdf_core::PdfError::unsupported(fontfile::kUnparseable));

  FontFile font;
  font.data.assign(bytes.begin(), bytes.end());
  font.face_index = face_index;
  font.units_per_em = face->head().units_per_em;
  const double scale = face->head().units_per_em == 0 ? 1.0 : 1000.0 / face->head().units_per_em;

  font.num_glyphs = face->num_glyphs();
  font.widths.resize(font.num_glyphs);
  for (std::size_t glyph = 0; glyph < font.widths.size(); ++glyph) {
    const auto advance = face->advance(static_cast<std::uint16_t>(glyph));
    font.widths[glyph] = advance ? *advance * scale : 0.0;
  }

  font.post_script_name = fontfile::sanitize_ps_name(name_for_pdf(*face).value_or(""));
  if (font.post_script_name.empty()) font.post_script_name = kFallbackName;

  const auto vertical = face->vertical_metrics();
  font.ascent = vertical.ascender * scale;
  font.descent = vertical.descender * scale;
  const auto& os2 = face->os2();
  // sCapHeight exists from version 2 on; a table cut before it gives the ascent instead.
  if (os2 && os2->version >= 2 && os2->length >= 90) {
    font.cap_height = os2->cap_height * scale;
  } else {
    font.cap_height = vertical.ascender * scale;
  }
  const auto& head = face->head();
  font.bbox = {head.x_min * scale, head.y_min * scale, head.x_max * scale, head.y_max * scale};
  if (const auto& post = face->post()) {
    font.italic_angle = post->italic_angle;
    font.fixed_pitch = post->fixed_pitch;
  }
  return font;
}

namespace fontfile {

std::string sanitize_ps_name(std::string_view text) {
  constexpr std::string_view kDropped = "#%()/<>[]{}";
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x21 || byte > 0x7E || kDropped.find(c) != std::string_view::npos) continue;
    out.push_back(c);
  }
  return out;
}

}  // namespace fontfile

}  // namespace tavrel::pdf_edit
