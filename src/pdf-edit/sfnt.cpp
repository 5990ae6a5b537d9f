/*
 * Turns the raw bytes of a font file into a Face. Face::parse finds the face's table directory,
 * keeps the entries that fit the file and copies the fixed header fields into plain structs, while
 * names, advances and line metrics are worked out on request from what it stored. All reads go
 * through View, which answers nullopt for a read that does not fit, so a damaged field becomes an
 * error, a zero or a missing value. Nothing is copied from the font's tables as a whole: a Face
 * and the views it hands out point into the caller's bytes.
 */
#include "pdf-edit/sfnt.hpp"

#include "base/utf8.hpp"

namespace tavrel::pdf_edit::sfnt {

// ---------------------------------------------------------------------------------------------
// Bounded reads
// ---------------------------------------------------------------------------------------------

std::optional<View> View::sub(std::size_t offset, std::size_t length) const {
  // Written so that neither sum can wrap: offset is checked first, then the room after it.
  if (offset > bytes_.size() || length > bytes_.size() - offset) return std::nullopt;
  // An offset equal to the size with length 0 passes and gives an empty view. With 100 bytes,
  // offset 96 and length 8 fail, since only 4 bytes remain.
  return View(bytes_.subspan(offset, length));
}

std::optional<std::uint8_t> View::u8(std::size_t at) const {
  if (at >= bytes_.size()) return std::nullopt;
  return bytes_[at];
}

std::optional<std::uint16_t> View::u16(std::size_t at) const {
  // The first test keeps the subtraction from wrapping when at lies past the end.
  if (at > bytes_.size() || bytes_.size() - at < 2) return std::nullopt;
  return static_cast<std::uint16_t>((bytes_[at] << 8) | bytes_[at + 1]);
}

std::optional<std::int16_t> View::i16(std::size_t at) const {
  const auto v = u16(at);
  if (!v) return std::nullopt;
  // The bits are reinterpreted as two's complement: 0xFF38 becomes -200.
  return static_cast<std::int16_t>(*v);
}

std::optional<std::uint32_t> View::u32(std::size_t at) const {
  if (at > bytes_.size() || bytes_.size() - at < 4) return std::nullopt;
  // Each byte is widened to 32 unsigned bits before its shift; as a plain int, a first byte of
  // 0x80 or more would be shifted into the sign bit.
  return (std::uint32_t{bytes_[at]} << 24) | (std::uint32_t{bytes_[at + 1]} << 16) |
         (std::uint32_t{bytes_[at + 2]} << 8) | std::uint32_t{bytes_[at + 3]};
}

std::optional<std::int32_t> View::i32(std::size_t at) const {
  const auto v = u32(at);
  if (!v) return std::nullopt;
  return static_cast<std::int32_t>(*v);
}

std::string_view describe(SfntError error) {
  switch (error) {
    case SfntError::NotAFont:
      return "not a TrueType/OpenType font";
    case SfntError::BadFaceIndex:
      return "face index out of bounds";
    case SfntError::TruncatedDirectory:
      return "font directory runs past the end of the file";
    case SfntError::MissingTable:
      return "head, hhea or maxp table missing or too short";
  }
  // Reached only by a value that is none of the enumerators. The switch has no default, so
  // compilers can warn when a new enumerator lacks its text.
  return "unknown font error";
}

// ---------------------------------------------------------------------------------------------
// Face directory
// ---------------------------------------------------------------------------------------------

namespace {

constexpr std::uint32_t kCollection = tag("ttcf");

bool is_sfnt_version(std::uint32_t version) {
  // 0x00010000 and "true" mark TrueType fonts, "OTTO" those with CFF outlines.
  return version == 0x00010000 || version == tag("true") || version == tag("OTTO");
}

// The collection's face count, checked so that every face offset lies in the file.
SfntResult<std::uint32_t> collection_count(View file) {
  const auto count = file.u32(8);
  if (!count) return std::unexpected(SfntError::TruncatedDirectory);
  // The view is thrown away; only the bounds check matters. Four bytes per face are needed from
  // offset 12, so a count of 0xFFFFFFFF is refused unless the file really holds that many offsets.
  // Where the offsets point is left to Face::parse.
  if (!file.sub(12, std::size_t{*count} * 4)) return std::unexpected(SfntError::TruncatedDirectory);
  return *count;
}

}  // namespace

// Reads the signature and, for a collection, its header only. A returned count does not promise
// that each face will parse.
SfntResult<std::uint32_t> face_count(std::span<const std::uint8_t> bytes) {
  const View file(bytes);
  const auto signature = file.u32(0);
  if (!signature) return std::unexpected(SfntError::NotAFont);
  if (*signature == kCollection) return collection_count(file);
  if (!is_sfnt_version(*signature)) return std::unexpected(SfntError::NotAFont);
  return 1U;
}

SfntResult<Face> Face::parse(std::span<const std::uint8_t> bytes, std::uint32_t index) {
  const View file(bytes);
  const auto signature = file.u32(0);
  if (!signature) return std::unexpected(SfntError::NotAFont);

  std::size_t start = 0;
  if (*signature == kCollection) {
    const auto count = collection_count(file);
    if (!count) return std::unexpected(count.error());
    if (index >= *count) return std::unexpected(SfntError::BadFaceIndex);
    // The or0 form cannot fall back here: collection_count has shown that the whole offset array
    // is present, and index is below the count.
    start = file.u32_or0(12 + std::size_t{index} * 4);
    // The start offset comes straight from the file and has not been checked yet, so this read is
    // also its bounds check.
    const auto version = file.u32(start);
    if (!version) return std::unexpected(SfntError::TruncatedDirectory);
    if (!is_sfnt_version(*version)) return std::unexpected(SfntError::NotAFont);
  } else {
    if (!is_sfnt_version(*signature)) return std::unexpected(SfntError::NotAFont);
    if (index != 0) return std::unexpected(SfntError::BadFaceIndex);
  }

  const auto num_tables = file.u16(start + 4);
  if (!num_tables) return std::unexpected(SfntError::TruncatedDirectory);
  // The header is 12 bytes and each entry 16, so 8 tables need the bytes from start + 12 to start
  // + 140.
  const auto directory = file.sub(start + 12, std::size_t{*num_tables} * 16);
  if (!directory) return std::unexpected(SfntError::TruncatedDirectory);

  Face face;
  face.file_ = bytes;
  face.index_ = index;
  face.tables_.reserve(*num_tables);
  for (std::size_t i = 0; i < *num_tables; ++i) {
    const std::size_t at = i * 16;
    // Bytes 4 to 7 of an entry hold the checksum, which is not read. Table offsets count from the
    // start of the file even inside a collection, so start is not added.
    const TableRecord record{directory->u32_or0(at), directory->u32_or0(at + 8),
                             directory->u32_or0(at + 12)};
    // A table reaching past the end is left out here, once, so that no later read can follow
    // its offset out of the file.
    if (file.sub(record.offset, record.length)) face.tables_.push_back(record);
  }

  const auto head = face.table(tag("head"));
  const auto hhea = face.table(tag("hhea"));
  const auto maxp = face.table(tag("maxp"));
  // These minimum sizes cover each field read below, so a 0 in Head, Hhea or num_glyphs_ was
  // stored in the font and is not a failed read.
  if (!head || head->size() < 54 || !hhea || hhea->size() < 36 || !maxp || maxp->size() < 6) {
    return std::unexpected(SfntError::MissingTable);
  }
  // The values are matched to Head's members by position, so their order must follow the struct's
  // declaration; the same goes for Hhea.
  face.head_ = Head{head->u16_or0(18), head->i16_or0(36), head->i16_or0(38), head->i16_or0(40),
                    head->i16_or0(42), head->u16_or0(44), head->i16_or0(50)};
  face.hhea_ = Hhea{hhea->i16_or0(4), hhea->i16_or0(6), hhea->i16_or0(8), hhea->u16_or0(34)};
  face.num_glyphs_ = maxp->u16_or0(4);

  if (const auto os2 = face.table(tag("OS/2"))) {
    Os2 o;
    // OS/2 has no minimum size here. The length is kept so that a stored 0 can be told from a
    // field the table is too short to hold.
    o.length = os2->size();
    o.version = os2->u16_or0(0);
    o.weight_class = os2->u16_or0(4);
    o.strikeout_size = os2->i16_or0(26);
    o.strikeout_position = os2->i16_or0(28);
    o.fs_selection = os2->u16_or0(62);
    o.typo_ascender = os2->i16_or0(68);
    o.typo_descender = os2->i16_or0(70);
    o.typo_line_gap = os2->i16_or0(72);
    o.win_ascent = os2->u16_or0(74);
    o.win_descent = os2->u16_or0(76);
    o.cap_height = os2->i16_or0(88);
    face.os2_ = o;
  }
  if (const auto post = face.table(tag("post")); post && post->size() >= 32) {
    Post p;
    // The angle is a signed 16.16 fixed-point number: 0xFFF38000 is -819200, and divided by 65536
    // gives -12.5 degrees.
    p.italic_angle = post->i32(4).value_or(0) / 65536.0;
    p.underline_position = post->i16_or0(8);
    p.underline_thickness = post->i16_or0(10);
    p.fixed_pitch = post->u32_or0(12) != 0;
    face.post_ = p;
  }
  // A font without hmtx still parses; advance then gives nullopt for its glyphs.
  face.hmtx_ = face.table(tag("hmtx"));
  return face;
}

std::optional<View> Face::table(std::uint32_t table_tag) const {
  for (const auto& record : tables_) {
    // tables_ holds only entries that fit the file, so this sub succeeds, and a repeated tag is
    // answered by its first entry that fits.
    if (record.tag == table_tag) return View(file_).sub(record.offset, record.length);
  }
  return std::nullopt;
}

std::optional<std::uint16_t> Face::advance(std::uint16_t glyph) const {
  if (!hmtx_ || hhea_.number_of_h_metrics == 0) return std::nullopt;
  // With 2 long metrics, glyph 4 is clamped to entry 1, read at byte 4. Each entry is 4 bytes, the
  // advance first. The test for 0 above must come first, or the subtraction would wrap.
  const std::size_t entry = std::min<std::size_t>(glyph, hhea_.number_of_h_metrics - 1U);
  return hmtx_->u16(entry * 4);
}

// ---------------------------------------------------------------------------------------------
// Names
// ---------------------------------------------------------------------------------------------

std::vector<NameRecord> Face::name_records() const {
  std::vector<NameRecord> records;
  const auto name = table(tag("name"));
  if (!name) return records;
  const auto count = name->u16(2);
  const auto storage = name->u16(4);
  if (!count || !storage) return records;
  for (std::size_t i = 0; i < *count; ++i) {
    const auto record = name->sub(6 + i * 12, 12);
    if (!record) break;  // the rest of the records lie outside the table
    NameRecord r{record->u16_or0(0), record->u16_or0(2), record->u16_or0(4), record->u16_or0(6),
                 std::nullopt};
    // A string position counts from the storage area, not from the table. When it does not fit,
    // the record is still returned, with text left as nullopt.
    r.text = name->sub(std::size_t{*storage} + record->u16_or0(10), record->u16_or0(8));
    records.push_back(r);
  }
  return records;
}

std::optional<std::string> decode_utf16be(View text) {
  if (text.size() % 2 != 0) return std::nullopt;
  std::string out;
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const char32_t unit = text.u16_or0(i);
    // A low surrogate is consumed together with its high one below, so meeting one here means it
    // has no partner.
    if (unit >= 0xDC00 && unit <= 0xDFFF) return std::nullopt;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const auto low = text.u16(i + 2);
      if (!low || *low < 0xDC00 || *low > 0xDFFF) return std::nullopt;
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
      base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (*low - 0xDC00));
      // Skips the low surrogate; the loop's own step skips the high one.
      i += 2;
      continue;
    }
    base::append_utf8(out, unit);
  }
  return out;
}

// ---------------------------------------------------------------------------------------------
// Line metrics
// ---------------------------------------------------------------------------------------------

VerticalMetrics Face::vertical_metrics() const {
  VerticalMetrics m{double(hhea_.ascender), double(hhea_.descender), double(hhea_.line_gap)};
  if (!os2_) return m;
  const Os2& os2 = *os2_;
  // With the flag set the three typographic values are taken as they are, even when they are 0.
  if (os2.use_typo_metrics()) {
    return {double(os2.typo_ascender), double(os2.typo_descender), double(os2.typo_line_gap)};
  }
  // Fonts that leave an hhea value at 0 expect it to be taken from OS/2. The line gap then
  // follows the typographic values only when the font sets any of them.
  if (hhea_.ascender == 0) {
    m.ascender = os2.typo_ascender != 0 ? os2.typo_ascender : double(os2.win_ascent);
  }
  if (hhea_.descender == 0) {
    // The Windows descent is stored as a positive distance, so it is negated to match the sign of
    // the others: 400 becomes -400.
    m.descender = os2.typo_descender != 0 ? os2.typo_descender : -double(os2.win_descent);
  }
  if (hhea_.ascender == 0 || hhea_.descender == 0) {
    // Either typographic value is enough, even one that was not used above. With hhea 0/-200/90
    // and typographic 700/-300/20 the result is 700/-200/20.
    const bool typo_set = os2.typo_ascender != 0 || os2.typo_descender != 0;
    m.line_gap = typo_set ? os2.typo_line_gap : 0;
  }
  return m;
}

}  // namespace tavrel::pdf_edit::sfnt
