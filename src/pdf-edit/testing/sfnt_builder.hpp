// Small sfnt files for tests: a face is assembled from the tables a test cares about, so a test
// can show a fault with a font of a few hundred bytes whose every field it chose.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::pdf_edit::testing {

using Bytes = std::vector<std::uint8_t>;

// Big-endian writer.
struct Writer {
  Bytes out;
  // Truncates to the low byte, which is what lets u16() and u32() split a value by shifting alone.
  Writer& u8(std::uint32_t v) {
    out.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  Writer& u16(std::uint32_t v) { return u8(v >> 8).u8(v); }
  Writer& u32(std::uint32_t v) { return u16(v >> 16).u16(v); }
  Writer& bytes(const Bytes& b) {
    out.insert(out.end(), b.begin(), b.end());
    return *this;
  }
  Writer& zeros(std::size_t n) {
    out.insert(out.end(), n, 0);
    return *this;
  }
};

// Needs at least four characters, since it reads t[0] to t[3] unconditionally; short tags must be
// padded with spaces, as in "cvt ". The uint8_t casts prevent sign extension.
inline std::uint32_t tag_of(std::string_view t) {
  return (std::uint32_t(std::uint8_t(t[0])) << 24) | (std::uint32_t(std::uint8_t(t[1])) << 16) |
         (std::uint32_t(std::uint8_t(t[2])) << 8) | std::uint32_t(std::uint8_t(t[3]));
}

struct Table {
  std::string tag;
  Bytes data;
};

// The offset table and directory for the tables, laid out from base (the face's position in a
// collection); the table data follows the directory, each table 4-byte aligned.
inline Bytes sfnt_directory(const std::vector<Table>& tables, std::size_t base,
                            std::uint32_t version, Bytes& data_out) {
  // Tables are recorded in the order given, without sorting, so a caller that needs an ordered
  // directory must pass them ordered. data_out has to be empty on entry and must be placed
  // directly behind the returned bytes, because the offsets assume both.
  Writer w;
  const auto n = static_cast<std::uint16_t>(tables.size());
  w.u32(version).u16(n).u16(0).u16(0).u16(0);
  // Counted from the start of the file, not of the face. Two tables at base 16 put the first data
  // at 16 + 12 + 32 = 60.
  std::size_t offset = base + 12 + 16 * tables.size();
  for (const auto& t : tables) {
    // The checksum field stays 0.
    w.u32(tag_of(t.tag))
        .u32(0)
        .u32(static_cast<std::uint32_t>(offset))
        .u32(static_cast<std::uint32_t>(t.data.size()));
    // Padding goes on a copy, so the length just recorded remains the real one: 5 bytes are
    // recorded as 5 and stored as (5 + 3) / 4 * 4 = 8.
    Bytes padded = t.data;
    padded.resize((padded.size() + 3) / 4 * 4, 0);
    data_out.insert(data_out.end(), padded.begin(), padded.end());
    offset += padded.size();
  }
  return w.out;
}

inline Bytes sfnt(const std::vector<Table>& tables, std::uint32_t version = 0x00010000) {
  Bytes data;
  Bytes out = sfnt_directory(tables, 0, version, data);
  out.insert(out.end(), data.begin(), data.end());
  return out;
}

// A collection of faces, each with its own tables.
inline Bytes collection(const std::vector<std::vector<Table>>& faces) {
  std::vector<Bytes> parts;
  // The first face begins right after the 12-byte header and one 4-byte offset per face.
  std::size_t offset = 12 + 4 * faces.size();
  Writer header;
  header.u32(tag_of("ttcf")).u32(0x00010000).u32(static_cast<std::uint32_t>(faces.size()));
  for (const auto& face : faces) {
    Bytes data;
    // The face is laid out for its final position, so offset must still hold this face's start
    // here. It moves on only after the header entry has been written, and before part is moved
    // away.
    Bytes part = sfnt_directory(face, offset, 0x00010000, data);
    part.insert(part.end(), data.begin(), data.end());
    header.u32(static_cast<std::uint32_t>(offset));
    offset += part.size();
    parts.push_back(std::move(part));
  }
  Bytes out = header.out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The box is given as xMin, yMin, xMax, yMax. The loca format written near the end is 0, short
// offsets, and the checksum adjustment is left at 0.
inline Bytes head_table(std::uint16_t units_per_em, std::array<std::int16_t, 4> bbox,
                        std::uint16_t mac_style = 0) {
  Writer w;
  w.u32(0x00010000).u32(0x00010000).u32(0).u32(0x5F0F3CF5).u16(0).u16(units_per_em);
  w.zeros(16);
  for (auto v : bbox) w.u16(static_cast<std::uint16_t>(v));
  w.u16(mac_style).u16(8).u16(2).u16(0).u16(0);
  return w.out;  // 54 bytes
}

// Negative values are stored in two's complement through the cast, so a descender of -200 becomes
// 0xFF38. h_metrics ends up at byte 34, and nothing here ties it to the real size of hmtx.
inline Bytes hhea_table(std::int16_t ascender, std::int16_t descender, std::int16_t line_gap,
                        std::uint16_t h_metrics) {
  Writer w;
  w.u32(0x00010000).u16(std::uint16_t(ascender)).u16(std::uint16_t(descender));
  w.u16(std::uint16_t(line_gap)).zeros(24).u16(h_metrics);
  return w.out;  // 36 bytes
}

// Version 0.5, the 6-byte form that holds only the glyph count.
inline Bytes maxp_table(std::uint16_t num_glyphs) {
  Writer w;
  w.u32(0x00005000).u16(num_glyphs);
  return w.out;
}

// The OS/2 values a test can choose; os2_table() fixes the rest. Version and length are
// independent, so a table may claim a version whose fields it is too short to hold.
struct Os2Fields {
  std::uint16_t version = 4;
  std::uint16_t weight = 400;
  std::int16_t strikeout_size = 50;
  std::int16_t strikeout_position = 250;
  std::uint16_t fs_selection = 0;
  std::int16_t typo_ascender = 0, typo_descender = 0, typo_line_gap = 0;
  std::uint16_t win_ascent = 0, win_descent = 0;
  std::int16_t cap_height = 0;
  std::size_t length = 96;  // the table is cut (or padded with zeros) to this length
};

inline Bytes os2_table(const Os2Fields& f) {
  Writer w;
  w.u16(f.version).u16(500).u16(f.weight).u16(5).u16(0);  // version .. fsType
  w.zeros(16);                                            // subscript and superscript
  // At bytes 26 and 28, behind five 16-bit fields and the 16 bytes of subscript and superscript
  // values.
  w.u16(std::uint16_t(f.strikeout_size)).u16(std::uint16_t(f.strikeout_position));
  w.u16(0).zeros(10).zeros(16).u32(0);  // family class, panose, unicode ranges, vendor
  w.u16(f.fs_selection).u16(0x20).u16(0xFFFF);
  w.u16(std::uint16_t(f.typo_ascender)).u16(std::uint16_t(f.typo_descender));
  w.u16(std::uint16_t(f.typo_line_gap)).u16(f.win_ascent).u16(f.win_descent);
  // Code page ranges at 78, x-height at 86, cap height at 88, and three last fields that bring the
  // table to 96 bytes.
  w.zeros(8).u16(0).u16(std::uint16_t(f.cap_height)).zeros(6);
  // Cutting comes last, so a length of 78 drops the code page ranges and everything after them,
  // cap height included.
  w.out.resize(f.length, 0);
  return w.out;
}

inline Bytes post_table(double italic_angle, std::int16_t underline_position,
                        std::int16_t underline_thickness, bool fixed_pitch) {
  Writer w;
  w.u32(0x00030000)
      .u32(static_cast<std::uint32_t>(static_cast<std::int32_t>(italic_angle * 65536)));
  w.u16(std::uint16_t(underline_position)).u16(std::uint16_t(underline_thickness));
  w.u32(fixed_pitch ? 1 : 0).zeros(16);
  return w.out;  // 32 bytes
}

// One full record per glyph with a left side bearing of 0, so the table has 4 bytes per advance.
inline Bytes hmtx_table(const std::vector<std::uint16_t>& advances) {
  Writer w;
  for (auto a : advances) w.u16(a).u16(0);
  return w.out;
}

// The defaults describe a Windows, Unicode, US English record with name id 1, the family name. The
// text is stored as it is, so it must already be in the encoding the record claims.
struct NameEntry {
  std::uint16_t platform = 3, encoding = 1, language = 0x409, id = 1;
  Bytes text;
};

// Writes each code unit high byte first, as Windows name records need it. A character outside the
// basic plane is already two units in the input and stays a surrogate pair.
inline Bytes utf16(std::u16string_view s) {
  Writer w;
  for (char16_t c : s) w.u16(c);
  return w.out;
}

inline Bytes ascii(std::string_view s) { return Bytes(s.begin(), s.end()); }

inline Bytes name_table(const std::vector<NameEntry>& entries) {
  Writer w;
  const auto count = static_cast<std::uint16_t>(entries.size());
  // The third field is where the text storage begins, behind the 6-byte header and 12 bytes per
  // record: 30 for two records.
  w.u16(0).u16(count).u16(static_cast<std::uint16_t>(6 + 12 * entries.size()));
  Bytes storage;
  for (const auto& e : entries) {
    w.u16(e.platform).u16(e.encoding).u16(e.language).u16(e.id);
    // Text offsets count from the start of the storage. The size of storage is this text's
    // position only because the text is appended afterwards.
    w.u16(static_cast<std::uint16_t>(e.text.size()))
        .u16(static_cast<std::uint16_t>(storage.size()));
    storage.insert(storage.end(), e.text.begin(), e.text.end());
  }
  return w.bytes(storage).out;
}

// A Windows family name record and, when post_script is given, a PostScript name record.
inline std::vector<NameEntry> names(std::u16string_view family,
                                    std::u16string_view post_script = {}) {
  std::vector<NameEntry> out{{3, 1, 0x409, 1, utf16(family)}};
  if (!post_script.empty()) out.push_back({3, 1, 0x409, 6, utf16(post_script)});
  return out;
}

struct CmapEntry {
  std::uint16_t platform = 3, encoding = 1;
  Bytes subtable;
};

inline Bytes cmap_table(const std::vector<CmapEntry>& entries) {
  Writer w;
  w.u16(0).u16(static_cast<std::uint16_t>(entries.size()));
  // Subtable offsets count from the start of the cmap table. The subtables follow the records
  // without padding, in the order of the entries.
  std::size_t offset = 4 + 8 * entries.size();
  for (const auto& e : entries) {
    w.u16(e.platform).u16(e.encoding).u32(static_cast<std::uint32_t>(offset));
    offset += e.subtable.size();
  }
  for (const auto& e : entries) w.bytes(e.subtable);
  return w.out;
}

inline Bytes cmap_format0(const std::map<char32_t, std::uint8_t>& map) {
  Writer w;
  // 262 is the 6-byte header and 256 glyph bytes. Characters must be below 256, as they index the
  // array directly; those not in the map keep glyph 0.
  w.u16(0).u16(262).u16(0);
  Bytes glyphs(256, 0);
  for (auto [c, g] : map) glyphs[c] = g;
  return w.bytes(glyphs).out;
}

// Consecutive characters with consecutive glyphs share a segment; with use_ranges every
// segment reads its glyphs from the glyph array instead of adding its delta.
inline Bytes cmap_format4(const std::map<char32_t, std::uint16_t>& map, bool use_ranges = false) {
  // A run of codes from start to end inclusive, with one glyph stored per code.
  struct Segment {
    std::uint16_t start, end;
    std::vector<std::uint16_t> glyphs;
  };
  std::vector<Segment> segments;
  for (auto [c, g] : map) {
    // The map yields codes in ascending order, so only the last segment can grow. Adding 1U keeps
    // the sum wider than 16 bits, so an end of 0xFFFF does not wrap round to code 0. With
    // use_ranges the glyphs may come in any order, since each is stored on its own.
    if (!segments.empty() && segments.back().end + 1U == c &&
        (use_ranges || segments.back().glyphs.back() + 1U == g)) {
      segments.back().end = static_cast<std::uint16_t>(c);
      segments.back().glyphs.push_back(g);
    } else {
      segments.push_back({std::uint16_t(c), std::uint16_t(c), {g}});
    }
  }
  // Format 4 has to end with a segment for 0xFFFF. With glyph 0 its delta is 0 - 0xFFFF, which
  // wraps to 1.
  segments.push_back({0xFFFF, 0xFFFF, {0}});
  const std::size_t n = segments.size();
  Writer body;
  for (auto& s : segments) body.u16(s.end);
  body.u16(0);
  for (auto& s : segments) body.u16(s.start);
  std::size_t array_glyphs = 0;
  std::vector<std::uint16_t> range_offsets;
  for (std::size_t i = 0; i < n; ++i) {
    const bool ranged = use_ranges && segments[i].start != 0xFFFF;
    body.u16(ranged ? 0 : std::uint16_t(segments[i].glyphs[0] - segments[i].start));
    // The offset counts from its own word: over the n - i words left in this array, then over the
    // glyphs of earlier segments. With n = 3 and two glyphs in the first segment, the offsets are
    // 6 and 2 * 2 + 2 * 2 = 8.
    range_offsets.push_back(ranged ? std::uint16_t(2 * (n - i) + 2 * array_glyphs) : 0);
    if (ranged) array_glyphs += segments[i].glyphs.size();
  }
  // Written after the loop because all deltas must come before the first range offset.
  for (auto r : range_offsets) body.u16(r);
  for (std::size_t i = 0; i < n; ++i) {
    // The glyphs must follow in segment order, as array_glyphs counted them above.
    if (use_ranges && segments[i].start != 0xFFFF) {
      for (auto g : segments[i].glyphs) body.u16(g);
    }
  }
  Writer w;
  w.u16(4).u16(static_cast<std::uint16_t>(14 + body.out.size())).u16(0);
  // The three search fields are left at 0.
  w.u16(static_cast<std::uint16_t>(2 * n)).u16(0).u16(0).u16(0);
  return w.bytes(body.out).out;
}

inline Bytes cmap_format6(std::uint16_t first, const std::vector<std::uint16_t>& glyphs) {
  Writer w;
  // Code first + i maps to glyphs[i]. The header takes 10 bytes and each glyph 2.
  w.u16(6).u16(static_cast<std::uint16_t>(10 + 2 * glyphs.size())).u16(0).u16(first);
  w.u16(static_cast<std::uint16_t>(glyphs.size()));
  for (auto g : glyphs) w.u16(g);
  return w.out;
}

inline Bytes cmap_format10(std::uint32_t first, const std::vector<std::uint16_t>& glyphs) {
  Writer w;
  // The 32-bit counterpart of format 6, with a 20-byte header, so first can lie beyond 0xFFFF.
  w.u16(10).u16(0).u32(static_cast<std::uint32_t>(20 + 2 * glyphs.size())).u32(0).u32(first);
  w.u32(static_cast<std::uint32_t>(glyphs.size()));
  for (auto g : glyphs) w.u16(g);
  return w.out;
}

struct Group {
  std::uint32_t first, last, glyph;
};

// Format 12 (glyphs counted up per group) or 13 (one glyph per group).
inline Bytes cmap_groups(std::uint16_t format, const std::vector<Group>& groups) {
  Writer w;
  w.u16(format).u16(0).u32(static_cast<std::uint32_t>(16 + 12 * groups.size())).u32(0);
  w.u32(static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) w.u32(g.first).u32(g.last).u32(g.glyph);
  return w.out;
}

// Format 2 with the single-byte codes 0..255 mapped by single (glyph = code + delta) and one
// lead byte whose second bytes first..first+glyphs.size()-1 map to glyphs.
inline Bytes cmap_format2(std::uint8_t lead, std::uint8_t first,
                          const std::vector<std::uint16_t>& glyphs, std::int16_t single_delta) {
  Writer w;
  Writer keys;
  // A key is the sub-header's index times 8, its size in bytes. Key 0 marks a single-byte code,
  // and the lead byte's 8 selects sub-header 1.
  for (int b = 0; b < 256; ++b) keys.u16(b == lead ? 8 : 0);
  // Sub-header 0: all 256 single bytes through a 256-entry array; sub-header 1: the lead byte.
  const std::uint16_t sub1_range = 2 + 256 * 2;  // from sub-header 1's field to its glyphs
  Writer subs;
  // The range offset counts from its own field: 2 bytes for the field and 8 for the sub-header
  // after it lead to the start of the arrays.
  subs.u16(0).u16(256).u16(std::uint16_t(single_delta)).u16(2 + 8);
  subs.u16(first).u16(static_cast<std::uint16_t>(glyphs.size())).u16(0).u16(sub1_range);
  Writer arrays;
  // Each code reads its own value here, and the delta is added to that. Code 0 reads 0, which
  // format 2 takes as "no glyph", so the delta does not apply to it.
  for (int b = 0; b < 256; ++b) arrays.u16(b);
  for (auto g : glyphs) arrays.u16(g);
  // A 6-byte header, 256 keys of 2 bytes, two sub-headers of 8 bytes, then the arrays.
  const std::size_t length = 6 + 512 + 16 + arrays.out.size();
  w.u16(2).u16(static_cast<std::uint16_t>(length)).u16(0);
  return w.bytes(keys.out).bytes(subs.out).bytes(arrays.out).out;
}

// A whole face: head, hhea, maxp, hmtx, glyf and whichever optional tables this record asks for.
struct FontSpec {
  std::uint16_t units_per_em = 1000;
  std::array<std::int16_t, 4> bbox{-100, -200, 900, 800};
  std::uint16_t mac_style = 0;
  std::int16_t ascender = 800, descender = -200, line_gap = 90;
  std::vector<std::uint16_t> advances{500, 600, 700};
  // Setting either count apart from advances lets a test make maxp or hhea disagree with the
  // metrics hmtx really holds.
  std::optional<std::uint16_t> num_glyphs;  // defaults to advances.size()
  std::optional<std::uint16_t> h_metrics;   // defaults to advances.size()
  // Present by default; assigning std::nullopt leaves the table out of the face. The same goes for
  // post.
  std::optional<Os2Fields> os2 = Os2Fields{};
  std::optional<Bytes> post = post_table(0, -100, 50, false);
  // Qualified because the member named names hides the function of that name inside this struct.
  std::vector<NameEntry> names = testing::names(u"Test Sans", u"TestSans-Regular");
  std::optional<Bytes> cmap;
  bool glyf = true;
  // Appended after the other tables, whatever the tag. A tag that is already present gives a
  // second directory record and does not replace the first.
  std::vector<Table> extra;
};

inline std::vector<Table> tables_of(const FontSpec& s) {
  const auto glyphs = static_cast<std::uint16_t>(s.advances.size());
  std::vector<Table> t;
  // The fixed tables are added in ascending tag order, because sfnt_directory() keeps the order it
  // is given.
  if (s.os2) t.push_back({"OS/2", os2_table(*s.os2)});
  if (s.cmap) t.push_back({"cmap", *s.cmap});
  // Four zero bytes, enough for the table to exist. No loca table comes with it, so no outline can
  // be looked up.
  if (s.glyf) t.push_back({"glyf", Bytes(4, 0)});
  t.push_back({"head", head_table(s.units_per_em, s.bbox, s.mac_style)});
  t.push_back(
      {"hhea", hhea_table(s.ascender, s.descender, s.line_gap, s.h_metrics.value_or(glyphs))});
  t.push_back({"hmtx", hmtx_table(s.advances)});
  t.push_back({"maxp", maxp_table(s.num_glyphs.value_or(glyphs))});
  t.push_back({"name", name_table(s.names)});
  if (s.post) t.push_back({"post", *s.post});
  for (const auto& e : s.extra) t.push_back(e);
  return t;
}

inline Bytes font(const FontSpec& spec) { return sfnt(tables_of(spec)); }

// The table's position and length in a font built by sfnt(), for tests that damage it.
inline std::pair<std::size_t, std::size_t> table_range(const Bytes& font, std::string_view tag,
                                                       std::size_t face_start = 0) {
  const auto rd = [&](std::size_t at) {
    return (std::uint32_t(font[at]) << 24) | (std::uint32_t(font[at + 1]) << 16) |
           (std::uint32_t(font[at + 2]) << 8) | std::uint32_t(font[at + 3]);
  };
  // The table count is a 16-bit field at byte 4 of the face. face_start is 0 for a single font and
  // the face's offset for one in a collection.
  const std::size_t n = (std::size_t(font[face_start + 4]) << 8) | font[face_start + 5];
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = face_start + 12 + 16 * i;
    // The position returned counts from the start of the file even when face_start is not 0. If a
    // tag occurs twice, the first record wins.
    if (rd(at) == tag_of(tag)) return {rd(at + 8), rd(at + 12)};
  }
  // Not found. Position 0 is the start of the file, so a test that writes at the result should
  // check the length first.
  return {0, 0};
}

}  // namespace tavrel::pdf_edit::testing
