// The TIFF container: the directory chain is walked here and every directory is cut out as a
// single-page TIFF of its own (header, the one directory, then its values and strips), so that
// the decoder, which reads the first directory of what it is given, can read every page, and so
// that every offset it follows has been checked here first.
#include <algorithm>
#include <set>

#include "pdf-image/imagedoc.hpp"

namespace tavrel::pdf_image::imagedoc {

namespace {

using Bytes = std::span<const std::uint8_t>;

const ImageDocError kMalformed = ImageDocError::decode("TIFF", "malformed TIFF container");

constexpr std::uint16_t kStripOffsets = 273;
constexpr std::uint16_t kStripByteCounts = 279;
constexpr std::uint16_t kTileOffsets = 324;
constexpr std::uint16_t kTileByteCounts = 325;
constexpr std::uint16_t kXResolution = 282;
constexpr std::uint16_t kYResolution = 283;
constexpr std::uint16_t kResolutionUnit = 296;

std::uint64_t type_size(std::uint16_t type) {
  static constexpr std::uint8_t kSizes[13] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8};
  return type < 13 ? kSizes[type] : 0;
}

bool fits(Bytes d, std::uint64_t at, std::uint64_t n) { return at <= d.size() && n <= d.size() - at; }

struct Order {
  bool big = false;
  std::uint32_t u16(Bytes d, std::size_t at) const {
    return big ? (std::uint32_t{d[at]} << 8U) | d[at + 1] : (std::uint32_t{d[at + 1]} << 8U) | d[at];
  }
  std::uint32_t u32(Bytes d, std::size_t at) const {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const std::uint32_t b = d[at + (big ? i : 3 - i)];
      v = (v << 8U) | b;
    }
    return v;
  }
  void put16(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) const {
    out[at + (big ? 0 : 1)] = static_cast<std::uint8_t>(v >> 8U);
    out[at + (big ? 1 : 0)] = static_cast<std::uint8_t>(v);
  }
  void put32(std::vector<std::uint8_t>& out, std::size_t at, std::uint32_t v) const {
    for (std::size_t i = 0; i < 4; ++i) {
      out[at + (big ? 3 - i : i)] = static_cast<std::uint8_t>(v >> (8U * i));
    }
  }
};

struct Entry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::size_t field = 0;  // position of the 4-byte value field in the file
  std::uint64_t size() const { return type_size(type) * count; }
};

// The page under construction: directory at 8, data area from 14 + 12n.
class PageBuilder {
 public:
  PageBuilder(Order order, std::size_t n) : order_(order), area_start_(14 + 12 * n) {
    page_.assign(area_start_, 0);
    page_[0] = page_[1] = order.big ? 'M' : 'I';
    order_.put16(page_, 2, 42);
    order_.put32(page_, 4, 8);
    order_.put16(page_, 8, static_cast<std::uint32_t>(n));
  }
  // Appends bytes to the data area and gives their page offset.
  std::optional<std::uint32_t> append(Bytes bytes) {
    const std::uint64_t area = page_.size() - area_start_;
    if (bytes.size() > kMaxTiffPageBytes || area + bytes.size() > kMaxTiffPageBytes) return std::nullopt;
    const auto at = static_cast<std::uint32_t>(page_.size());
    page_.insert(page_.end(), bytes.begin(), bytes.end());
    return at;
  }
  std::vector<std::uint8_t>& bytes() { return page_; }
  static std::size_t entry_at(std::size_t i) { return 10 + 12 * i; }

 private:
  Order order_;
  std::size_t area_start_;
  std::vector<std::uint8_t> page_;
};

// The values of a SHORT or LONG entry, from its value field or from where it points.
std::optional<std::vector<std::uint32_t>> entry_values(Bytes d, Order order, const Entry& e) {
  const std::uint64_t size = e.size();
  if (size == 0) return std::nullopt;
  if (size <= 4) return read_tiff_values(d.subspan(e.field, 4), order.big, e.type, e.count);
  const std::uint32_t at = order.u32(d, e.field);
  if (!fits(d, at, size)) return std::nullopt;
  return read_tiff_values(d.subspan(at, static_cast<std::size_t>(size)), order.big, e.type, e.count);
}

std::optional<std::vector<std::uint8_t>> cut_page(Bytes d, Order order, std::uint32_t ifd) {
  const std::size_t n = order.u16(d, ifd);
  std::vector<Entry> entries(n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = ifd + 2 + 12 * i;
    entries[i] = Entry{static_cast<std::uint16_t>(order.u16(d, at)),
                       static_cast<std::uint16_t>(order.u16(d, at + 2)), order.u32(d, at + 4), at + 8};
  }
  PageBuilder page(order, n);
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t out = PageBuilder::entry_at(i);
    std::copy_n(d.begin() + static_cast<std::ptrdiff_t>(entries[i].field - 8), 12,
                page.bytes().begin() + static_cast<std::ptrdiff_t>(out));
  }
  // Values that do not fit the value field move to the data area.
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    if (e.tag == kStripOffsets || e.tag == kTileOffsets || e.size() < 5) continue;
    const std::uint32_t at = order.u32(d, e.field);
    if (!fits(d, at, e.size())) return std::nullopt;
    const auto moved = page.append(d.subspan(at, static_cast<std::size_t>(e.size())));
    if (!moved) return std::nullopt;
    order.put32(page.bytes(), PageBuilder::entry_at(i) + 8, *moved);
  }
  // Strips and tiles follow, and their offsets are rewritten to where they now lie.
  for (std::size_t i = 0; i < n; ++i) {
    const Entry& e = entries[i];
    if (e.tag != kStripOffsets && e.tag != kTileOffsets) continue;
    if (e.count == 0) return std::nullopt;
    const std::uint16_t counts_tag = e.tag == kStripOffsets ? kStripByteCounts : kTileByteCounts;
    const Entry* counts = nullptr;
    for (const Entry& c : entries) {
      if (c.tag == counts_tag) {
        counts = &c;
        break;
      }
    }
    if (!counts || counts->count != e.count) return std::nullopt;
    const auto offsets = entry_values(d, order, e);
    const auto lengths = entry_values(d, order, *counts);
    if (!offsets || !lengths) return std::nullopt;
    std::vector<std::uint32_t> moved(offsets->size());
    for (std::size_t k = 0; k < offsets->size(); ++k) {
      if (!fits(d, (*offsets)[k], (*lengths)[k])) return std::nullopt;
      const auto at = page.append(d.subspan((*offsets)[k], (*lengths)[k]));
      if (!at) return std::nullopt;
      if (e.type == 3 && *at > 0xFFFF) return std::nullopt;
      moved[k] = *at;
    }
    const std::size_t unit = static_cast<std::size_t>(type_size(e.type));
    std::vector<std::uint8_t> encoded(moved.size() * unit);
    for (std::size_t k = 0; k < moved.size(); ++k) {
      if (unit == 2) order.put16(encoded, k * 2, moved[k]);
      else order.put32(encoded, k * 4, moved[k]);
    }
    const std::size_t field = PageBuilder::entry_at(i) + 8;
    if (encoded.size() >= 5) {
      const auto at = page.append(encoded);
      if (!at) return std::nullopt;
      order.put32(page.bytes(), field, *at);
    } else {
      for (std::size_t k = 0; k < 4; ++k) page.bytes()[field + k] = k < encoded.size() ? encoded[k] : 0;
    }
  }
  if (page.bytes().size() > kMaxTiffPageBytes) return std::nullopt;
  return std::move(page.bytes());
}

Resolution page_resolution(Bytes page, Order order) {
  const std::size_t n = order.u16(page, 8);
  std::optional<double> x, y;
  std::uint32_t unit = 2;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = PageBuilder::entry_at(i);
    if (!fits(page, at, 12)) return std::nullopt;
    const std::uint32_t tag = order.u16(page, at);
    if (tag == kXResolution) x = tiff_resolution(page, order.big, at);
    else if (tag == kYResolution) y = tiff_resolution(page, order.big, at);
    else if (tag == kResolutionUnit) unit = order.u16(page, at + 8);
  }
  if (!x || !y || !(*x > 0) || !(*y > 0)) return std::nullopt;
  if (unit == 2) return std::pair{*x, *y};
  if (unit == 3) return std::pair{*x * 2.54, *y * 2.54};
  return std::nullopt;
}

Result<ImageEntry> decode_page(Bytes page, Order order, std::uint64_t budget) {
  const Resolution resolution = page_resolution(page, order);
  auto tiff = codec::TiffPage::open(page);
  if (!tiff) return std::unexpected(ImageDocError::decode("TIFF", "TIFF IFD open failed"));
  if (auto capped = check_caps(tiff->width(), tiff->height())) return std::unexpected(*capped);
  if (tiff->byte_size() > kMaxTiffDecodedBytes) return std::unexpected(ImageDocError::cap("TIFF image too large"));
  if (tiff->channels() == 0) return std::unexpected(ImageDocError::decode("TIFF", "unsupported TIFF color type"));
  if (tiff->byte_size() > budget) return std::unexpected(ImageDocError::cap("image pixel count exceeds cap"));
  auto raster = tiff->read(kMaxTiffDecodedBytes);
  if (!raster) return std::unexpected(ImageDocError::decode("TIFF", "TIFF IFD decode failed"));
  if (raster->samples.size() < std::uint64_t{raster->width} * raster->height * raster->bytes_per_pixel()) {
    return std::unexpected(ImageDocError::decode("TIFF", "unsupported TIFF color type"));
  }
  if (const auto orientation = tiff->orientation()) {
    *raster = codec::apply_orientation(std::move(*raster), *orientation);
  }
  return entry_from_image(*raster, resolution);
}

std::uint64_t decoded_bytes(const ImageEntry& entry) {
  const auto& d = std::get<ImageEntry::Decoded>(entry.value);
  return d.samples.size() + (d.alpha ? d.alpha->size() : 0);
}

}  // namespace

std::optional<std::vector<std::uint32_t>> read_tiff_values(std::span<const std::uint8_t> bytes,
                                                           bool big_endian, std::uint16_t field_type,
                                                           std::uint64_t count) {
  const Order order{big_endian};
  const std::uint64_t unit = field_type == 3 ? 2 : field_type == 4 ? 4 : 0;
  if (unit == 0 || count > bytes.size() / unit) return std::nullopt;
  std::vector<std::uint32_t> values(static_cast<std::size_t>(count));
  for (std::size_t i = 0; i < values.size(); ++i) {
    values[i] = unit == 2 ? order.u16(bytes, i * 2) : order.u32(bytes, i * 4);
  }
  return values;
}

std::optional<double> tiff_resolution(std::span<const std::uint8_t> page, bool big_endian,
                                      std::size_t entry_position) {
  const Order order{big_endian};
  if (!fits(page, entry_position, 12)) return std::nullopt;
  const std::uint32_t at = order.u32(page, entry_position + 8);
  if (!fits(page, at, 8)) return std::nullopt;
  const std::uint32_t numerator = order.u32(page, at);
  const std::uint32_t denominator = order.u32(page, at + 4);
  if (denominator == 0) return std::nullopt;
  return static_cast<double>(numerator) / static_cast<double>(denominator);
}

Result<std::vector<ImageEntry>> convert_tiff(std::span<const std::uint8_t> d, const DecodeLimits& limits) {
  if (d.size() < 8 || d[0] != d[1] || (d[0] != 'I' && d[0] != 'M')) return std::unexpected(kMalformed);
  const Order order{d[0] == 'M'};
  if (order.u16(d, 2) != 42) return std::unexpected(kMalformed);
  std::uint32_t offset = order.u32(d, 4);
  if (offset == 0) return std::unexpected(kMalformed);
  // The whole chain is checked before any page is cut.
  std::vector<std::uint32_t> directories;
  std::set<std::uint32_t> seen;
  while (offset != 0) {
    if (!seen.insert(offset).second || directories.size() == kMaxTiffDirectories) {
      return std::unexpected(kMalformed);
    }
    if (!fits(d, offset, 2)) return std::unexpected(kMalformed);
    const std::uint64_t n = order.u16(d, offset);
    if (!fits(d, offset, 2 + 12 * n + 4)) return std::unexpected(kMalformed);
    directories.push_back(offset);
    offset = order.u32(d, static_cast<std::size_t>(offset + 2 + 12 * n));
  }
  if (directories.empty()) return std::unexpected(ImageDocError::decode("TIFF", "no TIFF IFDs"));

  std::vector<ImageEntry> entries;
  std::uint64_t cut_total = 0;
  std::uint64_t decoded_total = 0;
  for (const std::uint32_t ifd : directories) {
    if (entries.size() >= limits.max_pictures) break;
    auto page = cut_page(d, order, ifd);
    if (!page) return std::unexpected(kMalformed);
    cut_total += page->size();
    if (cut_total > limits.max_total_bytes) return std::unexpected(ImageDocError::cap("TIFF image too large"));
    auto entry = decode_page(*page, order, limits.max_total_bytes - decoded_total);
    if (!entry) return std::unexpected(entry.error());
    decoded_total += decoded_bytes(*entry);
    if (decoded_total > limits.max_total_bytes) {
      return std::unexpected(ImageDocError::cap("image pixel count exceeds cap"));
    }
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace tavrel::pdf_image::imagedoc
