// Reading TrueType/OpenType (sfnt) font files: the face directory of a plain font or of a
// collection, tables by tag, the fixed fields of head, hhea, maxp, OS/2 and post, name records,
// horizontal advances and the character map.
//
// A font file is outside input (a caller's font_map names any file it likes), so nothing here
// trusts an offset or a count. Every table is checked once against the file's length when the
// directory is read; from then on code reads through a View, whose accessors check each read
// against the view's own bounds and never step past them, whatever the table's contents say.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tavrel::pdf_edit::sfnt {

// A bounded window of big-endian bytes. Reads that do not fit give nullopt, or 0 for the
// *_or0 forms (fields a table may legitimately end before, such as the later OS/2 fields).
class View {
 public:
  View() = default;
  explicit View(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}

  std::size_t size() const { return bytes_.size(); }
  std::span<const std::uint8_t> bytes() const { return bytes_; }

  // The length bytes at offset, or nullopt when any of them lies outside this view.
  std::optional<View> sub(std::size_t offset, std::size_t length) const;

  std::optional<std::uint8_t> u8(std::size_t at) const;
  std::optional<std::uint16_t> u16(std::size_t at) const;
  std::optional<std::int16_t> i16(std::size_t at) const;
  std::optional<std::uint32_t> u32(std::size_t at) const;
  std::optional<std::int32_t> i32(std::size_t at) const;

  std::uint16_t u16_or0(std::size_t at) const { return u16(at).value_or(0); }
  std::int16_t i16_or0(std::size_t at) const { return i16(at).value_or(0); }
  std::uint32_t u32_or0(std::size_t at) const { return u32(at).value_or(0); }

 private:
  std::span<const std::uint8_t> bytes_;
};

// A four-letter table tag as the big-endian number the directory stores.
constexpr std::uint32_t tag(const char (&name)[5]) {
  return (std::uint32_t{static_cast<std::uint8_t>(name[0])} << 24) |
         (std::uint32_t{static_cast<std::uint8_t>(name[1])} << 16) |
         (std::uint32_t{static_cast<std::uint8_t>(name[2])} << 8) |
         std::uint32_t{static_cast<std::uint8_t>(name[3])};
}

enum class SfntError : std::uint8_t {
  NotAFont,            // no sfnt or collection signature
  BadFaceIndex,        // past the collection's end, or not 0 for a single font
  TruncatedDirectory,  // the collection header or the table directory runs past the file
  MissingTable,        // head, hhea or maxp absent, or too short for its fixed fields
};
std::string_view describe(SfntError error);

template <typename T>
using SfntResult = std::expected<T, SfntError>;

// How many faces the file holds: the collection's count, or 1 for a single font.
SfntResult<std::uint32_t> face_count(std::span<const std::uint8_t> file);

struct TableRecord {
  std::uint32_t tag = 0;
  std::size_t offset = 0;  // from the start of the file
  std::size_t length = 0;
};

struct Head {
  std::uint16_t units_per_em = 0;
  std::int16_t x_min = 0, y_min = 0, x_max = 0, y_max = 0;
  std::uint16_t mac_style = 0;
  std::int16_t index_to_loc_format = 0;
};

struct Hhea {
  std::int16_t ascender = 0;
  std::int16_t descender = 0;
  std::int16_t line_gap = 0;
  std::uint16_t number_of_h_metrics = 0;
};

// The OS/2 fields the renderer reads; those beyond the table's length read as 0.
struct Os2 {
  std::size_t length = 0;
  std::uint16_t version = 0;
  std::uint16_t weight_class = 0;
  std::int16_t strikeout_size = 0;
  std::int16_t strikeout_position = 0;
  std::uint16_t fs_selection = 0;
  std::int16_t typo_ascender = 0;
  std::int16_t typo_descender = 0;
  std::int16_t typo_line_gap = 0;
  std::uint16_t win_ascent = 0;
  std::uint16_t win_descent = 0;
  std::int16_t cap_height = 0;

  // Version 4 and later may ask for the typographic values (fsSelection bit 7); the bit only
  // counts in a table long enough to hold every version-4 field.
  bool use_typo_metrics() const { return version >= 4 && length >= 64 && (fs_selection & 0x80); }
};

// The post table's fixed header; a table shorter than it counts as absent.
struct Post {
  double italic_angle = 0;  // degrees
  std::int16_t underline_position = 0;
  std::int16_t underline_thickness = 0;
  bool fixed_pitch = false;
};

struct NameRecord {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t language = 0;
  std::uint16_t name_id = 0;
  std::optional<View> text;  // nullopt when the string lies outside the name table
};

// UTF-16 big-endian text as UTF-8; nullopt for an odd length or an unpaired surrogate.
std::optional<std::string> decode_utf16be(View text);

// Ascender, descender and line gap in font units, chosen among the hhea and OS/2 values: the
// typographic values when OS/2 asks for them, else hhea's, each zero hhea value replaced from
// OS/2 (typographic when set, else the Windows value).
struct VerticalMetrics {
  double ascender = 0;
  double descender = 0;  // negative below the baseline
  double line_gap = 0;
};

// One face of a font file. It refers to the caller's bytes, which must outlive it.
class Face {
 public:
  static SfntResult<Face> parse(std::span<const std::uint8_t> file, std::uint32_t index);

  std::span<const std::uint8_t> file() const { return file_; }
  std::uint32_t index() const { return index_; }

  // The table's bytes, or nullopt when the directory lacks the tag or the table reaches past
  // the end of the file. With a tag listed twice the first entry counts.
  std::optional<View> table(std::uint32_t table_tag) const;
  // The directory's tables that lie within the file, in directory order.
  const std::vector<TableRecord>& tables() const { return tables_; }

  const Head& head() const { return head_; }
  const Hhea& hhea() const { return hhea_; }
  std::uint16_t num_glyphs() const { return num_glyphs_; }
  const std::optional<Os2>& os2() const { return os2_; }
  const std::optional<Post>& post() const { return post_; }

  // The hmtx advance of a glyph (glyphs past the long metrics share the last one), or nullopt
  // when hmtx is missing or too short for it.
  std::optional<std::uint16_t> advance(std::uint16_t glyph) const;

  // The name table's records that lie within it, in table order.
  std::vector<NameRecord> name_records() const;

  VerticalMetrics vertical_metrics() const;

 private:
  std::span<const std::uint8_t> file_;
  std::uint32_t index_ = 0;
  std::vector<TableRecord> tables_;
  Head head_;
  Hhea hhea_;
  std::uint16_t num_glyphs_ = 0;
  std::optional<Os2> os2_;
  std::optional<Post> post_;
  std::optional<View> hmtx_;
};

// ---------------------------------------------------------------------------------------------
// Character map
// ---------------------------------------------------------------------------------------------

// One cmap subtable whose header and arrays were found to fit its declared length, and whose
// length fits the cmap table. Offsets are from the start of the file.
struct CmapSubtable {
  std::uint16_t platform = 0;
  std::uint16_t encoding = 0;
  std::uint16_t format = 0;
  std::size_t offset = 0;
  std::size_t length = 0;
};

// Real fonts carry a handful of subtables; every lookup may walk them all, so a hostile table
// listing thousands must not make each character cost thousands of searches.
inline constexpr std::size_t kMaxCmapSubtables = 64;

// The readable subtables in record order, of the first kMaxCmapSubtables records; the walk ends
// at the first one that cannot be read (its offset or length outside the table, an unknown
// format, arrays longer than the subtable).
std::vector<CmapSubtable> cmap_subtables(const Face& face);

// The subtables that map Unicode: platform 0, platform 3 encoding 1, and platform 3 encoding 10
// in formats 12 and 13; formats 8 and 14 never count.
bool maps_unicode(const CmapSubtable& subtable);

// The glyph that one subtable gives a character, or nullopt when it gives none (glyph 0, the
// missing glyph, counts as none).
std::optional<std::uint16_t> cmap_lookup(std::span<const std::uint8_t> file,
                                         const CmapSubtable& subtable, char32_t ch);

// A face's Unicode subtables, parsed once and kept as positions in the file, so that a cached
// CharMap answers exactly as a fresh parse would for the same bytes.
class CharMap {
 public:
  CharMap() = default;
  explicit CharMap(const Face& face);

  // The first glyph a Unicode subtable yields for ch, in table order, or nullopt.
  std::optional<std::uint16_t> glyph(std::span<const std::uint8_t> file, char32_t ch) const;
  const std::vector<CmapSubtable>& subtables() const { return subtables_; }

 private:
  std::vector<CmapSubtable> subtables_;
};

}  // namespace tavrel::pdf_edit::sfnt
