// The character map: subtable discovery with a length check per format, and the lookup of
// formats 0, 2, 4, 6, 10, 12 and 13. Lookups read through the subtable's own View, so a
// hostile range offset or group count can at worst give a wrong glyph, never a read outside.
#include <algorithm>

#include "pdf-edit/sfnt.hpp"

namespace tavrel::pdf_edit::sfnt {

namespace {

// The subtable's declared length, when its format is one we can read.
std::optional<std::size_t> declared_length(View at, std::uint16_t format) {
  switch (format) {
    case 0:
    case 2:
    case 4:
    case 6:
      if (const auto length = at.u16(2)) return *length;
      return std::nullopt;
    case 8:
    case 10:
    case 12:
    case 13:
      if (const auto length = at.u32(4)) return *length;
      return std::nullopt;
    case 14:
      if (const auto length = at.u32(2)) return *length;
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Whether the fixed header and the arrays the format announces fit the subtable.
bool arrays_fit(View s, std::uint16_t format) {
  const std::uint64_t size = s.size();
  switch (format) {
    case 0:
      return size >= 6 + 256;
    case 2:
      return size >= 6 + 512;  // sub-headers are checked per lookup
    case 4: {
      const std::uint64_t seg_x2 = s.u16_or0(6);
      return size >= 14 && seg_x2 % 2 == 0 && size >= 16 + 4 * seg_x2;
    }
    case 6:
      return size >= 10 && size >= 10 + 2 * std::uint64_t{s.u16_or0(8)};
    case 8:
      return size >= 8 + 8192 + 4 && size >= 8 + 8192 + 4 + 12 * std::uint64_t{s.u32_or0(8 + 8192)};
    case 10:
      return size >= 20 && size >= 20 + 2 * std::uint64_t{s.u32_or0(16)};
    case 12:
    case 13:
      return size >= 16 && size >= 16 + 12 * std::uint64_t{s.u32_or0(12)};
    case 14:
      return size >= 10 && size >= 10 + 11 * std::uint64_t{s.u32_or0(6)};
    default:
      return false;
  }
}

std::optional<std::uint16_t> nonzero(std::optional<std::uint16_t> glyph) {
  if (!glyph || *glyph == 0) return std::nullopt;
  return glyph;
}

std::optional<std::uint16_t> lookup_format2(View s, char32_t ch) {
  if (ch > 0xFFFF) return std::nullopt;
  const std::uint32_t high = ch >> 8;
  std::uint32_t low = ch & 0xFF;
  const std::uint16_t key = s.u16_or0(6 + 2 * high) / 8;
  if (key == 0) {
    // Sub-header 0 maps the single-byte codes: a two-byte code whose first byte is one of
    // them does not exist.
    if (high != 0) return std::nullopt;
  }
  const std::size_t header = 6 + 512 + std::size_t{key} * 8;
  const auto first = s.u16(header);
  const auto count = s.u16(header + 2);
  const auto delta = s.i16(header + 4);
  const auto range_offset = s.u16(header + 6);
  if (!first || !count || !delta || !range_offset) return std::nullopt;
  if (low < *first || low >= std::uint32_t{*first} + *count) return std::nullopt;
  low -= *first;
  // The range offset counts from the position of the idRangeOffset field itself.
  const auto glyph = s.u16(header + 6 + *range_offset + 2 * std::size_t{low});
  if (!glyph || *glyph == 0) return std::nullopt;
  return nonzero(static_cast<std::uint16_t>(*glyph + *delta));
}

std::optional<std::uint16_t> lookup_format4(View s, char32_t ch) {
  if (ch > 0xFFFF) return std::nullopt;
  const std::size_t seg_count = s.u16_or0(6) / 2;
  const std::size_t ends = 14;
  const std::size_t starts = 16 + 2 * seg_count;
  const std::size_t deltas = starts + 2 * seg_count;
  const std::size_t ranges = deltas + 2 * seg_count;
  // The first segment whose end is at or after ch; the ends are sorted in a valid font, and on
  // unsorted ones the search still ends and still reads only inside the array.
  std::size_t lo = 0;
  std::size_t hi = seg_count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (s.u16_or0(ends + 2 * mid) < ch) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == seg_count) return std::nullopt;
  const std::uint16_t start = s.u16_or0(starts + 2 * lo);
  if (ch < start || ch > s.u16_or0(ends + 2 * lo)) return std::nullopt;
  const std::uint16_t delta = s.u16_or0(deltas + 2 * lo);
  const std::uint16_t range_offset = s.u16_or0(ranges + 2 * lo);
  if (range_offset == 0) return nonzero(static_cast<std::uint16_t>(ch + delta));
  const auto glyph = s.u16(ranges + 2 * lo + range_offset + 2 * std::size_t{ch - start});
  if (!glyph || *glyph == 0) return std::nullopt;
  return nonzero(static_cast<std::uint16_t>(*glyph + delta));
}

// Formats 12 and 13: sorted groups of (first, last, glyph); 12 counts up from the group's
// glyph, 13 maps the whole range to it.
std::optional<std::uint16_t> lookup_groups(View s, char32_t ch, bool constant) {
  const std::size_t count = s.u32_or0(12);
  std::size_t lo = 0;
  std::size_t hi = count;
  while (lo < hi) {
    const std::size_t mid = lo + (hi - lo) / 2;
    if (s.u32_or0(16 + 12 * mid + 4) < ch) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  if (lo == count) return std::nullopt;
  const std::size_t group = 16 + 12 * lo;
  const std::uint32_t first = s.u32_or0(group);
  if (ch < first || ch > s.u32_or0(group + 4)) return std::nullopt;
  const std::uint64_t glyph =
      std::uint64_t{s.u32_or0(group + 8)} + (constant ? 0 : std::uint64_t{ch - first});
  if (glyph > 0xFFFF) return std::nullopt;  // no 16-bit glyph id
  return nonzero(static_cast<std::uint16_t>(glyph));
}

}  // namespace

std::vector<CmapSubtable> cmap_subtables(const Face& face) {
  std::vector<CmapSubtable> out;
  const auto cmap = face.table(tag("cmap"));
  if (!cmap) return out;
  const auto count = cmap->u16(2);
  if (!count) return out;
  const std::size_t table_offset =
      static_cast<std::size_t>(cmap->bytes().data() - face.file().data());
  const std::size_t readable = std::min<std::size_t>(*count, kMaxCmapSubtables);
  for (std::size_t i = 0; i < readable; ++i) {
    const auto record = cmap->sub(4 + i * 8, 8);
    if (!record) break;
    const std::size_t offset = record->u32_or0(4);
    if (offset > cmap->size()) break;
    const auto format = cmap->u16(offset);
    if (!format) break;
    const auto rest = cmap->sub(offset, cmap->size() - offset);
    const auto length = declared_length(*rest, *format);
    if (!length) break;
    const auto subtable = cmap->sub(offset, *length);
    if (!subtable || !arrays_fit(*subtable, *format)) break;
    out.push_back(
        {record->u16_or0(0), record->u16_or0(2), *format, table_offset + offset, *length});
  }
  return out;
}

bool maps_unicode(const CmapSubtable& s) {
  if (s.format == 8 || s.format == 14) return false;
  if (s.platform == 0) return true;
  if (s.platform != 3) return false;
  if (s.encoding == 1) return true;
  return s.encoding == 10 && (s.format == 12 || s.format == 13);
}

std::optional<std::uint16_t> cmap_lookup(std::span<const std::uint8_t> file,
                                         const CmapSubtable& subtable, char32_t ch) {
  const auto s = View(file).sub(subtable.offset, subtable.length);
  if (!s) return std::nullopt;
  switch (subtable.format) {
    case 0:
      if (ch > 0xFF) return std::nullopt;
      return nonzero(s->u8(6 + ch));
    case 2:
      return lookup_format2(*s, ch);
    case 4:
      return lookup_format4(*s, ch);
    case 6: {
      const std::uint16_t first = s->u16_or0(6);
      if (ch < first || ch - first >= s->u16_or0(8)) return std::nullopt;
      return nonzero(s->u16(10 + 2 * std::size_t{ch - first}));
    }
    case 10: {
      const std::uint32_t first = s->u32_or0(12);
      if (ch < first || ch - first >= s->u32_or0(16)) return std::nullopt;
      return nonzero(s->u16(20 + 2 * std::size_t{ch - first}));
    }
    case 12:
      return lookup_groups(*s, ch, false);
    case 13:
      return lookup_groups(*s, ch, true);
    default:
      return std::nullopt;
  }
}

CharMap::CharMap(const Face& face) {
  for (const auto& subtable : cmap_subtables(face)) {
    if (!maps_unicode(subtable)) continue;
    // A second record naming the same bytes can only repeat the first one's answer.
    const bool repeat = std::any_of(subtables_.begin(), subtables_.end(), [&](const auto& s) {
      return s.format == subtable.format && s.offset == subtable.offset &&
             s.length == subtable.length;
    });
    if (!repeat) subtables_.push_back(subtable);
  }
}

std::optional<std::uint16_t> CharMap::glyph(std::span<const std::uint8_t> file, char32_t ch) const {
  for (const auto& subtable : subtables_) {
    if (const auto glyph = cmap_lookup(file, subtable, ch)) return glyph;
  }
  return std::nullopt;
}

}  // namespace tavrel::pdf_edit::sfnt
